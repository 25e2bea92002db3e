// The invoice behind tests/unit/fixtures/invoice_latin.pdf: short descriptions
// in Windows-1252 text only, tax, a line break in a cell. That file was written
// by the writer before descriptions wrapped and before the Unicode font existed;
// such an invoice must keep coming out byte for byte the same.
#pragma once

#include "app/services/invoice_pdf.h"

namespace gavel {

inline InvoiceContent latin_fixture_content() {
  InvoiceContent content;
  content.bidder.id = 4;
  content.bidder.paddle_number = 42;
  content.bidder.name = "Zoë Müller-Lefèvre";
  content.bidder.phone = "555-0142";
  content.settings.organization_name = "Riverside Shelter";
  content.settings.tax_rate_percent = Money::of("8.25");
  content.settings.currency_symbol = "€";
  content.date_text = "2024-05-01 21:45";
  content.lines = {{3, "Quilt", Money::of("250.00")},
                   {7, "Café weekend for two", Money::of("1200.50")},
                   {12, "Signed print\nframed", Money::of("85.00")},
                   {15, "Wine — six bottles, crème brûlée", Money::of("-20.00")}};
  return content;
}

}  // namespace gavel
