// PDF document: one libharu document, its error record, its fonts and its
// saving.
//
// libharu reports errors through a callback. Each document has its own error
// record; the drawing code checks it after every step and turns the first
// error into a PdfError. A document is used by one thread at a time.
//
// libharu 2.3.0 embeds only the glyphs it marked as used and loses parts of
// composite glyphs (see true_type.h); before saving, the embedded fonts mark
// every part of every used glyph themselves.
#pragma once

#include <hpdf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/services/pdf_fonts.h"
#include "app/services/pdf_text.h"
#include "app/services/true_type.h"

namespace gavel::pdf {

// One libharu document. Not copyable or movable: libharu holds a pointer to
// its error record.
class HaruDocument {
 public:
  // Throws PdfError when libharu cannot create the document.
  HaruDocument();
  HaruDocument(const HaruDocument&) = delete;
  HaruDocument& operator=(const HaruDocument&) = delete;

  HPDF_Doc get() const { return doc_.get(); }

  // Throws PdfError when libharu reported an error, saying it happened while
  // `step` ("drawing a paragraph").
  void check(std::string_view step) const;

  // A new page of this size, in points.
  HPDF_Page add_page(double width, double height);

  // Helvetica or Helvetica-Bold in Windows-1252, loaded once.
  HPDF_Font standard_font(Face face);

  // The finished document as bytes. Throws PdfError.
  std::string save();

 private:
  // The first error libharu reported. libharu calls the handler from C code,
  // so the handler only records; check() throws.
  struct Error {
    HPDF_STATUS code = HPDF_OK;
    HPDF_STATUS detail = 0;
  };
  static void HPDF_STDCALL record_error(HPDF_STATUS error_no, HPDF_STATUS detail_no,
                                        void* user_data);
  struct Freer {
    void operator()(HPDF_Doc doc) const noexcept { HPDF_Free(doc); }
  };

  Error error_;
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, Freer> doc_;
  HPDF_Font helvetica_ = nullptr;
  HPDF_Font helvetica_bold_ = nullptr;
};

// The embedded font set of one document: the family's two faces, loaded when
// the set is made, and its fallback fonts, each loaded when a character is
// first drawn in it (use()). Answers the Unicode encoder's questions about
// glyphs. Not movable: the encoder holds on to it.
class EmbeddedFonts : public GlyphSource {
 public:
  // Switches `document` to UTF-8 text and loads the faces. Throws PdfError.
  EmbeddedFonts(HaruDocument& document, const TrueTypeFamily& family);
  EmbeddedFonts(const EmbeddedFonts&) = delete;
  EmbeddedFonts& operator=(const EmbeddedFonts&) = delete;

  HPDF_Font face_font(Face face) const { return fonts_[face == Face::kBold ? 1 : 0].font; }
  // Font `index` (GlyphSource's numbering), once use() has loaded it.
  HPDF_Font font(std::size_t index) const { return fonts_[index].font; }

  std::size_t font_count() const override { return fonts_.size(); }
  // libharu's UTF-8 text reaches the Basic Multilingual Plane only. Each
  // answer is kept: looking a glyph up searches the font's table.
  bool has_glyph(std::size_t index, char32_t c) override;
  bool first_for(std::size_t index, char32_t c) const override;
  void use(std::size_t index) override { load(fonts_[index]); }

  // Marks every part of every glyph used so far in each loaded font, so that
  // libharu's subset keeps whole glyphs (see true_type.h). Call just before
  // saving.
  void mark_composite_parts();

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

  void load(Font& font);
  const true_type::FontTables& tables_of(Font& font);

  HaruDocument& document_;
  std::vector<Font> fonts_;  // regular face, bold face, then the fallbacks
};

}  // namespace gavel::pdf
