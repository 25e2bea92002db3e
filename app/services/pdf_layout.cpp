#include "app/services/pdf_layout.h"

#include <hpdf.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "app/services/pdf_document.h"
#include "app/services/pdf_text.h"
#include "app/support/utf8.h"
#include "app/support/windows_1252.h"

namespace gavel::pdf {

namespace {

// The baseline of a line sits this fraction of its leading above the line's
// bottom, which leaves room for Helvetica's descenders (0.207 em) at usual
// sizes and leadings. Every piece of text follows this rule.
constexpr double kBaselineRaise = 0.2;

// Tolerance for comparisons of accumulated coordinates.
constexpr double kEpsilon = 1e-6;

// Splits text at line breaks ("\n", "\r\n" or a lone "\r"). Always gives at
// least one line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The end of the character that starts at `i` in UTF-8 `bytes`, with the
// combining marks that follow it: a long word is never broken between a
// letter and its accents.
std::size_t next_character(const std::string& bytes, std::size_t i) {
  std::size_t j = i;
  next_code_point(bytes, j);
  while (j < bytes.size()) {
    std::size_t k = j;
    const UChar32 c = next_code_point(bytes, k);
    if (c < 0 || (U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) break;
    j = k;
  }
  return j;
}

// One piece of text in one font, already encoded.
struct Run {
  HPDF_Font font;
  std::string bytes;
};

// One line of a table cell, encoded, and its width in points: its first run
// and the runs in other fonts that follow it (none in the standard fonts,
// which spares a list for each line of a long table).
struct CellLine {
  Run first;
  std::vector<Run> rest;
  double width;

  bool empty() const { return first.bytes.empty() && rest.empty(); }
};

}  // namespace

// The document and the cursor. Not copyable or movable: libharu holds a
// pointer into doc_.
class FlowDocument::Impl {
 public:
  Impl(const PageGeometry& geometry, Fonts fonts, TrueTypeSource embedded)
      : geometry_(geometry), embedded_source_(std::move(embedded)) {
    use_fonts(fonts);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void use_fonts(Fonts fonts) {
    if (fonts == Fonts::kStandard) {
      regular_ = doc_.standard_font(Face::kRegular);
      bold_ = doc_.standard_font(Face::kBold);
      embedded_active_ = false;
      return;
    }
    if (!unicode_) {
      if (!embedded_) {
        if (!embedded_source_) throw PdfError("no embedded font was given for this document");
        embedded_.emplace(doc_, embedded_source_());
      }
      unicode_.emplace(*embedded_);
    }
    regular_ = embedded_->face_font(Face::kRegular);
    bold_ = embedded_->face_font(Face::kBold);
    embedded_active_ = true;
  }

  void start_section() {
    page_ = nullptr;
    first_page_ = pages_.size();
  }

  std::vector<char32_t> unprintable() const {
    return unicode_ ? unicode_->unprintable() : std::vector<char32_t>{};
  }

  std::size_t page_count() const { return pages_.size(); }

  std::vector<PlacedLine> paragraph(const std::vector<Span>& spans, double size, double leading) {
    std::vector<PlacedLine> placed;
    for (const std::vector<Run>& hard_line : hard_lines(spans)) {
      for (const std::vector<Run>& line : wrap(hard_line, size, geometry_.column_width())) {
        make_room(leading);
        const double baseline = cursor_ - leading + kBaselineRaise * leading;
        double x = geometry_.column_left;
        PlacedLine& out = placed.emplace_back(PlacedLine{pages_.size() - 1, x, baseline, 0, {}});
        HPDF_Page_BeginText(page_);
        set_fill(kBlack);
        for (const Run& run : line) {
          set_font(run.font, size);
          HPDF_Page_TextOut(page_, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(baseline),
                            run.bytes.c_str());
          x += width(run.font, run.bytes, size);
          out.text += run.bytes;
        }
        HPDF_Page_EndText(page_);
        check("drawing a paragraph");
        out.width = x - out.x;
        advance(leading);
      }
    }
    return placed;
  }

  void gap(double height) {
    if (page_ == nullptr || at_top_) return;
    cursor_ = std::max(cursor_ - height, geometry_.column_bottom);
    at_top_ = false;
  }

  PlacedRow row(const TableLayout& table, const TableRow& content_row, double size,
                double leading) {
    std::vector<std::vector<CellLine>> cell_lines = lay_out_cells(table, content_row, size);
    const double height = row_height(content_row, cell_lines, leading);
    make_room(height);
    const double top = cursor_;
    const double bottom = top - height;
    PlacedRow placed{pages_.size() - 1, top, bottom, {}};
    placed.cells.reserve(content_row.cells.size());
    double total_width = 0;
    for (double w : table.widths) total_width += w;

    if (content_row.background) {
      set_fill(*content_row.background);
      HPDF_Page_Rectangle(page_, static_cast<HPDF_REAL>(table.left), static_cast<HPDF_REAL>(bottom),
                          static_cast<HPDF_REAL>(total_width), static_cast<HPDF_REAL>(height));
      HPDF_Page_Fill(page_);
    }

    HPDF_Page_BeginText(page_);
    set_fill(content_row.text_color);
    double cell_left = table.left;
    for (std::size_t c = 0; c < content_row.cells.size() && c < table.widths.size(); ++c) {
      const TableCell& cell = content_row.cells[c];
      const double cell_right = cell_left + table.widths[c];
      std::vector<CellLine>& lines = cell_lines[c];
      std::vector<PlacedLine>& placed_cell = placed.cells.emplace_back();
      placed_cell.reserve(lines.size());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const double lines_below = static_cast<double>(lines.size() - 1 - i);
        const double baseline =
            bottom + content_row.pad_bottom + lines_below * leading + kBaselineRaise * leading;
        const double w = lines[i].width;
        const double pad = table.cell_pad_x;
        double x = cell_left + pad;
        if (cell.align == Align::kRight) {
          x = cell_right - pad - w;
        } else if (cell.align == Align::kCenter) {
          x = cell_left + pad + (cell_right - cell_left - 2 * pad - w) / 2;
        }
        CellLine& line = lines[i];
        set_font(line.first.font, size);
        HPDF_Page_TextOut(page_, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(baseline),
                          line.first.bytes.c_str());
        if (line.rest.empty()) {
          placed_cell.push_back(
              PlacedLine{placed.page, x, baseline, w, std::move(line.first.bytes)});
          continue;
        }
        const double left = x;
        std::string text = line.first.bytes;
        x += width(line.first.font, line.first.bytes, size);
        for (const Run& run : line.rest) {
          set_font(run.font, size);
          HPDF_Page_TextOut(page_, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(baseline),
                            run.bytes.c_str());
          x += width(run.font, run.bytes, size);
          text += run.bytes;
        }
        placed_cell.push_back(PlacedLine{placed.page, left, baseline, w, std::move(text)});
      }
      cell_left = cell_right;
    }
    HPDF_Page_EndText(page_);

    if (table.grid) {
      if (!grid_pen_) {
        HPDF_Page_SetLineWidth(page_, 1);
        HPDF_Page_SetRGBStroke(page_, kBlack.r, kBlack.g, kBlack.b);
        grid_pen_ = true;
      }
      cell_left = table.left;
      for (double w : table.widths) {
        HPDF_Page_Rectangle(page_, static_cast<HPDF_REAL>(cell_left),
                            static_cast<HPDF_REAL>(bottom), static_cast<HPDF_REAL>(w),
                            static_cast<HPDF_REAL>(height));
        cell_left += w;
      }
      HPDF_Page_Stroke(page_);
    }
    check("drawing a table row");
    advance(height);
    return placed;
  }

  double row_height(const TableLayout& table, const TableRow& content_row, double size,
                    double leading) {
    return row_height(content_row, lay_out_cells(table, content_row, size), leading);
  }

  std::vector<PlacedLine> page_footers(
      const std::function<std::string(std::size_t, std::size_t)>& footer) {
    std::vector<PlacedLine> placed;
    const std::size_t count = pages_.size() - first_page_;
    if (count < 2) return placed;
    const double size = geometry_.footer_size;
    for (std::size_t k = 0; k < count; ++k) {
      const std::vector<Run> runs = encode(footer(k + 1, count), Face::kRegular);
      const double w = width(runs, size);
      double x = geometry_.column_left + (geometry_.column_width() - w) / 2;
      PlacedLine& out =
          placed.emplace_back(PlacedLine{first_page_ + k, x, geometry_.footer_baseline, w, {}});
      HPDF_Page page = pages_[first_page_ + k];
      HPDF_Page_BeginText(page);
      HPDF_Page_SetRGBFill(page, kBlack.r, kBlack.g, kBlack.b);
      for (const Run& run : runs) {
        HPDF_Page_SetFontAndSize(page, run.font, static_cast<HPDF_REAL>(size));
        HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(x),
                          static_cast<HPDF_REAL>(geometry_.footer_baseline), run.bytes.c_str());
        x += width(run.font, run.bytes, size);
        out.text += run.bytes;
      }
      HPDF_Page_EndText(page);
      check("drawing a page footer");
    }
    // The footer changed the last page's font and size.
    font_ = nullptr;
    fill_.reset();
    return placed;
  }

  void keep_together(double height) { make_room(height); }

  PlacedSpace space(double height) {
    make_room(height);
    const PlacedSpace placed{pages_.size() - 1, cursor_, cursor_ - height};
    advance(height);
    return placed;
  }

  void fill_boxes(const std::vector<Box>& boxes, const Rgb& color) {
    if (page_ == nullptr) new_page();
    if (boxes.empty()) return;
    set_fill(color);
    for (const Box& box : boxes) {
      HPDF_Page_Rectangle(page_, static_cast<HPDF_REAL>(box.x), static_cast<HPDF_REAL>(box.y),
                          static_cast<HPDF_REAL>(box.width), static_cast<HPDF_REAL>(box.height));
    }
    HPDF_Page_Fill(page_);
    check("drawing filled boxes");
  }

  std::string save() {
    if (page_ == nullptr) new_page();
    if (embedded_) embedded_->mark_composite_parts();
    return doc_.save();
  }

 private:
  void check(std::string_view step) const { doc_.check(step); }

  HPDF_Font font_of(Face face) const { return face == Face::kBold ? bold_ : regular_; }

  void new_page() {
    page_ = doc_.add_page(geometry_.page_width, geometry_.page_height);
    pages_.push_back(page_);
    fill_.reset();
    font_ = nullptr;
    grid_pen_ = false;
    cursor_ = geometry_.column_top;
    at_top_ = true;
  }

  // Starts a new page unless `height` fits between the cursor and the bottom
  // of the column. Content taller than a whole column is set at the top of a
  // page and runs past its bottom.
  void make_room(double height) {
    if (page_ == nullptr || (!at_top_ && cursor_ - height < geometry_.column_bottom - kEpsilon)) {
      new_page();
    }
  }

  // The fill colour and the font are set only when they change on the page:
  // libharu writes every call into the page, and both last until changed
  // (text objects included), so a table row repeats neither.
  void set_fill(const Rgb& color) {
    if (fill_ && fill_->r == color.r && fill_->g == color.g && fill_->b == color.b) return;
    HPDF_Page_SetRGBFill(page_, color.r, color.g, color.b);
    fill_ = color;
  }

  void set_font(HPDF_Font font, double size) {
    if (font == font_ && size == font_size_) return;
    HPDF_Page_SetFontAndSize(page_, font, static_cast<HPDF_REAL>(size));
    font_ = font;
    font_size_ = size;
  }

  void advance(double height) {
    cursor_ -= height;
    at_top_ = false;
  }

  // `utf8` as runs of encoded text in `face`: one run in the standard fonts,
  // one per font its characters are drawn in in the embedded set.
  std::vector<Run> encode(std::string_view utf8, Face face) {
    std::vector<Run> runs;
    if (embedded_active_) {
      for (EncodedPiece& piece : unicode_->encode(utf8, face)) {
        runs.push_back(Run{embedded_->font(piece.font), std::move(piece.utf8)});
      }
      return runs;
    }
    std::string bytes = encoder_.encode(utf8);
    if (!bytes.empty()) runs.push_back(Run{font_of(face), std::move(bytes)});
    return runs;
  }

  // The end of the character starting at `i` in encoded text.
  std::size_t character_end(const std::string& bytes, std::size_t i) const {
    return embedded_active_ ? next_character(bytes, i) : i + 1;
  }

  // Each cell's lines, encoded: its text's own lines, and for a wrapping cell
  // each line wider than the cell wrapped to the cell's width less its padding.
  // A line that fits is kept exactly as it is.
  std::vector<std::vector<CellLine>> lay_out_cells(const TableLayout& table,
                                                   const TableRow& content_row, double size) {
    std::vector<std::vector<CellLine>> cell_lines;
    cell_lines.reserve(content_row.cells.size());
    for (std::size_t c = 0; c < content_row.cells.size(); ++c) {
      const TableCell& cell = content_row.cells[c];
      const bool wraps = cell.wrap && c < table.widths.size();
      const double inner = wraps ? table.widths[c] - 2 * table.cell_pad_x : 0;
      std::vector<CellLine> lines;
      for (std::string_view line : split_lines(cell.text)) {
        if (embedded_active_) {
          lines.push_back(cell_line(encode(line, cell.face), size));
        } else {
          const HPDF_Font font = font_of(cell.face);
          lines.push_back(CellLine{Run{font, encoder_.encode(line)}, {}, 0});
          lines.back().width = width(font, lines.back().first.bytes, size);
        }
        if (!wraps || lines.back().width <= inner + kEpsilon) continue;
        CellLine encoded = std::move(lines.back());
        lines.pop_back();
        std::vector<Run> runs{std::move(encoded.first)};
        for (Run& run : encoded.rest) runs.push_back(std::move(run));
        for (std::vector<Run>& part : wrap(runs, size, inner)) {
          lines.push_back(cell_line(std::move(part), size));
        }
      }
      cell_lines.push_back(std::move(lines));
    }
    return cell_lines;
  }

  static double row_height(const TableRow& content_row,
                           const std::vector<std::vector<CellLine>>& cell_lines, double leading) {
    std::size_t line_count = 1;
    for (const std::vector<CellLine>& lines : cell_lines) {
      line_count = std::max(line_count, lines.size());
    }
    return content_row.pad_top + static_cast<double>(line_count) * leading + content_row.pad_bottom;
  }

  static CellLine cell_line(std::vector<Run> runs, double size) {
    CellLine line{{}, {}, width(runs, size)};
    if (runs.empty()) return line;
    line.first = std::move(runs.front());
    line.rest.assign(std::make_move_iterator(runs.begin() + 1),
                     std::make_move_iterator(runs.end()));
    return line;
  }

  static double width(const std::vector<Run>& runs, double size) {
    double total = 0;
    for (const Run& run : runs) total += width(run.font, run.bytes, size);
    return total;
  }

  static double width(HPDF_Font font, const std::string& bytes, double size) {
    if (bytes.empty()) return 0;
    const HPDF_TextWidth tw =
        HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE*>(bytes.data()),
                            static_cast<HPDF_UINT>(bytes.size()));
    return static_cast<double>(tw.width) * size / 1000.0;
  }

  // The lines that `spans` hold between line breaks, encoded.
  std::vector<std::vector<Run>> hard_lines(const std::vector<Span>& spans) {
    std::vector<std::vector<Run>> lines(1);
    for (const Span& span : spans) {
      const std::vector<std::string_view> parts = split_lines(span.text);
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) lines.emplace_back();
        for (Run& run : encode(parts[i], span.face)) lines.back().push_back(std::move(run));
      }
    }
    return lines;
  }

  // Greedy line filling. Words are the stretches between spaces (a word may
  // change font midway); the spaces at a soft break are dropped.
  std::vector<std::vector<Run>> wrap(const std::vector<Run>& line, double size,
                                     double max_width) const {
    struct Piece {
      HPDF_Font font;
      std::string bytes;
    };
    // Alternating space groups and words, each a list of single-font pieces.
    struct Token {
      bool space;
      std::vector<Piece> pieces;
    };
    std::vector<Token> tokens;
    for (const Run& run : line) {
      std::size_t i = 0;
      while (i < run.bytes.size()) {
        const bool space = run.bytes[i] == ' ';
        std::size_t j = i;
        while (j < run.bytes.size() && (run.bytes[j] == ' ') == space) ++j;
        Piece piece{run.font, run.bytes.substr(i, j - i)};
        if (!tokens.empty() && tokens.back().space == space) {
          tokens.back().pieces.push_back(std::move(piece));
        } else {
          tokens.push_back(Token{space, {std::move(piece)}});
        }
        i = j;
      }
    }

    auto token_width = [size](const Token& token) {
      double w = 0;
      for (const Piece& p : token.pieces) w += width(p.font, p.bytes, size);
      return w;
    };
    std::vector<std::vector<Run>> out(1);
    double used = 0;
    auto append = [&out](const Piece& piece) {
      std::vector<Run>& current = out.back();
      if (!current.empty() && current.back().font == piece.font) {
        current.back().bytes += piece.bytes;
      } else {
        current.push_back(Run{piece.font, piece.bytes});
      }
    };

    for (std::size_t t = 0; t < tokens.size(); ++t) {
      const Token& token = tokens[t];
      if (token.space) {
        // Spaces are kept only when the following word fits after them.
        const bool starts_line = t == 0;
        if (starts_line) {
          for (const Piece& p : token.pieces) append(p);
          used += token_width(token);
          continue;
        }
        if (t + 1 >= tokens.size()) break;  // trailing spaces: invisible
        const double word_width = token_width(tokens[t + 1]);
        const double space_width = token_width(token);
        if (used + space_width + word_width <= max_width + kEpsilon) {
          for (const Piece& p : token.pieces) append(p);
          used += space_width;
        } else {
          out.emplace_back();
          used = 0;
        }
        continue;
      }
      const double word_width = token_width(token);
      if (used + word_width <= max_width + kEpsilon) {
        for (const Piece& p : token.pieces) append(p);
        used += word_width;
        continue;
      }
      // Wider than what is left: the word is broken between characters.
      for (const Piece& p : token.pieces) {
        for (std::size_t i = 0; i < p.bytes.size();) {
          const std::size_t end = character_end(p.bytes, i);
          std::string one = p.bytes.substr(i, end - i);
          const double w = width(p.font, one, size);
          if (used > 0 && used + w > max_width + kEpsilon) {
            out.emplace_back();
            used = 0;
          }
          append(Piece{p.font, std::move(one)});
          used += w;
          i = end;
        }
      }
    }
    return out;
  }

  PageGeometry geometry_;
  TrueTypeSource embedded_source_;
  HaruDocument doc_;
  HPDF_Font regular_ = nullptr;
  HPDF_Font bold_ = nullptr;
  bool embedded_active_ = false;
  HPDF_Page page_ = nullptr;
  // The current page's fill colour, font and size, and whether its pen is the
  // grid's (see set_fill).
  std::optional<Rgb> fill_;
  HPDF_Font font_ = nullptr;
  double font_size_ = 0;
  bool grid_pen_ = false;
  std::vector<HPDF_Page> pages_;
  std::size_t first_page_ = 0;  // the current section's first page
  double cursor_ = 0;
  bool at_top_ = true;
  Windows1252Encoder encoder_;
  std::optional<EmbeddedFonts> embedded_;
  std::optional<UnicodeEncoder> unicode_;  // draws in embedded_
};

FlowDocument::FlowDocument(const PageGeometry& geometry, Fonts fonts, TrueTypeSource embedded)
    : impl_(std::make_unique<Impl>(geometry, fonts, std::move(embedded))) {}

FlowDocument::~FlowDocument() = default;
FlowDocument::FlowDocument(FlowDocument&&) noexcept = default;
FlowDocument& FlowDocument::operator=(FlowDocument&&) noexcept = default;

void FlowDocument::use_fonts(Fonts fonts) { impl_->use_fonts(fonts); }

void FlowDocument::start_section() { impl_->start_section(); }

std::vector<PlacedLine> FlowDocument::paragraph(const std::vector<Span>& spans, double size,
                                                double leading) {
  return impl_->paragraph(spans, size, leading);
}

void FlowDocument::gap(double height) { impl_->gap(height); }

PlacedRow FlowDocument::row(const TableLayout& table, const TableRow& content, double size,
                            double leading) {
  return impl_->row(table, content, size, leading);
}

double FlowDocument::row_height(const TableLayout& table, const TableRow& content, double size,
                                double leading) {
  return impl_->row_height(table, content, size, leading);
}

void FlowDocument::keep_together(double height) { impl_->keep_together(height); }

PlacedSpace FlowDocument::space(double height) { return impl_->space(height); }

void FlowDocument::fill_boxes(const std::vector<Box>& boxes, const Rgb& color) {
  impl_->fill_boxes(boxes, color);
}

std::vector<PlacedLine> FlowDocument::page_footers(
    const std::function<std::string(std::size_t page, std::size_t pages)>& footer) {
  return impl_->page_footers(footer);
}

std::size_t FlowDocument::page_count() const { return impl_->page_count(); }

std::vector<char32_t> FlowDocument::unprintable() const { return impl_->unprintable(); }

std::string FlowDocument::save() { return impl_->save(); }

}  // namespace gavel::pdf
