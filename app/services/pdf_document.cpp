/*
 * Wraps one libharu document and the embedded font set drawn with it. libharu reports each error
 * through record_error into the document's own Error record, and check() turns the first one into
 * a PdfError naming the step. The standard Helvetica faces are fetched on first request. save()
 * writes to libharu's memory stream and reads it back into a string. EmbeddedFonts switches the
 * document to UTF-8, loads the regular and bold faces at once and each fallback only when use()
 * asks for it, and answers glyph questions from libharu's font definition or from the font's own
 * tables.
 */
#include "app/services/pdf_document.h"

#include <hpdf_doc.h>
#include <hpdf_fontdef.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/platform/platform.h"

namespace gavel::pdf {

namespace {

// Any code not listed here falls to the generic phrase; the raw code still reaches PdfError
// through check().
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

// Reads a whole file, for the tables of a font given only as a file.
std::string read_font_file(const TrueTypeFont& font) {
  std::ifstream in(font.file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves failbit set without eofbit, so it throws here instead of
  // returning an empty string.
  if (!in.good() && !in.eof()) {
    throw PdfError("cannot read the font " + font.name + " from " +
                   platform::utf8_from_path(font.file));
  }
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// The document.

void HPDF_STDCALL HaruDocument::record_error(HPDF_STATUS error_no, HPDF_STATUS detail_no,
                                             void* user_data) {
  auto* error = static_cast<Error*>(user_data);
  // Only the first error is kept, so later errors that follow from it cannot hide the cause.
  if (error->code == HPDF_OK) {
    error->code = error_no;
    error->detail = detail_no;
  }
}

HaruDocument::HaruDocument() {
  // error_ is declared before doc_, so it is built before libharu can call the handler, and doc_
  // is freed while error_ still exists.
  doc_.reset(HPDF_New(record_error, &error_));
  if (!doc_) throw PdfError("cannot create a PDF document: out of memory");
}

void HaruDocument::check(std::string_view step) const {
  if (error_.code == HPDF_OK) return;
  char message[256];
  // The code and detail go into PdfError's second argument; the first holds only the readable
  // message.
  std::snprintf(message, sizeof message, "libharu 0x%04X, detail %u",
                static_cast<unsigned>(error_.code), static_cast<unsigned>(error_.detail));
  throw PdfError("PDF error while " + std::string(step) + ": " + describe_haru_error(error_.code),
                 message);
}

HPDF_Page HaruDocument::add_page(double width, double height) {
  HPDF_Page page = HPDF_AddPage(doc_.get());
  check("adding a page");
  HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(height));
  HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(width));
  check("setting the page size");
  return page;
}

HPDF_Font HaruDocument::standard_font(Face face) {
  // Both faces are fetched on the first request, whichever face was asked for.
  if (helvetica_ == nullptr) {
    helvetica_ = HPDF_GetFont(doc_.get(), "Helvetica", "WinAnsiEncoding");
    check("loading the font Helvetica");
    helvetica_bold_ = HPDF_GetFont(doc_.get(), "Helvetica-Bold", "WinAnsiEncoding");
    check("loading the font Helvetica-Bold");
  }
  return face == Face::kBold ? helvetica_bold_ : helvetica_;
}

std::string HaruDocument::save() {
  // libharu writes to its in-memory stream, which is then read back whole into a string of the
  // reported size.
  HPDF_SaveToStream(doc_.get());
  check("saving the document");
  const HPDF_UINT32 size = HPDF_GetStreamSize(doc_.get());
  check("saving the document");
  std::string bytes(size, '\0');
  HPDF_UINT32 read = size;
  // `read` goes in as the buffer size and comes back as the number of bytes copied.
  HPDF_ReadFromStream(doc_.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &read);
  // Reading the whole stream may report its end; only a short read matters.
  if (error_.code == HPDF_STREAM_EOF) error_ = Error{};
  check("saving the document");
  if (read != size) throw PdfError("cannot save the PDF document: short read");
  return bytes;
}

// ---------------------------------------------------------------------------
// The embedded fonts.

EmbeddedFonts::EmbeddedFonts(HaruDocument& document, const TrueTypeFamily& family)
    : document_(document) {
  // UTF encodings must be enabled before "UTF-8" can be chosen as the encoder.
  HPDF_UseUTFEncodings(document_.get());
  HPDF_SetCurrentEncoder(document_.get(), "UTF-8");
  HPDF_SetCompressionMode(document_.get(), HPDF_COMP_ALL);
  document_.check("choosing the UTF-8 encoding");
  // Regular then bold, giving indices 0 and 1 that face_font() relies on.
  for (const TrueTypeFont& face : {family.regular, family.bold}) {
    Font& font = fonts_.emplace_back();
    font.face = face;
    load(font);
  }
  for (const FallbackFont& fallback : family.fallbacks) {
    Font& font = fonts_.emplace_back();
    // A fallback may have no file yet; its `file` callback is asked only when it is loaded or its
    // tables are read.
    font.face = TrueTypeFont{fallback.name, {}, fallback.bytes};
    font.file = fallback.file;
    font.first_for = fallback.first_for;
  }
}

void EmbeddedFonts::load(Font& font) {
  // Loading again is a no-op, so use() may be called for every character drawn.
  if (font.font != nullptr) return;
  if (font.face.file.empty() && font.file) font.face.file = font.file();
  const char* name = HPDF_LoadTTFontFromFile(
      document_.get(), platform::narrow_path(font.face.file).c_str(), HPDF_TRUE);
  document_.check("loading the font " + font.face.name);
  font.font = HPDF_GetFont(document_.get(), name, "UTF-8");
  document_.check("loading the font " + font.face.name);
  font.def = HPDF_GetFontDef(document_.get(), name);
  document_.check("loading the font " + font.face.name);
}

// When a font has no bytes, its file is read once and kept in read_bytes so the tables have bytes
// to parse.
const true_type::FontTables& EmbeddedFonts::tables_of(Font& font) {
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

bool EmbeddedFonts::has_glyph(std::size_t index, char32_t c) {
  if (c > 0xFFFF) return false;
  Font& font = fonts_[index];
  // The 65536-entry cache is allocated only when a font is first asked about.
  if (font.known.empty()) font.known.resize(0x10000);
  std::uint8_t& known = font.known[static_cast<std::size_t>(c)];
  if (known == 0) {
    // A loaded font is asked as libharu reads it; the others from their tables.
    const bool found = font.def != nullptr
                           ? HPDF_TTFontDef_GetGlyphid(font.def, static_cast<HPDF_UINT16>(c)) != 0
                           : tables_of(font).glyph_of(c) != 0;
    // A character is looked up once, then cached: 'A' found once is stored as 1, and later calls
    // just compare against 1.
    known = found ? 1 : 2;
  }
  return known == 1;
}

bool EmbeddedFonts::first_for(std::size_t index, char32_t c) const {
  const auto& ranges = fonts_[index].first_for;
  // Ranges are inclusive: (0x3040, 0x30FF) covers both 0x3040 and 0x30FF.
  return std::any_of(ranges.begin(), ranges.end(),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

void EmbeddedFonts::mark_composite_parts() {
  for (Font& font : fonts_) {
    // Fonts never loaded have no glyphs in use, so there is nothing to mark.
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

}  // namespace gavel::pdf
