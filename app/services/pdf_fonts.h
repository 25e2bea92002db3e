// PDF fonts: the font sets a document is set in and the files they come from,
// and the error every part of the PDF drawing throws.
//
// A document is set either in the standard Helvetica fonts (not embedded;
// text is converted to Windows-1252 bytes) or in a TrueType family embedded
// as a subset (text as UTF-8 in composed form, NFC; see pdf_text.h for how
// its characters find their fonts). One document may switch between the two
// sets; each is loaded once.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/services/service_error.h"

namespace gavel {

// A document that could not be laid out or saved, with a message fit to show.
class PdfError : public ServiceError {
 public:
  using ServiceError::ServiceError;
};

namespace pdf {

// The face of a piece of text, in whichever font set is in use.
enum class Face { kRegular, kBold };

// The font sets a document can use.
enum class Fonts {
  kStandard,  // Helvetica and Helvetica-Bold; Windows-1252 text
  kEmbedded,  // the caller's TrueType family, embedded; any text it has glyphs for
};

// A TrueType font file and the name its errors call it by.
struct TrueTypeFont {
  std::string name;  // e.g. "DejaVu Sans"
  std::filesystem::path file;
  // The file's bytes when the caller keeps them for as long as documents
  // use the font (a font compiled into the program); otherwise the layout
  // reads the file when it saves a document drawn in it.
  std::string_view bytes = {};
};

// A font for the characters the family's faces lack, used for both faces.
struct FallbackFont {
  std::string name;  // e.g. "Droid Sans Fallback"
  // The font file's bytes, kept by the caller for as long as documents use
  // the font: its character map says which characters it has.
  std::string_view bytes;
  // Gives the font's file; asked once per document, when a character is
  // first drawn in this font. May throw, like TrueTypeSource.
  std::function<std::filesystem::path()> file;
  // Characters (first, last) this font is tried for before the fallbacks
  // listed ahead of it: a Korean font for Hangul, of which a CJK font before
  // it holds a few syllables, so that a Korean name is drawn in one font.
  std::vector<std::pair<char32_t, char32_t>> first_for = {};
};

struct TrueTypeFamily {
  TrueTypeFont regular;
  TrueTypeFont bold;
  std::vector<FallbackFont> fallbacks = {};  // tried in order
};

// Gives the embedded family's files; asked at most once per document, when
// the embedded set is first used. May throw; the error reaches the caller of
// the drawing call that needed it.
using TrueTypeSource = std::function<TrueTypeFamily()>;

}  // namespace pdf
}  // namespace gavel
