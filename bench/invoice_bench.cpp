// Time to lay out and write a 1,000-line invoice (about two dozen pages), and
// every winner's invoice of a large event in one document, including the
// temporary file, fsync and rename.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/services/invoice_pdf.h"

namespace {

// The content with the totals the account builder gives its lines.
gavel::InvoiceContent finished(gavel::InvoiceContent content) {
  gavel::AccountLines lines;
  lines.charges.push_back(content.lines);
  const gavel::BidderAccount account =
      gavel::make_account(content.bidder, std::move(lines), content.settings);
  return gavel::invoice_content(account, content.settings, content.date_text);
}

gavel::InvoiceContent thousand_lines() {
  gavel::InvoiceContent content;
  content.bidder.paddle_number = 101;
  content.bidder.name = "Ann Lee";
  content.bidder.phone = "555-0100";
  content.settings.organization_name = "Riverside Shelter";
  content.settings.tax_rate_percent = gavel::Money::of("8.25");
  content.date_text = "2024-05-01 19:30";
  for (int lot = 1; lot <= 1000; ++lot) {
    content.lines.push_back({lot, "Lot description number " + std::to_string(lot),
                             gavel::Money::of(std::to_string(lot) + ".50")});
  }
  return finished(content);
}

void BM_WriteInvoice1000Lines(benchmark::State& state) {
  const gavel::InvoiceContent content = thousand_lines();
  std::string pattern = (std::filesystem::temp_directory_path() / "invoice_bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::filesystem::path folder = pattern;
  const std::filesystem::path path = folder / "invoice.pdf";
  for (auto _ : state) {
    gavel::write_invoice_pdf(content, path);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteInvoice1000Lines)->Unit(benchmark::kMillisecond);

// One short invoice in each kind of font set: the standard fonts (Latin),
// DejaVu Sans embedded (Greek), and DejaVu Sans with the CJK fonts, loaded
// only for an invoice that draws in them (Chinese and Korean).
void BM_WriteOneInvoice(benchmark::State& state) {
  static const char* const kNames[] = {"Ann Lee", "Μαρία Παπαδοπούλου", "王秀英 김가영"};
  gavel::InvoiceContent content;
  content.bidder.paddle_number = 101;
  content.bidder.name = kNames[state.range(0)];
  content.bidder.phone = "555-0100";
  content.settings.organization_name = "Riverside Shelter";
  content.settings.tax_rate_percent = gavel::Money::of("8.25");
  content.date_text = "2024-05-01 19:30";
  for (int lot = 1; lot <= 3; ++lot) {
    content.lines.push_back({lot, "Lot description number " + std::to_string(lot),
                             gavel::Money::of(std::to_string(lot) + "00.00")});
  }
  content = finished(content);
  std::string pattern = (std::filesystem::temp_directory_path() / "invoice_bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::filesystem::path folder = pattern;
  const std::filesystem::path path = folder / "invoice.pdf";
  for (auto _ : state) {
    gavel::write_invoice_pdf(content, path);
  }
  state.SetLabel(content.bidder.name);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteOneInvoice)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Every winner's invoice of a large event in one document: 3,000 invoices of
// three lines each, each from a new page, as "Print all invoices" writes them.
void BM_WriteAllInvoices3000Winners(benchmark::State& state) {
  std::vector<gavel::InvoiceContent> contents;
  for (int paddle = 100; paddle < 3100; ++paddle) {
    gavel::InvoiceContent& content = contents.emplace_back();
    content.bidder.paddle_number = paddle;
    content.bidder.name = "Bidder number " + std::to_string(paddle);
    content.bidder.phone = "555-0100";
    content.settings.organization_name = "Riverside Shelter";
    content.settings.tax_rate_percent = gavel::Money::of("8.25");
    content.date_text = "2024-05-01 19:30";
    for (int line = 0; line < 3; ++line) {
      const int lot = paddle * 3 + line;
      content.lines.push_back({lot, "Lot description number " + std::to_string(lot),
                               gavel::Money::of(std::to_string(lot % 500) + ".50")});
    }
    content = finished(content);
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "invoice_bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::filesystem::path folder = pattern;
  const std::filesystem::path path = folder / "invoices_all.pdf";
  for (auto _ : state) {
    gavel::write_invoices_pdf(contents, path);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteAllInvoices3000Winners)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
