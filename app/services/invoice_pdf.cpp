// Invoice PDF: lays out and writes one bidder's invoice.
//
// The layout is a single flowing column. A cursor walks down the column; each
// paragraph line and each table row asks for its height first and moves to the
// top of a new page when it does not fit above the column's bottom edge. Gaps
// are dropped at the top of a page. A description wider than its column wraps
// within the column and its row grows; text that fits is drawn on one line, as
// it always was. An invoice of more than one page gets a footer on each page.
//
// Fonts: when every character of an invoice is one Windows-1252 holds, the text
// is set in the standard Helvetica fonts (not embedded) and converted to
// Windows-1252 bytes. Otherwise the whole invoice is set in DejaVu Sans, which
// is compiled into the program and embedded (subset) in the document, with the
// text as UTF-8 in canonical decomposition (NFD): libharu's subsetting loses
// the accents of precomposed letters such as "ễ", while a base letter followed
// by combining marks comes out right. A character the font lacks is drawn as
// U+FFFD and reported to the caller.
//
// libharu reports errors through a callback. Each document gets its own error
// record as the callback's context; the drawing code checks it after every
// step and turns the first error into an InvoiceError.
//
// generate_invoice_pdf asks the billing unit for a bidder's lines and names
// the file; everything else happens in write_invoice_pdf.

#include "app/services/invoice_pdf.h"

#include <fcntl.h>
#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_fontdef.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/platform/platform.h"
#include "app/support/atomic_file.h"
#include "app/support/clock.h"
#include "app/support/utf8.h"
#include "app/support/disk_full.h"

namespace gavel {

// DejaVu Sans and DejaVu Sans Bold, generated into fonts.cpp at build time.
extern const std::string_view kFontRegular;
extern const std::string_view kFontBold;

namespace {

// ---------------------------------------------------------------------------
// Geometry, in points. The page is US Letter portrait; the text column lies
// 1 in + 6 pt inside every page edge.

constexpr double kColumnLeft = 78.0;
constexpr double kColumnRight = 612.0 - 78.0;  // 534
constexpr double kColumnTop = 792.0 - 78.0;    // 714
constexpr double kColumnBottom = 78.0;
constexpr double kColumnWidth = kColumnRight - kColumnLeft;  // 456

constexpr double kInch = 72.0;

// The footer of a page of a multi-page invoice: centred on the column, its
// baseline halfway between the column's bottom and the page's bottom edge.
constexpr double kFooterBaseline = kColumnBottom / 2;
constexpr double kFooterSize = 8.0;

// The baseline of a line sits this fraction of its leading above the line's
// bottom, which leaves room for Helvetica's descenders (0.207 em) at the
// sizes and leadings used here. Every piece of text follows this rule.
constexpr double kBaselineRaise = 0.2;

// Tolerance for comparisons of accumulated coordinates.
constexpr double kEpsilon = 1e-6;

struct Rgb {
  float r, g, b;
};

constexpr Rgb kBlack{0.0f, 0.0f, 0.0f};
constexpr Rgb kGrey{128 / 255.0f, 128 / 255.0f, 128 / 255.0f};        // #808080
constexpr Rgb kWhiteSmoke{245 / 255.0f, 245 / 255.0f, 245 / 255.0f};  // #F5F5F5
constexpr Rgb kBeige{245 / 255.0f, 245 / 255.0f, 220 / 255.0f};       // #F5F5DC

// ---------------------------------------------------------------------------
// UTF-8 to Windows-1252.

struct ConverterCloser {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};

// Converts UTF-8 text to the single-byte code page the standard fonts use.
// Invalid UTF-8, characters outside Windows-1252 and control characters all
// come out as "?", one per character, so nothing vanishes without a trace; a
// tab becomes a space. The result never holds a NUL byte or a line break:
// callers split lines before encoding.
class Win1252Encoder {
 public:
  Win1252Encoder() {
    UErrorCode status = U_ZERO_ERROR;
    converter_.reset(ucnv_open("windows-1252", &status));
    if (U_FAILURE(status) || !converter_) {
      throw InvoiceError("cannot open the windows-1252 converter", u_errorName(status));
    }
    status = U_ZERO_ERROR;
    ucnv_setSubstChars(converter_.get(), "?", 1, &status);
    if (U_FAILURE(status)) {
      throw InvoiceError("cannot set the converter's substitute", u_errorName(status));
    }
  }

  std::string encode(std::string_view utf8) {
    if (utf8.empty()) return {};
    // UTF-16 never needs more code units than UTF-8 has bytes.
    utf16_.resize(utf8.size() + 1);
    std::int32_t utf16_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16_.data(), static_cast<std::int32_t>(utf16_.size()), &utf16_length,
                         utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr,
                         &status);
    if (U_FAILURE(status)) {
      throw InvoiceError("cannot read text as UTF-8", u_errorName(status));
    }
    for (std::int32_t i = 0; i < utf16_length; ++i) {
      UChar& c = utf16_[static_cast<std::size_t>(i)];
      if (c == u'\t') {
        c = u' ';
      } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        c = u'?';
      }
    }
    // Each code point (a surrogate pair included) gives at most one byte.
    std::string bytes(static_cast<std::size_t>(utf16_length) + 1, '\0');
    status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(converter_.get());
    const std::int32_t length =
        ucnv_fromUChars(converter_.get(), bytes.data(), static_cast<std::int32_t>(bytes.size()),
                        utf16_.data(), utf16_length, &status);
    if (U_FAILURE(status)) {
      throw InvoiceError("cannot convert text to windows-1252", u_errorName(status));
    }
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
  }

 private:
  std::unique_ptr<UConverter, ConverterCloser> converter_;
  std::vector<UChar> utf16_;
};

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

// Whether the standard fonts can draw every character of `utf8` through
// Windows-1252. Control characters and invalid bytes do not count: either
// font draws them as "?".
bool fits_windows_1252(std::string_view utf8) {
  // Code points below 0x80 and from 0xA0 to 0xFF are the code page's own
  // bytes; the typographic extras in 0x80-0x9F are read from ICU's table.
  static const std::vector<UChar32> kExtras = [] {
    std::vector<UChar32> extras;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("windows-1252", &status));
    if (U_FAILURE(status) || !converter) {
      throw InvoiceError("cannot open the windows-1252 converter", u_errorName(status));
    }
    for (int b = 0x80; b <= 0x9F; ++b) {
      const char byte = static_cast<char>(b);
      UChar out[4];
      status = U_ZERO_ERROR;
      ucnv_resetToUnicode(converter.get());
      const std::int32_t n = ucnv_toUChars(converter.get(), out, 4, &byte, 1, &status);
      if (U_SUCCESS(status) && n == 1 && (out[0] < 0x80 || out[0] > 0x9F) && out[0] != 0xFFFD &&
          out[0] != 0x1A) {
        extras.push_back(out[0]);
      }
    }
    return extras;
  }();
  for (std::size_t i = 0; i < utf8.size();) {
    const UChar32 c = next_code_point(utf8, i);
    if (c <= 0xFF) continue;  // invalid (negative), ASCII, controls, Latin-1
    if (std::find(kExtras.begin(), kExtras.end(), c) == kExtras.end()) return false;
  }
  return true;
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

// Converts UTF-8 text to the UTF-8 that the embedded font draws: control
// characters become "?" (a tab a space), as with the standard fonts; the text
// is decomposed (NFD); a character neither font has becomes U+FFFD and is
// remembered, once, in the order first met.
class UnicodeEncoder {
 public:
  UnicodeEncoder(HPDF_FontDef regular, HPDF_FontDef bold) : fonts_{regular, bold} {
    UErrorCode status = U_ZERO_ERROR;
    nfd_ = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) {
      throw InvoiceError("cannot load the Unicode normalizer", u_errorName(status));
    }
  }

  std::string encode(std::string_view utf8) {
    if (utf8.empty()) return {};
    std::vector<UChar> utf16(utf8.size() + 1);
    std::int32_t utf16_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<std::int32_t>(utf16.size()), &utf16_length,
                         utf8.data(), static_cast<std::int32_t>(utf8.size()), u'?', nullptr,
                         &status);
    if (U_FAILURE(status)) {
      throw InvoiceError("cannot read text as UTF-8", u_errorName(status));
    }
    for (std::int32_t i = 0; i < utf16_length; ++i) {
      UChar& c = utf16[static_cast<std::size_t>(i)];
      if (c == u'\t') {
        c = u' ';
      } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        c = u'?';
      }
    }

    std::vector<UChar> decomposed(static_cast<std::size_t>(utf16_length) * 3 + 8);
    status = U_ZERO_ERROR;
    std::int32_t decomposed_length =
        unorm2_normalize(nfd_, utf16.data(), utf16_length, decomposed.data(),
                         static_cast<std::int32_t>(decomposed.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      decomposed.resize(static_cast<std::size_t>(decomposed_length) + 1);
      status = U_ZERO_ERROR;
      decomposed_length =
          unorm2_normalize(nfd_, utf16.data(), utf16_length, decomposed.data(),
                           static_cast<std::int32_t>(decomposed.size()), &status);
    }
    if (U_FAILURE(status)) {
      throw InvoiceError("cannot normalize text", u_errorName(status));
    }

    std::vector<UChar> drawn;
    drawn.reserve(static_cast<std::size_t>(decomposed_length));
    for (std::int32_t i = 0; i < decomposed_length;) {
      UChar32 c = 0;
      U16_NEXT(decomposed.data(), i, decomposed_length, c);
      if (!printable(c)) {
        // The original character, as typed, for the report.
        if (std::find(unprintable_.begin(), unprintable_.end(), c) == unprintable_.end()) {
          unprintable_.push_back(static_cast<char32_t>(c));
        }
        c = 0xFFFD;
      }
      UChar units[2];
      std::int32_t n = 0;
      U16_APPEND_UNSAFE(units, n, c);
      drawn.insert(drawn.end(), units, units + n);
    }

    std::string out(drawn.size() * 3 + 1, '\0');
    std::int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, drawn.data(),
                static_cast<std::int32_t>(drawn.size()), &status);
    if (U_FAILURE(status)) {
      throw InvoiceError("cannot write text as UTF-8", u_errorName(status));
    }
    out.resize(static_cast<std::size_t>(out_length));
    return out;
  }

  const std::vector<char32_t>& unprintable() const { return unprintable_; }

 private:
  // libharu's UTF-8 text reaches the Basic Multilingual Plane only. Looking a
  // glyph up searches the font's table, so each answer is kept.
  bool printable(UChar32 c) {
    if (c > 0xFFFF) return false;
    std::uint8_t& known = printable_[static_cast<std::size_t>(c)];
    if (known == 0) {
      bool found = true;
      for (HPDF_FontDef font : fonts_) {
        found = found && HPDF_TTFontDef_GetGlyphid(font, static_cast<HPDF_UINT16>(c)) != 0;
      }
      known = found ? 1 : 2;
    }
    return known == 1;
  }

  HPDF_FontDef fonts_[2];
  std::vector<std::uint8_t> printable_ = std::vector<std::uint8_t>(0x10000);  // 0: not asked
  const UNormalizer2* nfd_ = nullptr;
  std::vector<char32_t> unprintable_;
};

// ---------------------------------------------------------------------------
// The compiled-in fonts as files, which is how libharu reads a TrueType font.

std::string random_suffix();

// Writes the fonts once per process into a private folder under the system's
// temporary folder, and again if that folder has gone (a cleaner may empty the
// temporary folder while the program runs through a long evening). The folder
// is removed when the program ends normally.
class FontFiles {
 public:
  static FontFiles& instance() {
    static FontFiles files;
    return files;
  }
  FontFiles(const FontFiles&) = delete;
  FontFiles& operator=(const FontFiles&) = delete;
  ~FontFiles() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // The paths of the regular and the bold font.
  std::pair<std::filesystem::path, std::filesystem::path> paths() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (folder_.empty() || !complete()) write();
    return {regular(), bold()};
  }

 private:
  FontFiles() = default;

  std::filesystem::path regular() const { return folder_ / "DejaVuSans.ttf"; }
  std::filesystem::path bold() const { return folder_ / "DejaVuSans-Bold.ttf"; }

  bool complete() const {
    std::error_code error;
    return std::filesystem::file_size(regular(), error) == kFontRegular.size() && !error &&
           std::filesystem::file_size(bold(), error) == kFontBold.size() && !error;
  }

  void write() {
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    folder_.clear();
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) throw InvoiceError("cannot find a temporary folder for the invoice font: " + error.message());
    for (int attempt = 0; attempt < 8 && folder_.empty(); ++attempt) {
      const std::filesystem::path candidate = base / ("gavel-fonts-" + random_suffix());
      // create_directory answers false when the name exists: the folder is ours alone.
      if (std::filesystem::create_directory(candidate, error)) folder_ = candidate;
      if (error) {
        throw InvoiceError("cannot create a folder for the invoice font in " +
                                 base.string() + ": " + error.message());
      }
    }
    if (folder_.empty()) throw InvoiceError("cannot create a folder for the invoice font: no free name");
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    write_file(regular(), kFontRegular);
    write_file(bold(), kFontBold);
  }

  static void write_file(const std::filesystem::path& path, std::string_view bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      const int saved = errno;
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      if (is_disk_full_errno(saved)) {
        throw InvoiceError(std::string("The disk is full: the invoice") + kDiskFullAdvice);
      }
      throw InvoiceError("cannot write the invoice font " +
                               platform::utf8_from_path(path) + ": " +
                               (saved != 0 ? std::strerror(saved) : "write failed"));
    }
  }

  std::mutex mutex_;
  std::filesystem::path folder_;
};

// ---------------------------------------------------------------------------
// libharu document with its error record.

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

enum class Align { kLeft, kCenter, kRight };

// One piece of text in one font, already encoded.
struct Run {
  HPDF_Font font;
  std::string bytes;
};

// A piece of paragraph text in one font, as UTF-8 that may hold line breaks.
struct Span {
  HPDF_Font font;
  std::string_view text;
};

struct TableCell {
  std::string_view text;  // UTF-8; line breaks start new lines in the cell
  HPDF_Font font;
  Align align;
  bool wrap = false;  // a line wider than the cell wraps within it
};

// One line of a table cell, encoded, and its width in points.
struct CellLine {
  std::string bytes;
  double width;
};

struct TableRow {
  std::vector<TableCell> cells;
  double pad_top;
  double pad_bottom;
  Rgb text_color;
  const Rgb* background;  // none: transparent
};

struct TableLayout {
  double left;
  std::vector<double> widths;
  bool grid;
};

// Draws the flowing content onto pages of one document. One instance per
// document; not copyable or movable (libharu holds a pointer to error_).
class InvoiceDrawing {
 public:
  // `unicode`: set the text in the embedded font rather than the standard ones.
  explicit InvoiceDrawing(bool unicode) {
    doc_.reset(HPDF_New(record_haru_error, &error_));
    if (!doc_) throw InvoiceError("cannot create a PDF document: out of memory");
    use_fonts(unicode);
  }

  // Chooses the fonts of what is drawn next: the standard ones, or the
  // embedded Unicode font. Each set is loaded once per document, so a
  // document of several invoices sets each one as it would be set alone.
  void use_fonts(bool unicode) {
    unicode_active_ = unicode;
    if (!unicode) {
      if (standard_regular_ == nullptr) {
        standard_regular_ = HPDF_GetFont(doc_.get(), "Helvetica", "WinAnsiEncoding");
        check("loading the font Helvetica");
        standard_bold_ = HPDF_GetFont(doc_.get(), "Helvetica-Bold", "WinAnsiEncoding");
        check("loading the font Helvetica-Bold");
      }
      regular_ = standard_regular_;
      bold_ = standard_bold_;
      return;
    }
    if (!unicode_) {
      const auto [regular_path, bold_path] = FontFiles::instance().paths();
      HPDF_UseUTFEncodings(doc_.get());
      HPDF_SetCurrentEncoder(doc_.get(), "UTF-8");
      HPDF_SetCompressionMode(doc_.get(), HPDF_COMP_ALL);
      check("choosing the UTF-8 encoding");
      const char* regular_name =
          HPDF_LoadTTFontFromFile(doc_.get(), regular_path.string().c_str(), HPDF_TRUE);
      check("loading the font DejaVu Sans");
      const char* bold_name =
          HPDF_LoadTTFontFromFile(doc_.get(), bold_path.string().c_str(), HPDF_TRUE);
      check("loading the font DejaVu Sans Bold");
      unicode_regular_ = HPDF_GetFont(doc_.get(), regular_name, "UTF-8");
      unicode_bold_ = HPDF_GetFont(doc_.get(), bold_name, "UTF-8");
      check("loading the font DejaVu Sans");
      unicode_.emplace(HPDF_GetFontDef(doc_.get(), regular_name),
                       HPDF_GetFontDef(doc_.get(), bold_name));
    }
    regular_ = unicode_regular_;
    bold_ = unicode_bold_;
  }

  // Starts the next invoice of the document: its content begins on a new
  // page, and page_footers() counts its pages only.
  void next_invoice() {
    page_ = nullptr;
    first_page_ = pages_.size();
  }

  InvoiceDrawing(const InvoiceDrawing&) = delete;
  InvoiceDrawing& operator=(const InvoiceDrawing&) = delete;

  HPDF_Font regular() const { return regular_; }
  HPDF_Font bold() const { return bold_; }

  // The characters that were drawn as U+FFFD because no font has them.
  std::vector<char32_t> unprintable() const {
    return unicode_ ? unicode_->unprintable() : std::vector<char32_t>{};
  }

  // Sets `spans` as one left-aligned paragraph in `size` pt on lines of
  // `leading` pt, wrapped at spaces to the column width. A word wider than the
  // column is broken between characters.
  void paragraph(const std::vector<Span>& spans, double size, double leading) {
    for (const std::vector<Run>& hard_line : hard_lines(spans)) {
      for (const std::vector<Run>& line : wrap(hard_line, size, kColumnWidth)) {
        make_room(leading);
        const double baseline = cursor_ - leading + kBaselineRaise * leading;
        double x = kColumnLeft;
        HPDF_Page_BeginText(page_);
        HPDF_Page_SetRGBFill(page_, kBlack.r, kBlack.g, kBlack.b);
        for (const Run& run : line) {
          HPDF_Page_SetFontAndSize(page_, run.font, static_cast<HPDF_REAL>(size));
          HPDF_Page_TextOut(page_, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(baseline),
                            run.bytes.c_str());
          x += width(run.font, run.bytes, size);
        }
        HPDF_Page_EndText(page_);
        check("drawing a paragraph");
        advance(leading);
      }
    }
  }

  // Vertical space; dropped at the top of a page, and never carried over.
  void gap(double height) {
    if (page_ == nullptr || at_top_) return;
    cursor_ = std::max(cursor_ - height, kColumnBottom);
    at_top_ = false;
  }

  // One table row. Each cell's text lines are set at the bottom of the cell;
  // the row is as tall as its tallest cell. A row that does not fit moves to
  // the next page as a whole.
  void row(const TableLayout& table, const TableRow& content_row, double size, double leading) {
    const std::vector<std::vector<CellLine>> cell_lines = lay_out_cells(table, content_row, size);
    const double height = row_height(content_row, cell_lines, leading);
    make_room(height);
    const double top = cursor_;
    const double bottom = top - height;
    double total_width = 0;
    for (double w : table.widths) total_width += w;

    if (content_row.background != nullptr) {
      HPDF_Page_SetRGBFill(page_, content_row.background->r, content_row.background->g,
                           content_row.background->b);
      HPDF_Page_Rectangle(page_, static_cast<HPDF_REAL>(table.left), static_cast<HPDF_REAL>(bottom),
                          static_cast<HPDF_REAL>(total_width), static_cast<HPDF_REAL>(height));
      HPDF_Page_Fill(page_);
    }

    HPDF_Page_BeginText(page_);
    HPDF_Page_SetRGBFill(page_, content_row.text_color.r, content_row.text_color.g,
                         content_row.text_color.b);
    double cell_left = table.left;
    for (std::size_t c = 0; c < content_row.cells.size() && c < table.widths.size(); ++c) {
      const TableCell& cell = content_row.cells[c];
      const double cell_right = cell_left + table.widths[c];
      const std::vector<CellLine>& lines = cell_lines[c];
      HPDF_Page_SetFontAndSize(page_, cell.font, static_cast<HPDF_REAL>(size));
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].bytes.empty()) continue;
        const double lines_below = static_cast<double>(lines.size() - 1 - i);
        const double baseline =
            bottom + content_row.pad_bottom + lines_below * leading + kBaselineRaise * leading;
        const double w = lines[i].width;
        double x = cell_left + kCellPadX;
        if (cell.align == Align::kRight) {
          x = cell_right - kCellPadX - w;
        } else if (cell.align == Align::kCenter) {
          x = cell_left + kCellPadX + (cell_right - cell_left - 2 * kCellPadX - w) / 2;
        }
        HPDF_Page_TextOut(page_, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(baseline),
                          lines[i].bytes.c_str());
      }
      cell_left = cell_right;
    }
    HPDF_Page_EndText(page_);

    if (table.grid) {
      HPDF_Page_SetLineWidth(page_, 1);
      HPDF_Page_SetRGBStroke(page_, kBlack.r, kBlack.g, kBlack.b);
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
  }

  // The height of `content_row` in `table` in `size` pt on lines of `leading`
  // pt: its paddings and its tallest cell's lines.
  double row_height(const TableLayout& table, const TableRow& content_row, double size,
                    double leading) {
    return row_height(content_row, lay_out_cells(table, content_row, size), leading);
  }

  // Adds a footer "Paddle N — page k of n" to each page of the current
  // invoice, when it has more than one.
  void page_footers(std::string_view paddle) {
    const std::size_t count = pages_.size() - first_page_;
    if (count < 2) return;
    for (std::size_t k = 0; k < count; ++k) {
      const std::string text = encode("Paddle " + std::string(paddle) + " \u2014 page " +
                                      std::to_string(k + 1) + " of " + std::to_string(count));
      const double w = width(regular_, text, kFooterSize);
      HPDF_Page page = pages_[first_page_ + k];
      HPDF_Page_BeginText(page);
      HPDF_Page_SetRGBFill(page, kBlack.r, kBlack.g, kBlack.b);
      HPDF_Page_SetFontAndSize(page, regular_, static_cast<HPDF_REAL>(kFooterSize));
      HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(kColumnLeft + (kColumnWidth - w) / 2),
                        static_cast<HPDF_REAL>(kFooterBaseline), text.c_str());
      HPDF_Page_EndText(page);
      check("drawing a page footer");
    }
  }

  // Starts a new page unless `height` fits below the cursor, so that content
  // of that height that follows is set on one page.
  void keep_together(double height) { make_room(height); }

  // The finished document as bytes.
  std::string save() {
    if (page_ == nullptr) new_page();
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
    if (read != size) throw InvoiceError("cannot save the PDF document: short read");
    return bytes;
  }

 private:
  static constexpr double kCellPadX = 6.0;

  void check(const char* step) const {
    if (error_.code == HPDF_OK) return;
    char message[256];
    std::snprintf(message, sizeof message, "libharu 0x%04X, detail %u",
                  static_cast<unsigned>(error_.code), static_cast<unsigned>(error_.detail));
    throw InvoiceError(std::string("PDF error while ") + step + ": " +
                           describe_haru_error(error_.code),
                       message);
  }

  void new_page() {
    page_ = HPDF_AddPage(doc_.get());
    check("adding a page");
    pages_.push_back(page_);
    HPDF_Page_SetSize(page_, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
    check("setting the page size");
    cursor_ = kColumnTop;
    at_top_ = true;
  }

  // Starts a new page unless `height` fits between the cursor and the bottom
  // of the column. Content taller than a whole column is set at the top of a
  // page and runs past its bottom.
  void make_room(double height) {
    if (page_ == nullptr || (!at_top_ && cursor_ - height < kColumnBottom - kEpsilon)) {
      new_page();
    }
  }

  void advance(double height) {
    cursor_ -= height;
    at_top_ = false;
  }

  std::string encode(std::string_view utf8) {
    return unicode_active_ ? unicode_->encode(utf8) : encoder_.encode(utf8);
  }

  // The end of the character starting at `i` in encoded text.
  std::size_t character_end(const std::string& bytes, std::size_t i) const {
    return unicode_active_ ? next_character(bytes, i) : i + 1;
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
      const double inner = wraps ? table.widths[c] - 2 * kCellPadX : 0;
      std::vector<CellLine> lines;
      for (std::string_view line : split_lines(cell.text)) {
        std::string bytes = encode(line);
        const double line_width = width(cell.font, bytes, size);
        if (!wraps || line_width <= inner + kEpsilon) {
          lines.push_back(CellLine{std::move(bytes), line_width});
          continue;
        }
        for (const std::vector<Run>& part : wrap({Run{cell.font, std::move(bytes)}}, size, inner)) {
          std::string joined;
          for (const Run& run : part) joined += run.bytes;
          const double joined_width = width(cell.font, joined, size);
          lines.push_back(CellLine{std::move(joined), joined_width});
        }
      }
      cell_lines.push_back(std::move(lines));
    }
    return cell_lines;
  }

  static double row_height(const TableRow& content_row,
                           const std::vector<std::vector<CellLine>>& cell_lines,
                           double leading) {
    std::size_t line_count = 1;
    for (const std::vector<CellLine>& lines : cell_lines) {
      line_count = std::max(line_count, lines.size());
    }
    return content_row.pad_top + static_cast<double>(line_count) * leading +
           content_row.pad_bottom;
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
        std::string bytes = encode(parts[i]);
        if (!bytes.empty()) lines.back().push_back(Run{span.font, std::move(bytes)});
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

  HaruError error_;
  DocPtr doc_;
  HPDF_Font regular_ = nullptr;
  HPDF_Font bold_ = nullptr;
  HPDF_Font standard_regular_ = nullptr;
  HPDF_Font standard_bold_ = nullptr;
  HPDF_Font unicode_regular_ = nullptr;
  HPDF_Font unicode_bold_ = nullptr;
  bool unicode_active_ = false;
  HPDF_Page page_ = nullptr;
  std::vector<HPDF_Page> pages_;
  std::size_t first_page_ = 0;  // the current invoice's first page
  double cursor_ = kColumnTop;
  bool at_top_ = true;
  Win1252Encoder encoder_;
  std::optional<UnicodeEncoder> unicode_;
};

// ---------------------------------------------------------------------------
// Writing the file.

std::string random_suffix() {
  std::random_device device;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(device()),
                static_cast<unsigned>(device()));
  return text;
}

std::string errno_text(int error) { return std::strerror(error); }

// The message for a failed write of the invoice: a plain sentence when the
// disk is full, else `failure` and the system's text.
InvoiceError write_error(const std::string& failure, int error) {
  if (is_disk_full_errno(error)) {
    return InvoiceError(std::string("The disk is full: the invoice") + kDiskFullAdvice);
  }
  return InvoiceError(failure + errno_text(error));
}

// Writes `bytes` to `path` through a temporary file in the same folder, so
// `path` names either its old content or the whole new file.
void write_file_replacing(const std::filesystem::path& path, const std::string& bytes) {
  const std::string failure = "cannot write the invoice " + platform::utf8_from_path(path) + ": ";
  AtomicFile file(path);
  {
    errno = 0;
    std::ofstream out(file.temp_path(), std::ios::binary | std::ios::trunc);
    if (!out) throw write_error(failure, errno);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw write_error(failure, errno);
  }
  try {
    file.commit();
  } catch (const std::filesystem::filesystem_error& error) {
    if (is_disk_full(error.code())) throw write_error(failure, ENOSPC);
    throw InvoiceError(failure + error.code().message());
  }
}

// The statement of goods received: their fair market value and what was paid
// above it, naming the lots without a stated value.
std::string statement_text(const GoodsStatement& statement, std::string_view symbol) {
  std::string text = "Goods and services received: fair market value " +
                     statement.fair_market_value.amount_text(symbol) +
                     ". Amount paid above that value, " + statement.above_value.amount_text(symbol);
  if (statement.donations.is_zero()) {
    text += ", may be tax-deductible as a charitable contribution.";
  } else {
    text += ", and donations of " + statement.donations.amount_text(symbol) + ", " +
            statement.contribution.amount_text(symbol) +
            " in all, may be tax-deductible as a charitable contribution.";
  }
  const std::vector<std::int64_t>& unvalued = statement.unvalued_lots;
  if (unvalued.empty()) return text;
  text += unvalued.size() == 1 ? " Lot " : " Lots ";
  for (std::size_t i = 0; i < unvalued.size(); ++i) {
    if (i > 0) text += i + 1 == unvalued.size() ? " and " : ", ";
    text += std::to_string(unvalued[i]);
  }
  text += unvalued.size() == 1 ? " has no stated fair market value and is"
                               : " have no stated fair market value and are";
  text += " not included in these figures.";
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

// Whether every text of the invoice fits Windows-1252, so that the standard
// fonts can set it.
bool fits_standard_fonts(const InvoiceContent& content) {
  const Settings& settings = content.settings;
  const Bidder& bidder = content.bidder;
  bool all_windows_1252 = fits_windows_1252("Invoice for " + settings.organization_name) &&
                          fits_windows_1252(bidder.name) &&
                          fits_windows_1252(bidder.phone.value_or("")) &&
                          fits_windows_1252(content.date_text) &&
                          fits_windows_1252(settings.currency_symbol);
  for (const InvoiceLine& line : content.lines) {
    all_windows_1252 = all_windows_1252 && fits_windows_1252(line.description);
  }
  return all_windows_1252;
}

// Draws one invoice from the top of a new page, in the fonts it needs.
void draw_invoice(InvoiceDrawing& drawing, const InvoiceContent& content) {
  const Settings& settings = content.settings;
  const Bidder& bidder = content.bidder;

  // Amounts first: a value that cannot be rounded fails before any drawing.
  const InvoiceTotals totals_due = invoice_totals(content.lines, settings);
  const Money& subtotal = totals_due.subtotal;
  const bool taxed = totals_due.taxed;
  const Money& tax = totals_due.tax;
  const Money grand_total = total_due_of(totals_due, donations_total(content.donations));
  const std::string_view symbol = settings.currency_symbol;

  const std::string title = "Invoice for " + settings.organization_name;
  drawing.next_invoice();
  drawing.use_fonts(!fits_standard_fonts(content));
  const HPDF_Font regular = drawing.regular();
  const HPDF_Font bold = drawing.bold();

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
  const TableLayout items{kColumnLeft + (kColumnWidth - item_width) / 2, item_widths, true};
  drawing.row(items,
              TableRow{{TableCell{"Lot #", bold, Align::kCenter},
                        TableCell{"Description", bold, Align::kCenter},
                        TableCell{"Winning Bid", bold, Align::kCenter}},
                       3,
                       12,
                       kWhiteSmoke,
                       &kGrey},
              10, 12);
  for (const InvoiceLine& line : content.lines) {
    const std::string lot = std::to_string(line.lot_number);
    const std::string amount = line.amount.amount_text(symbol);
    drawing.row(items,
                TableRow{{TableCell{lot, regular, Align::kCenter},
                          TableCell{line.description, regular, Align::kCenter, true},
                          TableCell{amount, regular, Align::kRight}},
                         3,
                         3,
                         kBlack,
                         &kBeige},
                10, 12);
  }

  // 6. Gap, 7. totals, right edge on the column's right edge.
  drawing.gap(0.2 * kInch);
  const std::vector<double> total_widths{5.2 * kInch, 1.5 * kInch};
  const TableLayout totals{kColumnRight - (total_widths[0] + total_widths[1]), total_widths, false};
  // The totals are kept on one page: a subtotal on one page and the grand
  // total on the next would read as two different invoices.
  const std::string subtotal_text = subtotal.amount_text(symbol);
  const std::string tax_label = "Tax (" + settings.tax_rate_percent.fixed2() + "%):";
  const std::string tax_text = tax.amount_text(symbol);
  const std::string grand_total_text = grand_total.amount_text(symbol);
  auto total_row = [](std::string_view label, std::string_view amount, HPDF_Font font) {
    return TableRow{{TableCell{label, font, Align::kRight}, TableCell{amount, font, Align::kRight}},
                    3,
                    3,
                    kBlack,
                    nullptr};
  };
  std::vector<TableRow> total_rows{total_row("Subtotal:", subtotal_text, regular)};
  if (taxed) total_rows.push_back(total_row(tax_label, tax_text, regular));
  // Gifts, one row per level; the rows refer to their texts, kept here.
  std::vector<std::pair<std::string, std::string>> gift_texts;
  gift_texts.reserve(content.donations.size());
  for (const DonationLine& gift : content.donations) {
    std::string label = gift.gifts == 1 ? std::string("Donation:")
                                        : "Donations (" + std::to_string(gift.gifts) + " x " +
                                              gift.level.amount_text(symbol) + "):";
    gift_texts.emplace_back(std::move(label), gift.amount.amount_text(symbol));
  }
  for (const auto& [label, amount] : gift_texts) total_rows.push_back(total_row(label, amount, regular));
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
  for (const TableRow& total : total_rows) totals_height += drawing.row_height(totals, total, 10, 12);
  drawing.keep_together(totals_height);
  for (const TableRow& total : total_rows) drawing.row(totals, total, 10, 12);

  // 8. The statement of goods received, when a lot states its value.
  if (content.statement) {
    drawing.gap(0.2 * kInch);
    drawing.paragraph({Span{regular, statement_text(*content.statement, symbol)}}, 10, 12);
  }
  drawing.page_footers(paddle);
}

}  // namespace

InvoiceWritten write_invoice_pdf(const InvoiceContent& content, const std::filesystem::path& path) {
  InvoiceDrawing drawing(!fits_standard_fonts(content));
  draw_invoice(drawing, content);
  write_file_replacing(path, drawing.save());
  return InvoiceWritten{drawing.unprintable()};
}

InvoiceWritten write_invoices_pdf(const std::vector<InvoiceContent>& contents,
                                  const std::filesystem::path& path) {
  InvoiceDrawing drawing(!contents.empty() && !fits_standard_fonts(contents.front()));
  for (const InvoiceContent& content : contents) draw_invoice(drawing, content);
  write_file_replacing(path, drawing.save());
  return InvoiceWritten{drawing.unprintable()};
}

std::string unprintable_note(const std::vector<char32_t>& characters) {
  if (characters.empty()) return {};
  std::string note = "These characters could not be printed and show as \uFFFD on the invoice: ";
  for (std::size_t i = 0; i < characters.size(); ++i) {
    char utf8[8];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(utf8), n,
                     static_cast<UChar32>(characters[i]));
    char code[16];
    std::snprintf(code, sizeof code, " (U+%04X)", static_cast<unsigned>(characters[i]));
    note += (i > 0 ? ", " : "") + std::string(utf8, static_cast<std::size_t>(n)) + code;
  }
  return note + ".";
}

std::string generate_invoice_pdf(UnitOfWork& uow, const Bidder& bidder, const Settings& settings,
                                 const std::filesystem::path& data_dir,
                                 std::vector<char32_t>* unprintable) {
  const auto started = std::chrono::system_clock::now();
  InvoiceContent content;
  content.bidder = bidder;
  content.settings = settings;
  content.date_text = local_time_text("%Y-%m-%d %H:%M", started);

  BidderAccount account = bidder_account(uow, bidder, settings);
  content.lines = std::move(account.items);
  content.donations = std::move(account.donations);
  if (!account.payments.empty()) content.settlement = account.settlement;
  content.statement = goods_statement(uow, bidder.id);

  const std::string file_name = "invoice_paddle_" + std::to_string(bidder.paddle_number) + "_" +
                                local_time_text("%Y%m%d_%H%M", started) + ".pdf";
  InvoiceWritten written = write_invoice_pdf(content, data_dir / "exports" / "invoices" / file_name);
  if (unprintable != nullptr) *unprintable = std::move(written.unprintable);
  return file_name;
}

std::string generate_invoices_pdf(UnitOfWork& uow, const std::vector<Bidder>& bidders,
                                  const Settings& settings,
                                  const std::filesystem::path& data_dir,
                                  std::vector<char32_t>* unprintable) {
  const auto started = std::chrono::system_clock::now();
  const std::string date_text = local_time_text("%Y-%m-%d %H:%M", started);
  std::map<std::int64_t, std::vector<InvoiceLine>> lines = invoice_lines_by_bidder(uow);
  std::map<std::int64_t, std::vector<DonationLine>> gifts = donation_lines_by_bidder(uow);
  // What each bidder who has paid something has paid, and their balance, as
  // their own invoice shows it.
  std::map<std::int64_t, Settlement> settled;
  for (AccountRow& row : account_book(uow, settings).rows) {
    if (row.payments > 0) settled.emplace(row.bidder_id, std::move(row.settlement));
  }
  std::map<std::int64_t, GoodsStatement> statements = goods_statements(uow);
  std::vector<InvoiceContent> contents;
  contents.reserve(bidders.size());
  for (const Bidder& bidder : bidders) {
    InvoiceContent& content = contents.emplace_back();
    content.bidder = bidder;
    content.settings = settings;
    content.date_text = date_text;
    if (auto found = lines.find(bidder.id); found != lines.end()) {
      content.lines = std::move(found->second);
    }
    if (auto found = gifts.find(bidder.id); found != gifts.end()) {
      content.donations = std::move(found->second);
    }
    if (auto found = settled.find(bidder.id); found != settled.end()) {
      content.settlement = found->second;
    }
    if (auto found = statements.find(bidder.id); found != statements.end()) {
      content.statement = std::move(found->second);
    }
  }
  const std::string file_name = "invoices_all_" + local_time_text("%Y%m%d_%H%M", started) + ".pdf";
  InvoiceWritten written = write_invoices_pdf(contents, data_dir / "exports" / "invoices" / file_name);
  if (unprintable != nullptr) *unprintable = std::move(written.unprintable);
  return file_name;
}

}  // namespace gavel
