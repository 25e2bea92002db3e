// Thank-you letters: what each letter shows and where, set by the PDF layout
// (pdf_layout.h) like the invoice, from the acknowledgements the billing unit
// makes of the guests' accounts.

#include "app/services/letters_pdf.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/billing/acknowledgement.h"
#include "app/models/letter_settings.h"
#include "app/models/lookups.h"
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

// ---------------------------------------------------------------------------
// Geometry, in points: US Letter portrait, the column 1 in inside every edge.

constexpr double kMargin = 72.0;
// The page and its column come from letter_page(kMargin): 612 points of US Letter width less 72 on
// each side leaves 468.
constexpr pdf::PageGeometry kPage = pdf::letter_page(kMargin);
constexpr double kColumnLeft = kPage.column_left;
constexpr double kColumnWidth = kPage.column_width();  // 468

// Text in each table cell is inset by kCellPadX, and every 10.5-point line of the letter steps
// down by kLeading.
constexpr double kCellPadX = 6.0;
constexpr double kSize = 10.5;  // the letter's text
constexpr double kLeading = 14.0;

using pdf::kBlack;
using pdf::kGrey;
using pdf::kWhiteSmoke;
// The colour of the signature rule, a dark grey with 64 of 255 in each channel.
constexpr Rgb kRule{64 / 255.0f, 64 / 255.0f, 64 / 255.0f};

constexpr Face regular = Face::kRegular;
constexpr Face bold = Face::kBold;

// Everything a letter's page shows, apart from the guest's figures.
struct Letterhead {
  // The two settings are held by reference, so they must outlive the Letterhead; letters_pdf()
  // keeps both as locals for the whole drawing.
  const Settings& settings;
  const LetterSettings& letters;
  std::string date_text;
};

// "December 17, 2026": the local day of `when`, in words that read the same
// whatever the computer's language.
std::string long_date(std::chrono::system_clock::time_point when) {
  // The local day is printed as numbers and read back with sscanf. If fewer than three numbers are
  // read or the month is outside 1 to 12, the ISO date is returned instead. Example: "2026 12 17"
  // gives kMonths[11], so "December 17, 2026". Because the day is read as an int, "07" prints as
  // 7.
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  int year = 0, month = 0, day = 0;
  if (std::sscanf(local_time_text("%Y %m %d", when).c_str(), "%d %d %d", &year, &month, &day) !=
          3 ||
      month < 1 || month > 12) {
    return local_time_text("%Y-%m-%d", when);
  }
  return std::string(kMonths[month - 1]) + " " + std::to_string(day) + ", " + std::to_string(year);
}

// The standard fonts when every text of the letter fits Windows-1252, else
// the embedded ones.
pdf::Fonts fonts_for(const Letterhead& head, const Acknowledgement* letter) {
  // One text that Windows-1252 cannot hold switches the whole letter to the embedded fonts. With
  // no letter, only the letterhead's texts decide. The statement paragraphs and gift rows are not
  // among the texts checked.
  std::vector<std::string_view> texts{head.settings.organization_name,
                                      head.settings.currency_symbol,
                                      head.letters.postal_address,
                                      head.letters.contact_line,
                                      head.letters.signatory,
                                      head.letters.tax_id,
                                      head.date_text};
  if (letter != nullptr) {
    texts.push_back(letter->bidder.name);
    for (const AcknowledgedLot& lot : letter->lots) texts.push_back(lot.description);
    for (const ChargeLine& line : letter->purchases) texts.push_back(line.description);
  }
  for (std::string_view text : texts) {
    if (!fits_windows_1252(text)) return pdf::Fonts::kEmbedded;
  }
  return pdf::Fonts::kStandard;
}

// The organisation's name and postal address, then the date.
void draw_letterhead(pdf::FlowDocument& drawing, const Letterhead& head) {
  // The name is set at 16 on 20 points, the address at 10 on 12.5. The address and the 2-point gap
  // before it are left out when it is empty.
  drawing.paragraph({Span{bold, head.settings.organization_name}}, 16, 20);
  if (!head.letters.postal_address.empty()) {
    drawing.gap(2);
    drawing.paragraph({Span{regular, head.letters.postal_address}}, 10, 12.5);
  }
  drawing.gap(28);
  drawing.paragraph({Span{regular, head.date_text}}, kSize, kLeading);
  drawing.gap(20);
}

// Each heading takes a 14-point gap and asks keep_together for 14 + 40 = 54 points, room for the
// heading and a little of what follows it.
void heading(pdf::FlowDocument& drawing, std::string_view text) {
  drawing.gap(14);
  // A heading is never left alone at the foot of a page.
  drawing.keep_together(kLeading + 40);
  drawing.paragraph({Span{bold, text}}, 11, kLeading);
  drawing.gap(4);
}

// Header rows are set with kWhiteSmoke and kGrey; body rows pass kBlack and no second colour.
TableRow header_row(std::vector<TableCell> cells) {
  return TableRow{std::move(cells), 3, 4, kWhiteSmoke, kGrey};
}

// Every cell's face is overwritten with `face`, so the face written into each TableCell is
// ignored. draw_gifts relies on this to make its total row bold.
TableRow body_row(std::vector<TableCell> cells, Face face = regular) {
  for (TableCell& cell : cells) cell.face = face;
  return TableRow{std::move(cells), 3, 3, kBlack, std::nullopt};
}

// The gifts in the paddle raise: a row per level, and their total when there
// is more than one row.
void draw_gifts(pdf::FlowDocument& drawing, const Acknowledgement& letter,
                std::string_view symbol) {
  if (letter.gifts.empty()) return;
  // The singular heading is used only for a single line holding one gift. One line of 3 gifts
  // still reads "Your gifts".
  heading(drawing,
          letter.gifts.size() == 1 && letter.gifts.front().gifts == 1 ? "Your gift" : "Your gifts");
  std::vector<std::pair<std::string, std::string>> texts;
  for (const DonationLine& gift : letter.gifts) {
    // A line of one gift is labelled without its level. Otherwise the count and the level's amount
    // are named, with the line's amount in the right column.
    texts.emplace_back(gift.gifts == 1
                           ? std::string("Gift in the paddle raise")
                           : std::to_string(gift.gifts) + " gifts of " +
                                 gift.level.amount_text(symbol) + " in the paddle raise",
                       gift.amount.amount_text(symbol));
  }
  // The total row is added only when there are two or more lines, and it is always the last row.
  // The bold test below depends on that.
  if (texts.size() > 1) texts.emplace_back("Given in all", letter.given.amount_text(symbol));
  // Two columns: 468 − 110 = 358 points for the label and 110 for the amount.
  const TableLayout table{kColumnLeft, {kColumnWidth - 110, 110}, kCellPadX, false};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const bool total = texts.size() > 1 && i + 1 == texts.size();
    drawing.row(table,
                body_row({TableCell{texts[i].first, regular, Align::kLeft, true},
                          TableCell{texts[i].second, regular, Align::kRight}},
                         total ? bold : regular),
                kSize, kLeading);
  }
}

// The lots won: each with what was paid, its fair market value and what was
// paid above it.
void draw_lots(pdf::FlowDocument& drawing, const Acknowledgement& letter, std::string_view symbol) {
  if (letter.lots.empty()) return;
  heading(drawing, letter.lots.size() == 1 ? "The lot you won" : "The lots you won");
  // The five widths, 42 + 174 + 84 × 3, add up to exactly the 468-point column. The header is set
  // smaller, at 9.5 on 12.
  const TableLayout table{kColumnLeft, {42, 174, 84, 84, 84}, kCellPadX, true};
  drawing.row(table,
              header_row({TableCell{"Lot", bold, Align::kCenter},
                          TableCell{"Description", bold, Align::kLeft},
                          TableCell{"You paid", bold, Align::kRight},
                          TableCell{"Fair market value", bold, Align::kRight, true},
                          TableCell{"Paid above value", bold, Align::kRight, true}}),
              9.5, 12);
  for (const AcknowledgedLot& lot : letter.lots) {
    const std::string number = std::to_string(lot.lot_number);
    const std::string paid = lot.paid.amount_text(symbol);
    // A lot without a fair market value says "not stated", and its above-value column shows an em
    // dash.
    const std::string value =
        lot.fair_market_value ? lot.fair_market_value->amount_text(symbol) : "not stated";
    const std::string above = lot.above_value ? lot.above_value->amount_text(symbol) : "\u2014";
    drawing.row(
        table,
        body_row({TableCell{number, regular, Align::kCenter},
                  TableCell{lot.description, regular, Align::kLeft, true},
                  TableCell{paid, regular, Align::kRight}, TableCell{value, regular, Align::kRight},
                  TableCell{above, regular, Align::kRight}}),
        kSize, kLeading);
  }
}

// The things bought at a set price: a row a line ("Raffle ticket (3 x
// $10.00)"), then their tax when the invoice shows it.
void draw_purchases(pdf::FlowDocument& drawing, const Acknowledgement& letter,
                    std::string_view symbol, const Settings& settings) {
  if (letter.purchases.empty()) return;
  heading(drawing, "Your other purchases");
  std::vector<std::pair<std::string, std::string>> texts;
  for (const ChargeLine& line : letter.purchases) {
    // The unit price falls back to the line's amount when none is stored, so a line without one
    // shows its total as the price.
    texts.emplace_back(line.description + " (" + std::to_string(line.quantity) + " x " +
                           line.unit_price.value_or(line.amount).amount_text(symbol) + ")",
                       line.amount.amount_text(symbol));
  }
  if (letter.purchases_taxed) {
    // The rate in the label is read from the settings, not from the acknowledgement, while the
    // amount comes from the acknowledgement.
    texts.emplace_back("Tax on purchases (" + settings.tax_rate_percent.fixed2() + "%)",
                       letter.purchases_tax.amount_text(symbol));
  }
  const TableLayout table{kColumnLeft, {kColumnWidth - 110, 110}, kCellPadX, false};
  for (const auto& [label, amount] : texts) {
    drawing.row(table,
                body_row({TableCell{label, regular, Align::kLeft, true},
                          TableCell{amount, regular, Align::kRight}}),
                kSize, kLeading);
  }
}

// The signature: a line to sign on, the signatory's name under it.
void draw_signature(pdf::FlowDocument& drawing, const Letterhead& head) {
  const std::string& signatory = head.letters.signatory;
  // With no signatory set, the letter is signed "For" and the organisation's name.
  const std::string name = signatory.empty() ? "For " + head.settings.organization_name : signatory;
  drawing.gap(22);
  // The closing, the space to sign in and the name stay together.
  drawing.keep_together(kLeading + 40 + 2 * kLeading);
  drawing.paragraph({Span{regular, "With our thanks,"}}, kSize, kLeading);
  // The rule is placed from the bottom of the reserved space, so it sits within the signing space
  // on whatever page that space lands. The rule is 216 points long and 0.75 thick.
  const pdf::PlacedSpace space = drawing.space(40);
  drawing.fill_boxes({pdf::Box{kColumnLeft, space.bottom + 4, 216, 0.75}}, kRule);
  drawing.paragraph({Span{regular, name}}, kSize, kLeading);
}

void draw_letter(pdf::FlowDocument& drawing, const Letterhead& head,
                 const Acknowledgement& letter) {
  const Settings& settings = head.settings;
  const std::string_view symbol = settings.currency_symbol;
  // Each letter starts its own section and chooses its own fonts from its own texts. One guest's
  // characters therefore never change the fonts of another guest's letter.
  drawing.start_section();
  drawing.use_fonts(fonts_for(head, &letter));
  draw_letterhead(drawing, head);

  // The name is bold, and an explicit newline span puts the paddle on the next line of the same
  // paragraph.
  drawing.paragraph({Span{bold, letter.bidder.name}, Span{regular, "\n"},
                     Span{regular, "Paddle " + std::to_string(letter.bidder.paddle_number)}},
                    kSize, kLeading);
  drawing.gap(16);
  drawing.paragraph({Span{regular, "Dear "}, Span{regular, letter.bidder.name}, Span{regular, ","}},
                    kSize, kLeading);
  drawing.gap(8);
  drawing.paragraph(
      {Span{regular, "Thank you for your generosity to "},
       Span{regular, settings.organization_name},
       Span{regular,
            " at our auction. This letter records what you gave and bought that night, for your "
            "records and your tax return."}},
      kSize, kLeading);

  draw_gifts(drawing, letter, symbol);
  draw_lots(drawing, letter, symbol);
  draw_purchases(drawing, letter, symbol, settings);

  // This heading is drawn even when the statement is empty, so it can stand with only the tax
  // number or nothing under it.
  heading(drawing, "For your tax records");
  for (std::size_t i = 0; i < letter.statement.size(); ++i) {
    if (i > 0) drawing.gap(5);
    drawing.paragraph({Span{regular, letter.statement[i]}}, kSize, kLeading);
  }
  // The registration sentence appears only when a tax id is set, with the id in bold.
  if (!head.letters.tax_id.empty()) {
    drawing.gap(5);
    drawing.paragraph(
        {Span{regular, settings.organization_name}, Span{regular, "'s tax registration number is "},
         Span{bold, head.letters.tax_id}, Span{regular, "."}},
        kSize, kLeading);
  }
  if (!head.letters.contact_line.empty()) {
    drawing.gap(12);
    drawing.paragraph({Span{regular, head.letters.contact_line}}, kSize, kLeading);
  }
  draw_signature(drawing, head);

  // The footer numbers the pages of this letter. The callback is given each page's number and the
  // count it numbers them against.
  const std::string paddle = std::to_string(letter.bidder.paddle_number);
  drawing.page_footers([&paddle](std::size_t page, std::size_t pages) {
    return "Letter to paddle " + paddle + " \u2014 page " + std::to_string(page) + " of " +
           std::to_string(pages);
  });
}

}  // namespace

// Returns the PDF's bytes rather than writing a file. Guests are those winning_or_giving_bidders()
// returns whose paddle `paddles` holds, kept in that order, and every letter is dated by the local
// day of `written`.
std::string letters_pdf(UnitOfWork& uow, std::chrono::system_clock::time_point written,
                        const NumberSelection& paddles, std::vector<char32_t>* unprintable) {
  const Settings settings = settings_or_default(uow);
  const LetterSettings letter_settings_row = letter_settings(uow);
  std::vector<Bidder> guests;
  for (Bidder& bidder : winning_or_giving_bidders(uow)) {
    if (paddles.holds(bidder.paddle_number)) guests.push_back(std::move(bidder));
  }
  std::vector<Acknowledgement> letters;
  // Acknowledgements that are empty are dropped, so a selected guest with nothing to thank for
  // gets no page.
  for (Acknowledgement& letter : acknowledgements(uow, guests, settings)) {
    if (!letter.empty()) letters.push_back(std::move(letter));
  }

  const Letterhead head{settings, letter_settings_row, long_date(written)};
  // The document opens with the first letter's fonts, or the letterhead's alone when there is
  // none. draw_letter then sets each letter's fonts again.
  pdf::FlowDocument drawing(kPage, fonts_for(head, letters.empty() ? nullptr : &letters.front()),
                            embedded_font_files);
  // With no letter to write, a single page is drawn: the letterhead and a sentence saying why it
  // is empty.
  if (letters.empty()) {
    drawing.use_fonts(fonts_for(head, nullptr));
    draw_letterhead(drawing, head);
    drawing.paragraph({Span{regular,
                            "There is no thank-you letter to write: no guest has won a lot, "
                            "given a gift or bought anything."}},
                      kSize, kLeading);
  }
  for (const Acknowledgement& letter : letters) draw_letter(drawing, head, letter);
  std::string bytes = drawing.save();
  // The unprintable characters are read only after save(), once every page has been drawn.
  if (unprintable != nullptr) *unprintable = drawing.unprintable();
  return bytes;
}

}  // namespace gavel
