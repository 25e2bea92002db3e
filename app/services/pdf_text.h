// PDF text in the embedded fonts: UTF-8 text turned into runs of the UTF-8
// that each font of the embedded set draws.
//
// Control characters become "?" (a tab a space), as with the standard fonts;
// the text is composed (NFC). Each character is drawn in the first of its
// face's fonts that has it: the face itself, the family's other face, then
// the family's fallback fonts (the CJK fonts). A letter and the combining
// marks that follow it are drawn in one font. A character no font has is
// drawn as U+FFFD and reported, once, in the order first met.
//
// The encoder knows the fonts only through GlyphSource: which characters each
// has. It needs no PDF library; the document (pdf_document.h) answers for the
// fonts it loads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/pdf_fonts.h"

struct UNormalizer2;

namespace gavel::pdf {

// The fonts of an embedded set as the encoder sees them, numbered from 0: the
// regular face, the bold face, then the fallbacks in the order they are tried.
class GlyphSource {
 public:
  virtual ~GlyphSource() = default;
  virtual std::size_t font_count() const = 0;
  // Whether font `font` has a glyph for `c`. May throw PdfError.
  virtual bool has_glyph(std::size_t font, char32_t c) = 0;
  // Whether fallback `font` is tried for `c` ahead of the fallbacks listed
  // before it (FallbackFont::first_for).
  virtual bool first_for(std::size_t font, char32_t c) const = 0;
  // Called as text is first given to `font`, before the encoder asks it
  // anything more; a font is loaded into its document only then.
  virtual void use(std::size_t font) = 0;
};

// A stretch of encoded text in one font, as NFC UTF-8.
struct EncodedPiece {
  std::size_t font;  // GlyphSource's number of the font
  std::string utf8;
};

class UnicodeEncoder {
 public:
  // `fonts` must outlive the encoder. Throws PdfError when ICU's normalizers
  // cannot be loaded.
  explicit UnicodeEncoder(GlyphSource& fonts);

  // `utf8` as pieces of text in `face`, each in the font that draws it, in
  // order. Throws PdfError (or SafeError when ICU fails to read the text).
  std::vector<EncodedPiece> encode(std::string_view utf8, Face face);

  // The characters drawn as U+FFFD because no font has a glyph for them, each
  // once, in the order first met.
  const std::vector<char32_t>& unprintable() const { return unprintable_; }

 private:
  // A stretch of text in one font, in UTF-16.
  struct Piece {
    std::size_t font;
    std::u16string text;
  };

  bool has_all(std::size_t font, const std::vector<char32_t>& characters);
  std::vector<std::size_t> chain(char32_t c, std::size_t primary) const;
  void draw_cluster(const std::vector<char32_t>& cluster, std::size_t primary);
  void report_unprintable(char32_t c);
  void append(std::size_t font, const std::vector<char32_t>& characters);

  GlyphSource& fonts_;
  const UNormalizer2* nfc_ = nullptr;
  const UNormalizer2* nfd_ = nullptr;
  std::vector<Piece> pieces_;
  std::vector<char32_t> unprintable_;
};

}  // namespace gavel::pdf
