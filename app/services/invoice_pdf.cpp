// Invoice PDF: what one bidder's invoice shows and where, set by the PDF
// layout (pdf_layout.h) and written to its file.
//
// The invoice is one column on US Letter pages: the title, the bidder's
// details, the table of lots won (descriptions wrap within their column), the
// totals kept together on one page, and the tax statement. An
// invoice of more than one page gets "Paddle N — page k of n" on each page.
//
// Fonts: when every character of an invoice is one Windows-1252 holds, it is
// set in the standard Helvetica fonts; otherwise the whole invoice is set in
// the embedded fonts (DejaVu Sans, and the CJK fonts where it lacks a
// character; see embedded_fonts.h).
//
// generate_invoice_pdf asks the account builder for a bidder's account and
// names the file; write_invoice_pdf draws the finished account.

#include "app/services/invoice_pdf.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/platform/platform.h"
#include "app/services/embedded_fonts.h"
#include "app/services/pdf_layout.h"
#include "app/support/atomic_file.h"
#include "app/support/clock.h"
#include "app/support/disk_full.h"
#include "app/support/windows_1252.h"

namespace gavel {

namespace {

using pdf::Align;
using pdf::Face;
using pdf::kBeige;
using pdf::kBlack;
using pdf::kGrey;
using pdf::kInch;
using pdf::kWhiteSmoke;
using pdf::Rgb;
using pdf::Span;
using pdf::TableCell;
using pdf::TableLayout;
using pdf::TableRow;

// ---------------------------------------------------------------------------
// Geometry, in points. The page is US Letter portrait; the text column lies
// 1 in + 6 pt inside every page edge. The footer of a page of a multi-page
// invoice is centred on the column, its baseline halfway between the column's
// bottom and the page's bottom edge.

constexpr pdf::PageGeometry kPage = pdf::letter_page(78.0);
constexpr double kColumnLeft = kPage.column_left;      // 78
constexpr double kColumnRight = kPage.column_right;    // 534
constexpr double kColumnWidth = kPage.column_width();  // 456

// The space kept free at each side of a table cell's text.
constexpr double kCellPadX = 6.0;

// ---------------------------------------------------------------------------
// Writing the file.

// The message for a failed write of the invoice: a plain sentence when the
// disk is full, else what could not be written and the system's text.
InvoiceError write_error(const std::filesystem::path& path, const std::error_code& error) {
  if (is_disk_full(error)) {
    return InvoiceError(std::string("The disk is full: the invoice") + kDiskFullAdvice);
  }
  return InvoiceError("cannot write the invoice " + platform::utf8_from_path(path) + ": " +
                      error.message());
}

// Writes `bytes` to `path` through a temporary file in the same folder, so
// `path` names either its old content or the whole new file.
void write_file_replacing(const std::filesystem::path& path, const std::string& bytes) {
  try {
    write_file_atomically(path, bytes);
  } catch (const FileWriteError& failure) {
    throw write_error(path, failure.code());
  }
}

// ---------------------------------------------------------------------------
// Drawing.

// Whether every text of the invoice fits Windows-1252, so that the standard
// fonts can set it.
bool fits_standard_fonts(const InvoiceContent& content) {
  const Settings& settings = content.settings;
  const Bidder& bidder = content.bidder;
  bool all_windows_1252 =
      fits_windows_1252("Invoice for " + settings.organization_name) &&
      fits_windows_1252(bidder.name) && fits_windows_1252(bidder.phone.value_or("")) &&
      fits_windows_1252(content.date_text) && fits_windows_1252(settings.currency_symbol);
  for (const ChargeLine& line : content.lines) {
    all_windows_1252 = all_windows_1252 && fits_windows_1252(line.description);
  }
  for (const ChargeLine& line : content.purchases) {
    all_windows_1252 = all_windows_1252 && fits_windows_1252(line.description);
  }
  return all_windows_1252;
}

pdf::Fonts fonts_for(const InvoiceContent& content) {
  return fits_standard_fonts(content) ? pdf::Fonts::kStandard : pdf::Fonts::kEmbedded;
}

// Draws one invoice from the top of a new page, in the fonts it needs.
void draw_invoice(pdf::FlowDocument& drawing, const InvoiceContent& content) {
  const Settings& settings = content.settings;
  const Bidder& bidder = content.bidder;

  const Money& subtotal = content.subtotal;
  const bool taxed = content.taxed;
  const Money& tax = content.tax;
  const Money& grand_total = content.total_due;
  const std::string_view symbol = settings.currency_symbol;

  const std::string title = "Invoice for " + settings.organization_name;
  drawing.start_section();
  drawing.use_fonts(fonts_for(content));
  constexpr Face regular = Face::kRegular;
  constexpr Face bold = Face::kBold;

  // 1. Title.
  drawing.paragraph({Span{bold, title}}, 18, 22);
  drawing.gap(6);

  // 2. Gap, 3. bidder paragraph.
  drawing.gap(0.2 * kInch);
  const std::string paddle = std::to_string(bidder.paddle_number);
  const std::string_view phone =
      bidder.phone && !bidder.phone->empty() ? std::string_view(*bidder.phone) : "N/A";
  drawing.paragraph(
      {Span{bold, "Bidder:"}, Span{regular, " "}, Span{regular, bidder.name}, Span{regular, "\n"},
       Span{bold, "Paddle #:"}, Span{regular, " "}, Span{regular, paddle}, Span{regular, "\n"},
       Span{bold, "Phone:"}, Span{regular, " "}, Span{regular, phone}, Span{regular, "\n"},
       Span{bold, "Date:"}, Span{regular, " "}, Span{regular, content.date_text}},
      10, 12);

  // 4. Gap, 5. item table, centred on the column.
  drawing.gap(0.3 * kInch);
  const std::vector<double> item_widths{0.7 * kInch, 4.5 * kInch, 1.5 * kInch};
  const double item_width = item_widths[0] + item_widths[1] + item_widths[2];
  const TableLayout items{kColumnLeft + (kColumnWidth - item_width) / 2, item_widths, kCellPadX,
                          true};
  drawing.row(items,
              TableRow{{TableCell{"Lot #", bold, Align::kCenter},
                        TableCell{"Description", bold, Align::kCenter},
                        TableCell{"Winning Bid", bold, Align::kCenter}},
                       3,
                       12,
                       kWhiteSmoke,
                       kGrey},
              10, 12);
  for (const ChargeLine& line : content.lines) {
    const std::string lot = std::to_string(line.number);
    const std::string amount = line.amount.amount_text(symbol);
    drawing.row(items,
                TableRow{{TableCell{lot, regular, Align::kCenter},
                          TableCell{line.description, regular, Align::kCenter, true},
                          TableCell{amount, regular, Align::kRight}},
                         3,
                         3,
                         kBlack,
                         kBeige},
                10, 12);
  }

  // 6. Gap, 7. totals, right edge on the column's right edge.
  drawing.gap(0.2 * kInch);
  const std::vector<double> total_widths{5.2 * kInch, 1.5 * kInch};
  const TableLayout totals{kColumnRight - (total_widths[0] + total_widths[1]), total_widths,
                           kCellPadX, false};
  // The totals are kept on one page: a subtotal on one page and the grand
  // total on the next would read as two different invoices.
  const std::string subtotal_text = subtotal.amount_text(symbol);
  const std::string tax_label = "Tax (" + settings.tax_rate_percent.fixed2() + "%):";
  const std::string tax_text = tax.amount_text(symbol);
  const std::string grand_total_text = grand_total.amount_text(symbol);
  auto total_row = [](std::string_view label, std::string_view amount, Face face) {
    return TableRow{{TableCell{label, face, Align::kRight}, TableCell{amount, face, Align::kRight}},
                    3,
                    3,
                    kBlack,
                    std::nullopt};
  };
  std::vector<TableRow> total_rows{total_row("Subtotal:", subtotal_text, regular)};
  if (taxed) total_rows.push_back(total_row(tax_label, tax_text, regular));
  // Other purchases, a row each ("Raffle ticket (3 x $10.00):"), then their
  // tax; the rows refer to their texts, kept here.
  std::vector<std::pair<std::string, std::string>> purchase_texts;
  for (const ChargeLine& line : content.purchases) {
    purchase_texts.emplace_back(line.description + " (" + std::to_string(line.quantity) + " x " +
                                    line.unit_price.value_or(line.amount).amount_text(symbol) +
                                    "):",
                                line.amount.amount_text(symbol));
  }
  if (content.purchases_taxed) {
    purchase_texts.emplace_back("Tax on purchases (" + settings.tax_rate_percent.fixed2() + "%):",
                                content.purchases_tax.amount_text(symbol));
  }
  if (!content.purchases.empty()) total_rows.push_back(total_row("Other purchases", "", bold));
  for (const auto& [label, amount] : purchase_texts) {
    TableRow row = total_row(label, amount, regular);
    row.cells[0].wrap = true;
    total_rows.push_back(std::move(row));
  }
  // Gifts, one row per level; the rows refer to their texts, kept here.
  std::vector<std::pair<std::string, std::string>> gift_texts;
  gift_texts.reserve(content.donations.size());
  for (const DonationLine& gift : content.donations) {
    std::string label = gift.gifts == 1 ? std::string("Donation:")
                                        : "Donations (" + std::to_string(gift.gifts) + " x " +
                                              gift.level.amount_text(symbol) + "):";
    gift_texts.emplace_back(std::move(label), gift.amount.amount_text(symbol));
  }
  for (const auto& [label, amount] : gift_texts)
    total_rows.push_back(total_row(label, amount, regular));
  total_rows.push_back(total_row("GRAND TOTAL:", grand_total_text, bold));
  // What the bidder has paid at the desk, and what is left. The rows refer to
  // their texts, which live until the rows are drawn.
  std::string paid_text;
  std::string balance_text;
  if (content.settlement) {
    const Settlement& settled = *content.settlement;
    paid_text = settled.paid.amount_text(symbol);
    total_rows.push_back(total_row("Paid:", paid_text, regular));
    if (settled.balance.is_zero()) {
      total_rows.push_back(total_row("Paid in full", "", bold));
    } else if (settled.balance.is_negative()) {
      balance_text = (Money() - settled.balance).amount_text(symbol);
      total_rows.push_back(total_row("Overpaid, refund due:", balance_text, bold));
    } else {
      balance_text = settled.balance.amount_text(symbol);
      total_rows.push_back(total_row("Balance due:", balance_text, bold));
    }
  }
  double totals_height = 0;
  for (const TableRow& total : total_rows)
    totals_height += drawing.row_height(totals, total, 10, 12);
  drawing.keep_together(totals_height);
  for (const TableRow& total : total_rows) drawing.row(totals, total, 10, 12);

  // 8. The tax statement, when there is one: a paragraph an entry.
  for (std::size_t i = 0; i < content.statement.size(); ++i) {
    drawing.gap(i == 0 ? 0.2 * kInch : 4);
    drawing.paragraph({Span{regular, content.statement[i]}}, 10, 12);
  }
  drawing.page_footers([&paddle](std::size_t page, std::size_t pages) {
    return "Paddle " + paddle + " \u2014 page " + std::to_string(page) + " of " +
           std::to_string(pages);
  });
}

}  // namespace

InvoiceWritten write_invoice_pdf(const InvoiceContent& content, const std::filesystem::path& path) {
  pdf::FlowDocument drawing(kPage, fonts_for(content), embedded_font_files);
  draw_invoice(drawing, content);
  write_file_replacing(path, drawing.save());
  return InvoiceWritten{drawing.unprintable()};
}

InvoiceWritten write_invoices_pdf(const std::vector<InvoiceContent>& contents,
                                  const std::filesystem::path& path) {
  pdf::FlowDocument drawing(kPage,
                            contents.empty() ? pdf::Fonts::kStandard : fonts_for(contents.front()),
                            embedded_font_files);
  for (const InvoiceContent& content : contents) draw_invoice(drawing, content);
  write_file_replacing(path, drawing.save());
  return InvoiceWritten{drawing.unprintable()};
}

std::string unprintable_note(const std::vector<char32_t>& characters, std::string_view document) {
  if (characters.empty()) return {};
  std::string note = "These characters could not be printed and show as \uFFFD on the " +
                     std::string(document) + ": ";
  for (std::size_t i = 0; i < characters.size(); ++i) {
    char utf8[8];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(utf8), n, static_cast<UChar32>(characters[i]));
    char code[16];
    std::snprintf(code, sizeof code, " (U+%04X)", static_cast<unsigned>(characters[i]));
    note += (i > 0 ? ", " : "") + std::string(utf8, static_cast<std::size_t>(n)) + code;
  }
  return note + ".";
}

InvoiceContent invoice_content(const BidderAccount& account, const Settings& settings,
                               std::string date_text) {
  InvoiceContent content;
  content.bidder = account.bidder;
  content.settings = settings;
  const Charges& lots = account.lots();
  content.lines = lots.lines;
  content.subtotal = lots.subtotal;
  content.taxed = lots.taxed;
  content.tax = lots.tax;
  const Charges& purchases = account.purchases();
  content.purchases = purchases.lines;
  content.purchases_taxed = purchases.taxed;
  content.purchases_tax = purchases.tax;
  content.donations = account.donations;
  content.total_due = account.settlement.total_due;
  content.date_text = std::move(date_text);
  if (!account.payments.empty()) content.settlement = account.settlement;
  if (account.statement) {
    content.statement = statement_paragraphs(*account.statement, settings.currency_symbol);
  }
  return content;
}

std::filesystem::path invoices_folder(const std::filesystem::path& data_dir) {
  return data_dir / "exports" / "invoices";
}

std::string invoices_folder_text() { return "data/exports/invoices"; }

void make_invoices_folder(const std::filesystem::path& data_dir) {
  const std::filesystem::path folder = invoices_folder(data_dir);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw file_failure("Cannot create the folder", folder, error);
}

namespace {

constexpr std::string_view kBidderPrefix = "invoice_paddle_";

}  // namespace

std::string generate_invoice_pdf(UnitOfWork& uow, const Bidder& bidder, const Settings& settings,
                                 const std::filesystem::path& data_dir,
                                 std::vector<char32_t>* unprintable) {
  const auto started = std::chrono::system_clock::now();
  make_invoices_folder(data_dir);
  const InvoiceContent content = invoice_content(bidder_account(uow, bidder, settings), settings,
                                                 local_time_text("%Y-%m-%d %H:%M", started));
  const std::string file_name = std::string(kBidderPrefix) + std::to_string(bidder.paddle_number) +
                                "_" + local_time_text("%Y%m%d_%H%M", started) + ".pdf";
  InvoiceWritten written = write_invoice_pdf(content, invoices_folder(data_dir) / file_name);
  if (unprintable != nullptr) *unprintable = std::move(written.unprintable);
  return file_name;
}

namespace {

constexpr std::string_view kEveryGuestPrefix = "invoices_all_";
constexpr std::string_view kStillOwingPrefix = "invoices_owing_";

}  // namespace

std::string batch_file_name(InvoiceBatch batch, std::chrono::system_clock::time_point started) {
  return std::string(batch == InvoiceBatch::kEveryGuest ? kEveryGuestPrefix : kStillOwingPrefix) +
         local_time_text("%Y%m%d_%H%M%S", started) + ".pdf";
}

std::optional<std::chrono::system_clock::time_point> every_guest_batch_time(std::string_view name) {
  if (!name.starts_with(kEveryGuestPrefix) || !name.ends_with(".pdf")) return std::nullopt;
  name.remove_prefix(kEveryGuestPrefix.size());
  name.remove_suffix(4);
  // "YYYYMMDD_HHMMSS", or "YYYYMMDD_HHMM": every field at a fixed place.
  if ((name.size() != 15 && name.size() != 13) || name[8] != '_') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return std::nullopt;
  }
  auto field = [name](std::size_t at, std::size_t length) {
    int value = 0;
    for (char digit : name.substr(at, length)) value = value * 10 + (digit - '0');
    return value;
  };
  std::tm local{};
  local.tm_year = field(0, 4) - 1900;
  local.tm_mon = field(4, 2) - 1;
  local.tm_mday = field(6, 2);
  local.tm_hour = field(9, 2);
  local.tm_min = field(11, 2);
  local.tm_sec = name.size() == 15 ? field(13, 2) : 0;
  return earliest_local_moment(local);
}

std::string generate_invoices_pdf(UnitOfWork& uow, const std::vector<Bidder>& bidders,
                                  const Settings& settings, const std::filesystem::path& data_dir,
                                  InvoiceBatch batch, std::chrono::system_clock::time_point started,
                                  std::vector<char32_t>* unprintable) {
  make_invoices_folder(data_dir);
  const std::string date_text = local_time_text("%Y-%m-%d %H:%M", started);
  std::vector<InvoiceContent> contents;
  contents.reserve(bidders.size());
  for (const BidderAccount& account : bidder_accounts(uow, bidders, settings)) {
    contents.push_back(invoice_content(account, settings, date_text));
  }
  const std::string file_name = batch_file_name(batch, started);
  InvoiceWritten written = write_invoices_pdf(contents, invoices_folder(data_dir) / file_name);
  if (unprintable != nullptr) *unprintable = std::move(written.unprintable);
  return file_name;
}

InvoicesOnDisk invoices_on_disk(const std::filesystem::path& data_dir) {
  namespace fs = std::filesystem;
  InvoicesOnDisk found;
  std::error_code error;
  fs::directory_iterator entries(invoices_folder(data_dir), error);
  if (error) return found;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::string name = entries->path().filename().string();
    if (const auto started = every_guest_batch_time(name)) {
      found.newest_batch = std::max(found.newest_batch, utc_timestamp(*started));
      continue;
    }
    if (!name.starts_with(kBidderPrefix) || !name.ends_with(".pdf")) continue;
    std::int64_t paddle = 0;
    std::size_t i = kBidderPrefix.size();
    if (i >= name.size() || name[i] < '0' || name[i] > '9') continue;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && paddle < 1'000'000'000'000'000;
         ++i) {
      paddle = paddle * 10 + (name[i] - '0');
    }
    if (i >= name.size() || name[i] != '_') continue;
    std::error_code time_error;
    const fs::file_time_type written = entries->last_write_time(time_error);
    if (time_error) continue;
    // The file clock's epoch differs between systems; its distance from now does not.
    const auto written_at = std::chrono::system_clock::now() +
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                written - fs::file_time_type::clock::now());
    std::string when = utc_timestamp(written_at);
    auto [entry, added] = found.newest.emplace(paddle, when);
    if (!added && when > entry->second) entry->second = when;
  }
  return found;
}

}  // namespace gavel
