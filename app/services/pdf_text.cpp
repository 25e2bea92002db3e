#include "app/services/pdf_text.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>

#include "app/support/utf16.h"

namespace gavel::pdf {

namespace {

bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

bool is_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

std::size_t face_index(Face face) { return face == Face::kBold ? 1 : 0; }

void append_utf16(std::u16string& units, char32_t c) {
  UChar pair[2];
  std::int32_t n = 0;
  U16_APPEND_UNSAFE(pair, n, static_cast<UChar32>(c));
  units.append(pair, static_cast<std::size_t>(n));
}

// The code points of UTF-16 `text`.
std::vector<char32_t> code_points(const std::u16string& text) {
  std::vector<char32_t> out;
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U16_NEXT(text.data(), i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::u16string normalize(const UNormalizer2* form, const std::u16string& text) {
  std::u16string out(text.size() * 3 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length =
      unorm2_normalize(form, text.data(), static_cast<std::int32_t>(text.size()), out.data(),
                       static_cast<std::int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length) + 1);
    status = U_ZERO_ERROR;
    length = unorm2_normalize(form, text.data(), static_cast<std::int32_t>(text.size()), out.data(),
                              static_cast<std::int32_t>(out.size()), &status);
  }
  if (U_FAILURE(status)) {
    throw PdfError("cannot normalize text", u_errorName(status));
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string to_utf8(const std::u16string& text) {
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

}  // namespace

UnicodeEncoder::UnicodeEncoder(GlyphSource& fonts) : fonts_(fonts) {
  UErrorCode status = U_ZERO_ERROR;
  nfc_ = unorm2_getNFCInstance(&status);
  nfd_ = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) {
    throw PdfError("cannot load the Unicode normalizer", u_errorName(status));
  }
}

std::vector<EncodedPiece> UnicodeEncoder::encode(std::string_view utf8, Face face) {
  if (utf8.empty()) return {};
  std::vector<char16_t> utf16;
  utf16_for_drawing(utf8, u'?', utf16);
  const std::u16string text = normalize(nfc_, std::u16string(utf16.begin(), utf16.end()));

  // Each letter with the marks that follow it, drawn in one font.
  pieces_.clear();
  const std::size_t primary = face_index(face);
  std::vector<char32_t> cluster;
  for (char32_t c : code_points(text)) {
    if (!cluster.empty() && !is_mark(c)) {
      draw_cluster(cluster, primary);
      cluster.clear();
    }
    cluster.push_back(c);
  }
  if (!cluster.empty()) draw_cluster(cluster, primary);

  std::vector<EncodedPiece> encoded;
  encoded.reserve(pieces_.size());
  for (const Piece& piece : pieces_)
    encoded.push_back(EncodedPiece{piece.font, to_utf8(piece.text)});
  return encoded;
}

bool UnicodeEncoder::has_all(std::size_t font, const std::vector<char32_t>& characters) {
  return std::all_of(characters.begin(), characters.end(),
                     [&](char32_t c) { return fonts_.has_glyph(font, c); });
}

// The fonts a character starting with `c` may be drawn in, in the order they
// are tried: the face, the other face, then the fallbacks, those that are
// first for `c` ahead of the others.
std::vector<std::size_t> UnicodeEncoder::chain(char32_t c, std::size_t primary) const {
  std::vector<std::size_t> order{primary, 1 - primary};
  std::vector<std::size_t> later;
  for (std::size_t i = 2; i < fonts_.font_count(); ++i) {
    (fonts_.first_for(i, c) ? order : later).push_back(i);
  }
  order.insert(order.end(), later.begin(), later.end());
  return order;
}

// Draws a letter and its marks in the first font that has them all; else
// their canonical decomposition (a letter and accents no font holds as one),
// in the first font that has all of it; else the letter in the first font
// that has it, and each mark it lacks as U+FFFD. A letter no font has is drawn
// as U+FFFD. A Hangul syllable is never decomposed: its parts would be drawn
// side by side, not joined.
void UnicodeEncoder::draw_cluster(const std::vector<char32_t>& cluster, std::size_t primary) {
  const std::vector<std::size_t> fonts = chain(cluster.front(), primary);
  for (std::size_t font : fonts) {
    if (has_all(font, cluster)) return append(font, cluster);
  }
  if (!is_hangul_syllable(cluster.front())) {
    std::u16string units;
    for (char32_t c : cluster) append_utf16(units, c);
    const std::vector<char32_t> parts = code_points(normalize(nfd_, units));
    if (parts != cluster) {
      for (std::size_t font : fonts) {
        if (has_all(font, parts)) return append(font, parts);
      }
    }
  }
  std::size_t base_font = primary;
  const auto found = std::find_if(fonts.begin(), fonts.end(), [&](std::size_t font) {
    return fonts_.has_glyph(font, cluster.front());
  });
  if (found == fonts.end()) {
    report_unprintable(cluster.front());
    append(primary, {0xFFFD});
  } else {
    base_font = *found;
    append(base_font, {cluster.front()});
  }
  for (std::size_t i = 1; i < cluster.size(); ++i) {
    if (fonts_.has_glyph(base_font, cluster[i])) {
      append(base_font, {cluster[i]});
    } else {
      report_unprintable(cluster[i]);
      append(primary, {0xFFFD});
    }
  }
}

void UnicodeEncoder::report_unprintable(char32_t c) {
  if (std::find(unprintable_.begin(), unprintable_.end(), c) == unprintable_.end()) {
    unprintable_.push_back(c);
  }
}

void UnicodeEncoder::append(std::size_t font, const std::vector<char32_t>& characters) {
  fonts_.use(font);
  if (pieces_.empty() || pieces_.back().font != font) pieces_.push_back(Piece{font, {}});
  for (char32_t c : characters) append_utf16(pieces_.back().text, c);
}

}  // namespace gavel::pdf
