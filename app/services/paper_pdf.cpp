// Bid sheets and paddle cards: what each shows and where, set by the PDF
// layout (pdf_layout.h) like the invoice.

#include "app/services/paper_pdf.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/bid_ladder.h"
#include "app/services/barcode.h"
#include "app/services/embedded_fonts.h"
#include "app/services/pdf_layout.h"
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

using pdf::kBlack;
using pdf::kGrey;
using pdf::kWhiteSmoke;

// Every page is US Letter portrait.
constexpr double kPageWidth = pdf::kLetterWidth;
constexpr double kPageHeight = pdf::kLetterHeight;

// A digit's width, as a share of the font size, that a number is sized by:
// Helvetica's digits are 0.556 wide, but a viewer without Helvetica shows
// another font in its place (DejaVu Sans Bold's are 0.696), and the number
// must stay on the card in either.
constexpr double kDigitWidth = 0.7;

// The standard fonts when every text fits Windows-1252, else the embedded
// ones.
pdf::Fonts fonts_for(const std::vector<std::string_view>& texts) {
  for (std::string_view text : texts) {
    if (!fits_windows_1252(text)) return pdf::Fonts::kEmbedded;
  }
  return pdf::Fonts::kStandard;
}

// `barcode` drawn with its left edge at `left` and its top at `top`, each
// module `module` pt wide, its bars `height` pt tall.
std::vector<pdf::Box> bars_at(const Barcode& barcode, double left, double top, double module,
                              double height) {
  std::vector<pdf::Box> boxes;
  boxes.reserve(barcode.bars.size());
  for (const Bar& bar : barcode.bars) {
    boxes.push_back(pdf::Box{left + bar.left * module, top - height, bar.width * module, height});
  }
  return boxes;
}

// ---------------------------------------------------------------------------
// Bid sheets: the column lies 0.75 in inside every page edge.

constexpr double kSheetMargin = 54.0;
constexpr pdf::PageGeometry kSheetPage = pdf::letter_page(kSheetMargin);
constexpr double kSheetModule = 1.2;          // pt per barcode module
constexpr double kSheetBarcodeHeight = 40.0;  // pt
// The ruled lines' heights: as tall as the page leaves room for, within these.
constexpr double kLeastLine = 18.0;
constexpr double kMostLine = 26.0;

void draw_bid_sheet(pdf::FlowDocument& drawing, const CatalogueEntry& entry,
                    const Settings& settings) {
  const LotDetails& details = entry.details;
  const std::string_view symbol = settings.currency_symbol;
  const std::string number = std::to_string(entry.lot.lot_number);
  // Amounts first: a value that cannot be written fails before any drawing.
  std::vector<std::string> ladder;
  if (details.opening_bid && details.minimum_raise) {
    for (const Money& least :
         bid_ladder(*details.opening_bid, *details.minimum_raise, kBidSheetLines)) {
      ladder.push_back(least.amount_text(symbol));
    }
  }
  const std::string value =
      details.fair_market_value ? "Value " + details.fair_market_value->amount_text(symbol) : "";
  const std::string opening =
      details.opening_bid ? details.opening_bid->amount_text(symbol) : std::string();
  const std::string raise =
      details.minimum_raise ? details.minimum_raise->amount_text(symbol) : std::string();
  const Barcode barcode = code128("L" + number);

  drawing.start_section();
  drawing.use_fonts(fonts_for(
      {settings.organization_name, entry.lot.description, details.donor.value_or(""), symbol}));
  constexpr Face regular = Face::kRegular;
  constexpr Face bold = Face::kBold;
  const double column_width = kSheetPage.column_width();

  drawing.paragraph({Span{regular, settings.organization_name}}, 12, 15);
  drawing.gap(4);

  // The lot number, large, with its barcode at the right.
  const double barcode_width = barcode.modules * kSheetModule;
  const TableLayout heading{
      kSheetPage.column_left, {column_width - barcode_width, barcode_width}, 0, false};
  const pdf::PlacedRow lot_row =
      drawing.row(heading,
                  TableRow{{TableCell{"Lot " + number, bold, Align::kLeft, true},
                            TableCell{"", regular, Align::kLeft}},
                           4,
                           4,
                           kBlack,
                           std::nullopt},
                  40, 44);
  drawing.fill_boxes(bars_at(barcode, kSheetPage.column_right - barcode_width, lot_row.top - 4,
                             kSheetModule, kSheetBarcodeHeight),
                     kBlack);
  drawing.gap(4);

  drawing.paragraph({Span{bold, entry.lot.description}}, 14, 18);
  drawing.gap(6);
  std::vector<Span> facts;
  if (details.donor) {
    facts.push_back(Span{regular, "Donated by "});
    facts.push_back(Span{regular, *details.donor});
    facts.push_back(Span{regular, "\n"});
  }
  if (details.fair_market_value) {
    facts.push_back(Span{regular, value});
    facts.push_back(Span{regular, "\n"});
  }
  if (details.opening_bid) {
    facts.push_back(Span{bold, "Opening bid "});
    facts.push_back(Span{regular, opening});
    if (details.minimum_raise) facts.push_back(Span{regular, "    "});
  }
  if (details.minimum_raise) {
    facts.push_back(Span{bold, "Minimum raise "});
    facts.push_back(Span{regular, raise});
  }
  if (!facts.empty() && facts.back().text == "\n") facts.pop_back();
  if (!facts.empty()) drawing.paragraph(facts, 11, 14);
  drawing.gap(12);

  // The ruled table: as many lines as kBidSheetLines, as tall as the page
  // leaves room for.
  const TableLayout table{
      kSheetPage.column_left, {column_width * 0.4, column_width * 0.6}, 8, true};
  const TableRow header{
      {TableCell{"Paddle #", bold, Align::kCenter}, TableCell{"Bid", bold, Align::kCenter}},
      4,
      4,
      kBlack,
      kWhiteSmoke};
  const double header_height = drawing.row_height(table, header, 11, 13);
  const pdf::PlacedSpace here = drawing.space(0);
  const double room = here.top - kSheetPage.column_bottom - header_height;
  const double line_height =
      std::clamp(room / static_cast<double>(kBidSheetLines), kLeastLine, kMostLine);
  drawing.keep_together(header_height + line_height * 3);
  drawing.row(table, header, 11, 13);
  for (std::size_t i = 0; i < kBidSheetLines; ++i) {
    const std::string_view least = ladder.empty() ? std::string_view() : ladder[i];
    drawing.row(
        table,
        TableRow{{TableCell{"", regular, Align::kLeft}, TableCell{least, regular, Align::kLeft}},
                 line_height - 13 - 3,
                 3,
                 kGrey,
                 std::nullopt},
        10, 13);
  }
  drawing.page_footers([&number](std::size_t page, std::size_t pages) {
    return "Lot " + number + " \u2014 page " + std::to_string(page) + " of " +
           std::to_string(pages);
  });
}

// ---------------------------------------------------------------------------
// Paddle cards: two cards on a page, each half of it; the column lies 0.33 in
// inside every edge of its card.

constexpr double kCardMargin = 24.0;
constexpr double kCardHeight = kPageHeight / 2;
constexpr pdf::PageGeometry kCardPage = pdf::letter_page(kCardMargin);
constexpr double kCardModule = 1.5;
constexpr double kCardBarcodeHeight = 44.0;
constexpr double kLargestNumber = 240.0;  // pt

void draw_card(pdf::FlowDocument& drawing, const Bidder& bidder, const Settings& settings) {
  const std::string number = std::to_string(bidder.paddle_number);
  const Barcode barcode = code128("P" + number);
  const double width = kCardPage.column_width();
  const TableLayout column{kCardPage.column_left, {width}, 0, false};
  constexpr Face regular = Face::kRegular;
  constexpr Face bold = Face::kBold;

  const TableRow organisation{
      {TableCell{settings.organization_name, regular, Align::kCenter, true}},
      0,
      6,
      kGrey,
      std::nullopt};
  const TableRow name{
      {TableCell{bidder.name, regular, Align::kCenter, true}}, 6, 8, kBlack, std::nullopt};
  const pdf::Fonts organisation_fonts = fonts_for({settings.organization_name});
  const pdf::Fonts name_fonts = fonts_for({bidder.name});

  drawing.use_fonts(organisation_fonts);
  const double organisation_height = drawing.row_height(column, organisation, 11, 13);
  drawing.use_fonts(name_fonts);
  const double name_height = drawing.row_height(column, name, 16, 19);
  // The number takes what the card leaves, within its width.
  const double room =
      kCardHeight - 2 * kCardMargin - organisation_height - name_height - kCardBarcodeHeight;
  const double fits_width = width / (kDigitWidth * static_cast<double>(number.size()));
  const double size = std::min({kLargestNumber, fits_width, room});
  // What the number leaves is shared above and below the card's content.
  const double spare = room - size;
  if (spare > 1) drawing.space(spare / 2);

  drawing.use_fonts(organisation_fonts);
  drawing.row(column, organisation, 11, 13);
  drawing.use_fonts(pdf::Fonts::kStandard);
  drawing.row(column,
              TableRow{{TableCell{number, bold, Align::kCenter}}, 0, 0, kBlack, std::nullopt}, size,
              size);
  drawing.use_fonts(name_fonts);
  drawing.row(column, name, 16, 19);
  const pdf::PlacedSpace bars = drawing.space(kCardBarcodeHeight);
  const double barcode_width = barcode.modules * kCardModule;
  drawing.fill_boxes(bars_at(barcode, kCardPage.column_left + (width - barcode_width) / 2, bars.top,
                             kCardModule, kCardBarcodeHeight),
                     kBlack);
}

// A dashed line across the page between its two cards.
void draw_cut_line(pdf::FlowDocument& drawing) {
  std::vector<pdf::Box> dashes;
  for (double x = kCardMargin; x + 6 <= kPageWidth - kCardMargin; x += 12) {
    dashes.push_back(pdf::Box{x, kCardHeight - 0.25, 6, 0.5});
  }
  drawing.fill_boxes(dashes, kGrey);
}

}  // namespace

PaperDocument bid_sheets_pdf(const std::vector<CatalogueEntry>& lots, const Settings& settings) {
  pdf::FlowDocument drawing(kSheetPage, pdf::Fonts::kStandard, embedded_font_files);
  for (const CatalogueEntry& entry : lots) draw_bid_sheet(drawing, entry, settings);
  PaperDocument document;
  document.bytes = drawing.save();
  document.unprintable = drawing.unprintable();
  return document;
}

PaperDocument paddle_cards_pdf(const std::vector<Bidder>& bidders, const Settings& settings) {
  pdf::FlowDocument drawing(kCardPage, pdf::Fonts::kStandard, embedded_font_files);
  for (std::size_t i = 0; i < bidders.size(); ++i) {
    const bool upper = i % 2 == 0;
    if (upper) drawing.start_section();
    if (!upper) {
      // From where the upper card ended down to the lower card's column.
      const pdf::PlacedSpace here = drawing.space(0);
      drawing.gap(here.top - (kCardHeight - kCardMargin));
      draw_cut_line(drawing);
    }
    draw_card(drawing, bidders[i], settings);
  }
  PaperDocument document;
  document.bytes = drawing.save();
  document.unprintable = drawing.unprintable();
  return document;
}

}  // namespace gavel
