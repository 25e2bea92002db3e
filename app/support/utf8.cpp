/*
 * Decodes UTF-8 through ICU's U8_NEXT, one code point at a time. next_code_point is the single
 * step that to_valid_utf8, first_characters and the header's for_each_code_point build on.
 * quoted_excerpt works on raw bytes instead.
 */
#include "app/support/utf8.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace gavel {

int next_code_point(std::string_view text, std::size_t& at) {
  // A character takes at most four bytes, so ICU never needs to see more.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + at);
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
  std::int32_t i = 0;
  UChar32 c = 0;
  // U8_NEXT starts at i = 0 and leaves i at the number of bytes it used. For "é" (C3 A9) it gives
  // i = 2 and c = 0xE9.
  U8_NEXT(bytes, i, length, c);
  at += static_cast<std::size_t>(i);
  return c;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each ill-formed run becomes the three bytes of U+FFFD, so the result can be longer than the
  // input and outgrow the reservation.
  for_each_code_point(bytes, [&](int code_point, std::size_t start, std::size_t end) {
    if (code_point < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, end - start));
    }
  });
  return out;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // A count of 0 gives an empty view. An ill-formed run counts as one character, because
  // next_code_point steps past it.
  for (std::size_t n = 0; n < count && at < text.size(); ++n) next_code_point(text, at);
  return text.substr(0, at);
}

std::string quoted_excerpt(std::string_view typed) {
  constexpr std::size_t kLongest = 24;
  std::string text(typed);
  // Walking back from byte 24 while it is a continuation byte leaves cut on the first byte of a
  // character, which is then dropped. A three-byte character at bytes 22 to 24 gives cut = 22.
  if (text.size() > kLongest) {
    std::size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "\u2026";
  }
  return "\u201C" + text + "\u201D";
}

}  // namespace gavel
