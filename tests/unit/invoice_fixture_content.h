// The invoice behind tests/unit/fixtures/invoice_latin.pdf: short descriptions
// in Windows-1252 text only, tax, a line break in a cell. That file was written
// by the writer before descriptions wrapped and before the Unicode font existed;
// such an invoice must keep coming out byte for byte the same.
#pragma once

#include <utility>

#include "app/services/invoice_pdf.h"

namespace gavel {

// `content` with the totals the account builder gives its lines and gifts:
// the writer draws them as it finds them.
inline InvoiceContent finished(InvoiceContent content) {
  AccountLines lines;
  lines.charges.push_back(content.lines);
  for (const DonationLine& gift : content.donations) {
    lines.gifts.push_back(GiftLevel{gift.level, gift.gifts});
  }
  const BidderAccount account = make_account(content.bidder, std::move(lines), content.settings);
  content.subtotal = account.lots().subtotal;
  content.taxed = account.lots().taxed;
  content.tax = account.lots().tax;
  content.total_due = account.settlement.total_due;
  return content;
}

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
  return finished(std::move(content));
}

}  // namespace gavel
