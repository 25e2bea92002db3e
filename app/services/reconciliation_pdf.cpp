// Reconciliation PDF: what the treasurer's reconciliation shows and where,
// set by the PDF layout (pdf_layout.h) from the finished figures of the
// billing unit; nothing is read or worked out while drawing.

#include "app/services/reconciliation_pdf.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/billing/reconciliation.h"
#include "app/services/embedded_fonts.h"
#include "app/services/pdf_layout.h"
#include "app/support/clock.h"
#include "app/support/windows_1252.h"

namespace gavel {

namespace {

using pdf::Align;
using pdf::Face;
using pdf::Rgb;
using pdf::Span;
using pdf::TableCell;
using pdf::TableLayout;
using pdf::TableRow;

// US Letter portrait; the column lies three quarters of an inch inside every
// edge, which every printer reaches.
constexpr double kMargin = 54.0;
// Letter is 612 pt wide, so the column is 612 − 2 × 54 = 504 pt. Every table in this file has
// widths that sum to exactly that.
constexpr pdf::PageGeometry kPage = pdf::letter_page(kMargin);
constexpr double kColumnLeft = kPage.column_left;
constexpr double kColumnWidth = kPage.column_width();  // 504

// Every note and table row shares this 9 pt type on 11 pt leading, with 4 pt of padding on each
// side of a cell's text.
constexpr double kCellPadX = 4.0;
constexpr double kSize = 9.0;
constexpr double kLeading = 11.0;

using pdf::kBlack;
using pdf::kWhiteSmoke;

// One cell of a row, owning its text until the row is drawn.
struct Cell {
  std::string text;
  Align align = Align::kLeft;
  bool wrap = false;
};

// Only left-aligned cells wrap. Amounts, counts and the blank tick box stay on one line.
Cell left(std::string text) { return Cell{std::move(text), Align::kLeft, true}; }
Cell right(std::string text) { return Cell{std::move(text), Align::kRight, false}; }
Cell centre(std::string text) { return Cell{std::move(text), Align::kCenter, false}; }

// Heading and total rows are drawn alike: bold on white smoke. Body rows are regular type with no
// background.
enum class RowKind { kHeading, kBody, kTotal };

// Holds the document and the currency symbol, so each section below only chooses texts, widths and
// row kinds.
class Drawing {
 public:
  Drawing(pdf::FlowDocument& document, const Settings& settings)
      : document_(document), symbol_(settings.currency_symbol) {}

  std::string amount(const Money& money) const { return money.amount_text(symbol_); }

  // A section's heading, kept on the page with the `keep` pt below it (its
  // first rows).
  void heading(std::string_view text, double keep = 60) {
    document_.gap(14);
    document_.keep_together(keep);
    document_.paragraph({Span{Face::kBold, text}}, 12, 15);
    document_.gap(4);
  }

  void note(std::string_view text) {
    document_.paragraph({Span{Face::kRegular, text}}, kSize, kLeading);
  }

  void row(const TableLayout& table, const std::vector<Cell>& cells, RowKind kind) {
    TableRow content;
    // Each row has a single face: every cell of a heading or total row is bold.
    const Face face = kind == RowKind::kBody ? Face::kRegular : Face::kBold;
    for (const Cell& cell : cells) {
      content.cells.push_back(TableCell{cell.text, face, cell.align, cell.wrap});
    }
    // Rows get 2 pt of padding above and 3 pt below; text is always black.
    content.pad_top = 2;
    content.pad_bottom = 3;
    content.text_color = kBlack;
    if (kind != RowKind::kBody) content.background = kWhiteSmoke;
    document_.row(table, content, kSize, kLeading);
  }

 private:
  pdf::FlowDocument& document_;
  std::string symbol_;
};

// Each table starts at the column's left edge.
TableLayout table(std::initializer_list<double> widths) {
  return TableLayout{kColumnLeft, std::vector<double>(widths), kCellPadX, true};
}

// A count of 1 is singular and anything else is plural, e.g. "1 payment", "0 payments", "3
// payments".
std::string payments_text(std::int64_t payments) {
  return std::to_string(payments) + (payments == 1 ? " payment" : " payments");
}

std::string time_of(const std::string& stored) { return stored_time_in_local(stored, "%H:%M"); }

// The method totals of one desk (or all together) as one row's cells.
std::vector<Cell> method_cells(Drawing& out, std::string desk,
                               const std::vector<MethodTotal>& methods, std::int64_t payments,
                               const Money& amount) {
  // The desk's name on the first of the cells' two lines.
  std::vector<Cell> cells{left(std::move(desk) + "\n")};
  // One cell per method, in the order of `methods`, each with the amount over the payment count.
  // The heading row labels these columns from kPaymentMethods, so both must list the methods in
  // the same order.
  for (const MethodTotal& total : methods) {
    cells.push_back(right(out.amount(total.amount) + "\n" + payments_text(total.payments)));
  }
  cells.push_back(right(out.amount(amount) + "\n" + payments_text(payments)));
  return cells;
}

void draw_desks(Drawing& out, const Reconciliation& figures) {
  out.heading("Payments by desk and method");
  // Returning here skips the cash-box section too, since its heading comes later in this function.
  if (figures.desks.empty()) {
    out.note("No payment has been taken.");
    return;
  }
  // The six widths must match the cell count of every row: the desk, one cell per payment method,
  // and the total.
  const TableLayout layout = table({114, 78, 78, 78, 78, 78});
  std::vector<Cell> heading{left("Desk")};
  for (const PaymentMethod& method : kPaymentMethods)
    heading.push_back(right(std::string(method.label)));
  heading.push_back(right("Total"));
  out.row(layout, heading, RowKind::kHeading);
  for (const DeskTally& desk : figures.desks) {
    out.row(layout, method_cells(out, desk.desk, desk.methods, desk.payments, desk.amount),
            RowKind::kBody);
  }
  // The all-desk row uses the reconciliation's own totals and does not add up the desk rows here.
  out.row(layout,
          method_cells(out, "All desks", figures.methods, figures.payments, figures.collected),
          RowKind::kTotal);

  out.heading("Cash boxes");
  const TableLayout boxes = table({254, 110, 140});
  out.row(boxes, {left("Desk"), right("Cash payments"), right("Expected in the box")},
          RowKind::kHeading);
  for (const DeskTally& desk : figures.desks) {
    out.row(boxes,
            {left(desk.desk), right(std::to_string(desk.cash().payments)),
             right(out.amount(desk.cash().amount))},
            RowKind::kBody);
  }
}

void draw_voids(Drawing& out, const Reconciliation& figures) {
  out.heading("Voided payments");
  if (figures.voids.empty()) {
    out.note("No payment was voided.");
    return;
  }
  // Explains why the voided amounts appear in no total above.
  out.note("Not counted above: each was taken and then voided.");
  const TableLayout layout = table({96, 120, 288});
  out.row(layout, {left("When"), left("Voided by"), left("What was voided")}, RowKind::kHeading);
  for (const VoidedPayment& voided : figures.voids) {
    out.row(layout,
            {left(stored_time_in_local(voided.at, "%Y-%m-%d %H:%M")), left(voided.desk),
             left(voided.detail)},
            RowKind::kBody);
  }
}

void draw_checks(Drawing& out, const Reconciliation& figures) {
  out.heading("Checks");
  if (figures.checks.empty()) {
    out.note("No check was taken.");
    return;
  }
  // The first column, blank, is the box to tick when the check is in the bundle.
  const TableLayout layout = table({22, 100, 46, 148, 100, 88});
  out.row(
      layout,
      {centre(""), left("Desk"), right("Paddle"), left("Name"), left("Check no."), right("Amount")},
      RowKind::kHeading);
  for (const ListedPayment& check : figures.checks) {
    out.row(layout,
            {centre(""), left(check.desk), right(std::to_string(check.paddle_number)),
             left(check.name), left(check.reference), right(out.amount(check.amount))},
            RowKind::kBody);
  }
  // The total row puts the check count under Desk and the total under Amount, and leaves the tick
  // box blank.
  out.row(layout,
          {centre(""), left(payments_text(static_cast<std::int64_t>(figures.checks.size()))),
           right(""), left(""), left(""), right(out.amount(figures.checks_total))},
          RowKind::kTotal);
}

void draw_listed(Drawing& out, const std::vector<ListedPayment>& payments, const Money& total,
                 bool cards) {
  // The card table has a narrow first column for the last four digits and a wider Name column. The
  // other table widens the first column for the note and narrows Name.
  const TableLayout layout =
      cards ? table({60, 100, 42, 46, 168, 88}) : table({110, 90, 42, 46, 128, 88});
  out.row(layout,
          {left(cards ? "Last four" : "Note"), left("Desk"), left("Time"), right("Paddle"),
           left("Name"), right("Amount")},
          RowKind::kHeading);
  for (const ListedPayment& payment : payments) {
    std::string key = payment.reference;
    // A card payment without its last four digits shows its reference instead.
    if (cards && payment.last_four) key = *payment.last_four;
    out.row(layout,
            {left(std::move(key)), left(payment.desk), left(time_of(payment.recorded_at)),
             right(std::to_string(payment.paddle_number)), left(payment.name),
             right(out.amount(payment.amount))},
            RowKind::kBody);
  }
  out.row(layout,
          {left(""), left(payments_text(static_cast<std::int64_t>(payments.size()))), left(""),
           right(""), left(""), right(out.amount(total))},
          RowKind::kTotal);
}

void draw_balances(Drawing& out, std::string_view title, std::string_view column,
                   const std::vector<GuestBalance>& guests, const Money& total) {
  // With no guests, nothing is drawn, not even the heading, unlike the other sections, which print
  // a note.
  if (guests.empty()) return;
  out.heading(title);
  const TableLayout layout = table({60, 324, 120});
  out.row(layout, {right("Paddle"), left("Name"), right(std::string(column))}, RowKind::kHeading);
  for (const GuestBalance& guest : guests) {
    out.row(layout,
            {right(std::to_string(guest.paddle_number)), left(guest.name),
             right(out.amount(guest.amount))},
            RowKind::kBody);
  }
  out.row(
      layout,
      {right(""), left(std::to_string(guests.size()) + (guests.size() == 1 ? " guest" : " guests")),
       right(out.amount(total))},
      RowKind::kTotal);
}

void draw_foot(Drawing& out, const Reconciliation& figures) {
  // The night's eight figures are read together: kept on one page.
  out.heading("The night's figures", 180);
  const TableLayout layout = table({330, 174});
  auto line = [&](std::string label, const Money& amount, RowKind kind) {
    out.row(layout, {left(std::move(label)), right(out.amount(amount))}, kind);
  };
  line("Lots sold", figures.lots, RowKind::kBody);
  line("Paddle raise", figures.paddle_raise, RowKind::kBody);
  // The fixed-price line is left out when its amount is zero, so the foot may show seven lines.
  if (!figures.fixed_price.is_zero())
    line("Fixed-price sales", figures.fixed_price, RowKind::kBody);
  line("Raised tonight", figures.raised, RowKind::kTotal);
  line("Charged to guests, tax included", figures.charged, RowKind::kBody);
  line("Collected", figures.collected, RowKind::kTotal);
  // The guest counts come from the same lists that draw_balances lists below, so the count here
  // and the rows there agree.
  line("Still owed (" + std::to_string(figures.owing.size()) +
           (figures.owing.size() == 1 ? " guest)" : " guests)"),
       figures.still_owed, RowKind::kBody);
  line("Owed back (" + std::to_string(figures.owed_back.size()) +
           (figures.owed_back.size() == 1 ? " guest)" : " guests)"),
       figures.owed_back_total, RowKind::kBody);
  draw_balances(out, "Still owed, by guest", "Balance", figures.owing, figures.still_owed);
  draw_balances(out, "Owed back, by guest", "Refund due", figures.owed_back,
                figures.owed_back_total);
}

// Whether Windows-1252 holds every text the document shows.
bool fits_standard_fonts(const Reconciliation& figures, const Settings& settings) {
  // The views point into `figures` and `settings`, which both outlive the check.
  std::vector<std::string_view> texts{settings.organization_name, settings.currency_symbol};
  for (const DeskTally& desk : figures.desks) texts.push_back(desk.desk);
  // Loops over pointers to the lists, so the three payment lists share one body without copying
  // them.
  for (const auto* list : {&figures.checks, &figures.cards, &figures.others}) {
    for (const ListedPayment& payment : *list) {
      texts.push_back(payment.name);
      texts.push_back(payment.reference);
    }
  }
  for (const VoidedPayment& voided : figures.voids) {
    texts.push_back(voided.desk);
    texts.push_back(voided.detail);
  }
  for (const auto* list : {&figures.owing, &figures.owed_back}) {
    for (const GuestBalance& guest : *list) texts.push_back(guest.name);
  }
  // One text outside Windows-1252 is enough to switch the whole document to the embedded fonts.
  for (std::string_view text : texts) {
    if (!fits_windows_1252(text)) return false;
  }
  return true;
}

}  // namespace

// Reads the figures once, chooses the fonts from them, then draws the sections in a fixed order
// before adding the footers and saving.
std::string reconciliation_pdf(UnitOfWork& uow, const Settings& settings,
                               std::chrono::system_clock::time_point at,
                               std::vector<char32_t>* unprintable) {
  const Reconciliation figures = reconciliation(uow, settings);
  // Checking every text up front lets one font choice hold for the whole document.
  const pdf::Fonts fonts =
      fits_standard_fonts(figures, settings) ? pdf::Fonts::kStandard : pdf::Fonts::kEmbedded;
  pdf::FlowDocument document(kPage, fonts, embedded_font_files);
  Drawing out(document, settings);
  // The em dash is in Windows-1252, so the title alone never forces the embedded fonts.
  document.paragraph({Span{Face::kBold, "Reconciliation \u2014 " + settings.organization_name}}, 16,
                     20);
  document.paragraph({Span{Face::kRegular, "Printed " + local_time_text("%Y-%m-%d %H:%M", at) +
                                               ". " + payments_text(figures.payments) + ", " +
                                               out.amount(figures.collected) + " collected."}},
                     kSize, kLeading);
  draw_desks(out, figures);
  draw_voids(out, figures);
  draw_checks(out, figures);
  if (!figures.cards.empty()) {
    out.heading("Card payments");
    draw_listed(out, figures.cards, figures.cards_total, true);
  }
  if (!figures.others.empty()) {
    out.heading("Other payments");
    draw_listed(out, figures.others, figures.others_total, false);
  }
  draw_foot(out, figures);
  // The callback receives each page's number and the page count and returns that page's footer
  // text.
  document.page_footers([](std::size_t page, std::size_t pages) {
    return "Reconciliation \u2014 page " + std::to_string(page) + " of " + std::to_string(pages);
  });
  std::string bytes = document.save();
  // The caller's vector is replaced, not appended to. A null pointer skips the copy.
  if (unprintable != nullptr) *unprintable = document.unprintable();
  return bytes;
}

}  // namespace gavel
