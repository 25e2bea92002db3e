// PDF layout: paragraphs and tables flowing down one column of a PDF's pages.
//
// A cursor walks down the column; each paragraph line and each table row asks
// for its height first and moves to the top of a new page when it does not fit
// above the column's bottom edge, so pages break only between lines and rows.
// Gaps are dropped at the top of a page. A paragraph wraps at spaces to the
// column; a table cell may wrap within its width, and its row grows. A word
// wider than its space is broken between characters, never between a letter
// and its combining accents.
//
// The fonts a document is set in are described in pdf_fonts.h; how text
// becomes the embedded fonts' glyphs in pdf_text.h; the libharu document
// beneath the layout in pdf_document.h.
//
// The layout knows nothing of what it sets: the caller gives the geometry, the
// texts, the fonts' faces, the tables' columns and colours. Every drawing call
// answers where its text went (page, position, width), which is what the
// tests read.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/pdf_fonts.h"

namespace gavel::pdf {

// The page and its one column, in points from the page's bottom left corner.
struct PageGeometry {
  double page_width;
  double page_height;
  double column_left;
  double column_right;
  double column_top;
  double column_bottom;
  // Footers are centred on the column with their baseline here, in this size.
  double footer_baseline;
  double footer_size;

  constexpr double column_width() const { return column_right - column_left; }
};

struct Rgb {
  float r, g, b;
};

enum class Align { kLeft, kCenter, kRight };

// What the documents share: US Letter portrait pages, in points (72 to the
// inch), and their colours.
inline constexpr double kInch = 72.0;
inline constexpr double kLetterWidth = 8.5 * kInch;  // 612
inline constexpr double kLetterHeight = 11 * kInch;  // 792

// A US Letter page whose column lies `margin` inside every page edge; its
// footers in 8 pt, their baseline halfway between the column's bottom and the
// page's bottom edge.
constexpr PageGeometry letter_page(double margin) {
  return PageGeometry{kLetterWidth,           kLetterHeight, margin,     kLetterWidth - margin,
                      kLetterHeight - margin, margin,        margin / 2, 8.0};
}

inline constexpr Rgb kBlack{0.0f, 0.0f, 0.0f};
inline constexpr Rgb kGrey{128 / 255.0f, 128 / 255.0f, 128 / 255.0f};        // #808080
inline constexpr Rgb kWhiteSmoke{245 / 255.0f, 245 / 255.0f, 245 / 255.0f};  // #F5F5F5
inline constexpr Rgb kBeige{245 / 255.0f, 245 / 255.0f, 220 / 255.0f};       // #F5F5DC

// A piece of paragraph text in one face, as UTF-8 that may hold line breaks
// ("\n", "\r\n" or a lone "\r"). The text is read during the call only.
struct Span {
  Face face;
  std::string_view text;
};

struct TableCell {
  std::string_view text;  // UTF-8; line breaks start new lines in the cell
  Face face;
  Align align;
  bool wrap = false;  // a line wider than the cell wraps within it
};

struct TableRow {
  std::vector<TableCell> cells;
  double pad_top;
  double pad_bottom;
  Rgb text_color;
  std::optional<Rgb> background;  // none: transparent
};

// The columns of a table: its left edge, each column's width, the space kept
// free at each side of a cell's text, and whether each cell is outlined.
struct TableLayout {
  double left;
  std::vector<double> widths;
  double cell_pad_x;
  bool grid;
};

// Where one line of text went: the page (counted from 0 in the document), the
// left end of its baseline, its width, and its bytes as drawn (Windows-1252
// in the standard fonts, NFC UTF-8 in the embedded ones, whatever fonts its
// characters were drawn in).
struct PlacedLine {
  std::size_t page;
  double x;
  double baseline;
  double width;
  std::string text;
};

// Where a table row went: its page, its top and bottom edges, and each cell's
// lines, top to bottom (an empty line is not drawn and not listed).
struct PlacedRow {
  std::size_t page;
  double top;
  double bottom;
  std::vector<std::vector<PlacedLine>> cells;
};

// A filled rectangle in page coordinates: points from the page's bottom left
// corner, (x, y) its bottom left corner.
struct Box {
  double x;
  double y;
  double width;
  double height;
};

// A stretch of the column kept free for the caller's drawing: its page and its
// top and bottom edges.
struct PlacedSpace {
  std::size_t page;
  double top;
  double bottom;
};

// Lays out content onto the pages of one PDF document. Pages are added as the
// content needs them; the first drawing call adds the first.
class FlowDocument {
 public:
  // Starts a document set in `fonts`. `embedded` gives the TrueType family
  // when the embedded set is used; it may be empty when it never is. Throws
  // PdfError (or what `embedded` throws) when the fonts cannot be loaded.
  FlowDocument(const PageGeometry& geometry, Fonts fonts, TrueTypeSource embedded);
  ~FlowDocument();
  FlowDocument(FlowDocument&&) noexcept;
  FlowDocument& operator=(FlowDocument&&) noexcept;

  // Sets what is drawn next in `fonts`. Each set is loaded once per document,
  // so the parts of a document are each set as they would be set alone.
  void use_fonts(Fonts fonts);

  // Starts a part of the document (one letter of a batch, say): its content
  // begins on a new page, and page_footers() counts its pages only.
  void start_section();

  // Sets `spans` as one left-aligned black paragraph in `size` pt on lines of
  // `leading` pt, wrapped at spaces to the column width. Answers its lines.
  std::vector<PlacedLine> paragraph(const std::vector<Span>& spans, double size, double leading);

  // Vertical space; dropped at the top of a page, and never carried over to
  // the next one.
  void gap(double height);

  // One table row. Each cell's lines are set at the bottom of the cell, so
  // the last lines of all cells share a baseline; the row is as tall as its
  // tallest cell with the paddings. A row that does not fit moves to the next
  // page as a whole; a row taller than a whole column starts at the top of a
  // page and runs past its bottom.
  PlacedRow row(const TableLayout& table, const TableRow& content, double size, double leading);

  // The height row() would give `content`.
  double row_height(const TableLayout& table, const TableRow& content, double size, double leading);

  // Keeps `height` pt below the cursor free, as a table row of that height
  // would (on a new page when it does not fit), and moves the cursor past it.
  PlacedSpace space(double height);

  // Fills `boxes` in `color` on the current page (adding the first page when
  // there is none); the cursor stays where it is.
  void fill_boxes(const std::vector<Box>& boxes, const Rgb& color);

  // Starts a new page unless `height` fits below the cursor, so that content
  // of that height that follows is set on one page.
  void keep_together(double height);

  // When the current section has more than one page, draws footer(k, n) on
  // each of its n pages (k from 1), centred on the column. Answers the
  // footers drawn: none for a section of one page.
  std::vector<PlacedLine> page_footers(
      const std::function<std::string(std::size_t page, std::size_t pages)>& footer);

  // The pages added so far.
  std::size_t page_count() const;

  // The characters drawn as U+FFFD because no font of the embedded set has a
  // glyph for them, each once, in the order first met.
  std::vector<char32_t> unprintable() const;

  // The finished document as bytes. When nothing was drawn since the document
  // or its last section started, a blank page ends it. Throws PdfError.
  std::string save();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gavel::pdf
