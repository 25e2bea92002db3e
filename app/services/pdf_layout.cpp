#include "app/services/pdf_layout.h"

#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_fontdef.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/platform/platform.h"
#include "app/services/true_type.h"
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

constexpr Rgb kBlack{0.0f, 0.0f, 0.0f};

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

// Reads a whole file, for the tables of a font given only as a file.
std::string read_font_file(const TrueTypeFont& font) {
  std::ifstream in(font.file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    throw PdfError("cannot read the font " + font.name + " from " +
                   platform::utf8_from_path(font.file));
  }
  return bytes;
}

bool is_hangul_syllable(UChar32 c) { return c >= 0xAC00 && c <= 0xD7A3; }

// The embedded font set of one document: the family's two faces, loaded
// when the set is first used, and its fallback fonts, each loaded when a
// character is first drawn in it. Converts UTF-8 text into runs of the
// UTF-8 that each font draws: control characters become "?" (a tab a
// space), as with the standard fonts; the text is composed (NFC); a
// character no font has becomes U+FFFD and is remembered, once, in the order
// first met.
class EmbeddedSet {
 public:
  // `check` throws when libharu reported an error during `step`.
  using Check = std::function<void(const std::string& step)>;

  EmbeddedSet(HPDF_Doc doc, const TrueTypeFamily& family, Check check)
      : doc_(doc), check_(std::move(check)) {
    UErrorCode status = U_ZERO_ERROR;
    nfc_ = unorm2_getNFCInstance(&status);
    nfd_ = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) {
      throw PdfError("cannot load the Unicode normalizer", u_errorName(status));
    }
    for (const TrueTypeFont& face : {family.regular, family.bold}) {
      Font& font = fonts_.emplace_back();
      font.face = face;
      load(font);
    }
    for (const FallbackFont& fallback : family.fallbacks) {
      Font& font = fonts_.emplace_back();
      font.face = TrueTypeFont{fallback.name, {}, fallback.bytes};
      font.file = fallback.file;
      font.first_for = fallback.first_for;
    }
  }

  HPDF_Font face_font(Face face) const { return fonts_[face_index(face)].font; }

  std::vector<Run> encode(std::string_view utf8, Face face) {
    if (utf8.empty()) return {};
    std::vector<UChar> utf16(utf8.size() + 1);
    std::int32_t utf16_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<std::int32_t>(utf16.size()), &utf16_length,
                         utf8.data(), static_cast<std::int32_t>(utf8.size()), u'?', nullptr,
                         &status);
    if (U_FAILURE(status)) {
      throw PdfError("cannot read text as UTF-8", u_errorName(status));
    }
    utf16.resize(static_cast<std::size_t>(utf16_length));
    for (UChar& c : utf16) {
      if (c == u'\t') {
        c = u' ';
      } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        c = u'?';
      }
    }
    const std::vector<UChar> text = normalize(nfc_, utf16);

    // Each letter with the marks that follow it, drawn in one font.
    pieces_.clear();
    const int primary = face_index(face);
    std::vector<UChar32> cluster;
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
      UChar32 c = 0;
      U16_NEXT(text.data(), i, length, c);
      if (!cluster.empty() && (U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) {
        draw_cluster(cluster, primary);
        cluster.clear();
      }
      cluster.push_back(c);
    }
    if (!cluster.empty()) draw_cluster(cluster, primary);

    std::vector<Run> runs;
    runs.reserve(pieces_.size());
    for (const Piece& piece : pieces_) {
      runs.push_back(Run{fonts_[static_cast<std::size_t>(piece.font)].font, to_utf8(piece.text)});
    }
    return runs;
  }

  const std::vector<char32_t>& unprintable() const { return unprintable_; }

  // Marks every part of every glyph used so far in each loaded font, so that
  // libharu's subset keeps whole glyphs (see true_type.h). Call just before
  // saving.
  void mark_composite_parts() {
    for (Font& font : fonts_) {
      if (font.def == nullptr) continue;
      auto* attr = static_cast<HPDF_TTFontDefAttr>(font.def->attr);
      if (attr == nullptr || attr->glyph_tbl.flgs == nullptr) continue;
      const true_type::FontTables& tables = tables_of(font);
      // Another file than the one libharu read: its glyph numbers mean
      // nothing here.
      if (tables.glyph_count() != attr->num_glyphs) continue;
      tables.add_all_parts(attr->glyph_tbl.flgs, attr->num_glyphs);
    }
  }

 private:
  struct Font {
    TrueTypeFont face;                            // name, and file or bytes
    std::function<std::filesystem::path()> file;  // a fallback's file, asked when first drawn
    std::vector<std::pair<char32_t, char32_t>> first_for;
    std::string read_bytes;                       // the file, when no bytes were given
    std::optional<true_type::FontTables> tables;  // read on first use
    std::vector<std::uint8_t> known;              // per BMP character: 0 not asked, 1 has, 2 lacks
    HPDF_FontDef def = nullptr;                   // set once loaded into the document
    HPDF_Font font = nullptr;
  };
  // A stretch of text in one font (an index into fonts_), in UTF-16.
  struct Piece {
    int font;
    std::vector<UChar> text;
  };

  static int face_index(Face face) { return face == Face::kBold ? 1 : 0; }

  void load(Font& font) {
    if (font.font != nullptr) return;
    if (font.face.file.empty() && font.file) font.face.file = font.file();
    const char* name =
        HPDF_LoadTTFontFromFile(doc_, platform::narrow_path(font.face.file).c_str(), HPDF_TRUE);
    check_("loading the font " + font.face.name);
    font.font = HPDF_GetFont(doc_, name, "UTF-8");
    check_("loading the font " + font.face.name);
    font.def = HPDF_GetFontDef(doc_, name);
    check_("loading the font " + font.face.name);
  }

  const true_type::FontTables& tables_of(Font& font) {
    if (!font.tables) {
      if (font.face.bytes.empty()) {
        if (font.face.file.empty() && font.file) font.face.file = font.file();
        font.read_bytes = read_font_file(font.face);
        font.face.bytes = font.read_bytes;
      }
      font.tables.emplace(font.face.bytes);
    }
    return *font.tables;
  }

  // Whether font `index` has a glyph for `c`. libharu's UTF-8 text reaches
  // the Basic Multilingual Plane only. Each answer is kept: looking a glyph
  // up searches the font's table.
  bool has(int index, UChar32 c) {
    if (c < 0 || c > 0xFFFF) return false;
    Font& font = fonts_[static_cast<std::size_t>(index)];
    if (font.known.empty()) font.known.resize(0x10000);
    std::uint8_t& known = font.known[static_cast<std::size_t>(c)];
    if (known == 0) {
      // A loaded font is asked as libharu reads it; the others from their tables.
      const bool found = font.def != nullptr
                             ? HPDF_TTFontDef_GetGlyphid(font.def, static_cast<HPDF_UINT16>(c)) != 0
                             : tables_of(font).glyph_of(static_cast<char32_t>(c)) != 0;
      known = found ? 1 : 2;
    }
    return known == 1;
  }

  bool has_all(int index, const std::vector<UChar32>& characters) {
    return std::all_of(characters.begin(), characters.end(),
                       [&](UChar32 c) { return has(index, c); });
  }

  // The fonts a character starting with `c` may be drawn in, in the order
  // they are tried: the face, the other face, then the fallbacks, those that
  // are first for `c` ahead of the others.
  std::vector<int> chain(UChar32 c, int primary) const {
    std::vector<int> order{primary, 1 - primary};
    std::vector<int> later;
    for (std::size_t i = 2; i < fonts_.size(); ++i) {
      const auto& ranges = fonts_[i].first_for;
      const bool first = std::any_of(ranges.begin(), ranges.end(), [c](const auto& range) {
        return static_cast<char32_t>(c) >= range.first && static_cast<char32_t>(c) <= range.second;
      });
      (first ? order : later).push_back(static_cast<int>(i));
    }
    order.insert(order.end(), later.begin(), later.end());
    return order;
  }

  // Draws a letter and its marks in the first font that has them all; else
  // their canonical decomposition (a letter and accents no font holds as
  // one), in the first font that has all of it; else the letter in the first
  // font that has it, and each mark it lacks as U+FFFD. A letter no font has
  // is drawn as U+FFFD. A Hangul syllable is never decomposed: its parts
  // would be drawn side by side, not joined.
  void draw_cluster(const std::vector<UChar32>& cluster, int primary) {
    const std::vector<int> fonts = chain(cluster.front(), primary);
    for (int font : fonts) {
      if (has_all(font, cluster)) return append(font, cluster);
    }
    if (!is_hangul_syllable(cluster.front())) {
      std::vector<UChar> units;
      for (UChar32 c : cluster) append_utf16(units, c);
      std::vector<UChar32> parts;
      const std::vector<UChar> decomposed = normalize(nfd_, units);
      const std::int32_t length = static_cast<std::int32_t>(decomposed.size());
      for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U16_NEXT(decomposed.data(), i, length, c);
        parts.push_back(c);
      }
      if (parts != cluster) {
        for (int font : fonts) {
          if (has_all(font, parts)) return append(font, parts);
        }
      }
    }
    int base_font = primary;
    const auto found = std::find_if(fonts.begin(), fonts.end(),
                                    [&](int font) { return has(font, cluster.front()); });
    if (found == fonts.end()) {
      unprintable(cluster.front());
      append(primary, {0xFFFD});
    } else {
      base_font = *found;
      append(base_font, {cluster.front()});
    }
    for (std::size_t i = 1; i < cluster.size(); ++i) {
      if (has(base_font, cluster[i])) {
        append(base_font, {cluster[i]});
      } else {
        unprintable(cluster[i]);
        append(primary, {0xFFFD});
      }
    }
  }

  void unprintable(UChar32 c) {
    if (std::find(unprintable_.begin(), unprintable_.end(), static_cast<char32_t>(c)) ==
        unprintable_.end()) {
      unprintable_.push_back(static_cast<char32_t>(c));
    }
  }

  void append(int index, const std::vector<UChar32>& characters) {
    load(fonts_[static_cast<std::size_t>(index)]);
    if (pieces_.empty() || pieces_.back().font != index) pieces_.push_back(Piece{index, {}});
    for (UChar32 c : characters) append_utf16(pieces_.back().text, c);
  }

  static void append_utf16(std::vector<UChar>& units, UChar32 c) {
    UChar pair[2];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(pair, n, c);
    units.insert(units.end(), pair, pair + n);
  }

  static std::vector<UChar> normalize(const UNormalizer2* form, const std::vector<UChar>& text) {
    std::vector<UChar> out(text.size() * 3 + 8);
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length =
        unorm2_normalize(form, text.data(), static_cast<std::int32_t>(text.size()), out.data(),
                         static_cast<std::int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length) + 1);
      status = U_ZERO_ERROR;
      length = unorm2_normalize(form, text.data(), static_cast<std::int32_t>(text.size()),
                                out.data(), static_cast<std::int32_t>(out.size()), &status);
    }
    if (U_FAILURE(status)) {
      throw PdfError("cannot normalize text", u_errorName(status));
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }

  static std::string to_utf8(const std::vector<UChar>& text) {
    std::string out(text.size() * 3 + 1, '\0');
    std::int32_t out_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, text.data(),
                static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
      throw PdfError("cannot write text as UTF-8", u_errorName(status));
    }
    out.resize(static_cast<std::size_t>(out_length));
    return out;
  }

  HPDF_Doc doc_;
  Check check_;
  const UNormalizer2* nfc_ = nullptr;
  const UNormalizer2* nfd_ = nullptr;
  std::vector<Font> fonts_;  // regular face, bold face, then the fallbacks
  std::vector<Piece> pieces_;
  std::vector<char32_t> unprintable_;
};

// The first error libharu reported for one document. libharu calls the
// handler from C code, so the handler only records; the drawing code checks
// the record and throws.
struct HaruError {
  HPDF_STATUS code = HPDF_OK;
  HPDF_STATUS detail = 0;
};

void HPDF_STDCALL record_haru_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
  auto* error = static_cast<HaruError*>(user_data);
  if (error->code == HPDF_OK) {
    error->code = error_no;
    error->detail = detail_no;
  }
}

struct DocFreer {
  void operator()(HPDF_Doc doc) const noexcept { HPDF_Free(doc); }
};
using DocPtr = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocFreer>;

const char* describe_haru_error(HPDF_STATUS code) {
  switch (code) {
    case HPDF_FAILD_TO_ALLOC_MEM:
      return "out of memory";
    case HPDF_FILE_IO_ERROR:
      return "file input/output failed";
    case HPDF_FILE_OPEN_ERROR:
      return "cannot open file";
    case HPDF_INVALID_FONT_NAME:
    case HPDF_PAGE_INVALID_FONT:
    case HPDF_PAGE_FONT_NOT_FOUND:
    case HPDF_INVALID_FONT:
      return "font not available";
    case HPDF_INVALID_ENCODING_NAME:
      return "encoding not available";
    case HPDF_INVALID_PARAMETER:
      return "invalid parameter";
    case HPDF_PAGE_INVALID_GMODE:
      return "drawing call in the wrong graphics mode";
    case HPDF_PAGE_OUT_OF_RANGE:
    case HPDF_REAL_OUT_OF_RANGE:
      return "value out of range (content too large for a page)";
    case HPDF_STRING_OUT_OF_RANGE:
      return "text too long";
    case HPDF_INVALID_DOCUMENT:
    case HPDF_INVALID_DOCUMENT_STATE:
      return "invalid document";
    case HPDF_ZLIB_ERROR:
      return "compression failed";
    default:
      return "PDF library error";
  }
}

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
// pointer to error_.
class FlowDocument::Impl {
 public:
  Impl(const PageGeometry& geometry, Fonts fonts, TrueTypeSource embedded)
      : geometry_(geometry), embedded_source_(std::move(embedded)) {
    doc_.reset(HPDF_New(record_haru_error, &error_));
    if (!doc_) throw PdfError("cannot create a PDF document: out of memory");
    use_fonts(fonts);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void use_fonts(Fonts fonts) {
    if (fonts == Fonts::kStandard) {
      if (standard_regular_ == nullptr) {
        standard_regular_ = HPDF_GetFont(doc_.get(), "Helvetica", "WinAnsiEncoding");
        check("loading the font Helvetica");
        standard_bold_ = HPDF_GetFont(doc_.get(), "Helvetica-Bold", "WinAnsiEncoding");
        check("loading the font Helvetica-Bold");
      }
      regular_ = standard_regular_;
      bold_ = standard_bold_;
      embedded_active_ = false;
      return;
    }
    if (!unicode_) {
      if (!embedded_source_) throw PdfError("no embedded font was given for this document");
      const TrueTypeFamily family = embedded_source_();
      HPDF_UseUTFEncodings(doc_.get());
      HPDF_SetCurrentEncoder(doc_.get(), "UTF-8");
      HPDF_SetCompressionMode(doc_.get(), HPDF_COMP_ALL);
      check("choosing the UTF-8 encoding");
      unicode_.emplace(doc_.get(), family, [this](const std::string& step) { check(step); });
    }
    regular_ = unicode_->face_font(Face::kRegular);
    bold_ = unicode_->face_font(Face::kBold);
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
    if (unicode_) unicode_->mark_composite_parts();
    HPDF_SaveToStream(doc_.get());
    check("saving the document");
    const HPDF_UINT32 size = HPDF_GetStreamSize(doc_.get());
    check("saving the document");
    std::string bytes(size, '\0');
    HPDF_UINT32 read = size;
    HPDF_ReadFromStream(doc_.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &read);
    // Reading the whole stream may report its end; only a short read matters.
    if (error_.code == HPDF_STREAM_EOF) error_ = HaruError{};
    check("saving the document");
    if (read != size) throw PdfError("cannot save the PDF document: short read");
    return bytes;
  }

 private:
  void check(std::string_view step) const {
    if (error_.code == HPDF_OK) return;
    char message[256];
    std::snprintf(message, sizeof message, "libharu 0x%04X, detail %u",
                  static_cast<unsigned>(error_.code), static_cast<unsigned>(error_.detail));
    throw PdfError("PDF error while " + std::string(step) + ": " + describe_haru_error(error_.code),
                   message);
  }

  HPDF_Font font_of(Face face) const { return face == Face::kBold ? bold_ : regular_; }

  void new_page() {
    page_ = HPDF_AddPage(doc_.get());
    check("adding a page");
    pages_.push_back(page_);
    HPDF_Page_SetHeight(page_, static_cast<HPDF_REAL>(geometry_.page_height));
    HPDF_Page_SetWidth(page_, static_cast<HPDF_REAL>(geometry_.page_width));
    check("setting the page size");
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
    if (embedded_active_) return unicode_->encode(utf8, face);
    std::vector<Run> runs;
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
          lines.push_back(cell_line(unicode_->encode(line, cell.face), size));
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
  HaruError error_;
  DocPtr doc_;
  HPDF_Font regular_ = nullptr;
  HPDF_Font bold_ = nullptr;
  HPDF_Font standard_regular_ = nullptr;
  HPDF_Font standard_bold_ = nullptr;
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
  std::optional<EmbeddedSet> unicode_;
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
