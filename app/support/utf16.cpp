/*
 * Converts UTF-8 text into UTF-16 code units ready to draw: ill-formed bytes become `substitute`,
 * a tab becomes a space, and any other control character becomes '?'. Failure to convert throws
 * SafeError.
 */
#include "app/support/utf16.h"

#include <unicode/ustring.h>

#include <cstdint>
#include <type_traits>

#include "app/support/errors.h"

namespace gavel {

// The assertion lets a char16_t buffer be passed straight to ICU, which takes UChar pointers.
static_assert(std::is_same_v<UChar, char16_t>, "ICU's UChar is char16_t in C++");

void utf16_for_drawing(std::string_view utf8, char16_t substitute, std::vector<char16_t>& out) {
  // UTF-16 never needs more code units than UTF-8 has bytes.
  out.resize(utf8.size() + 1);
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, utf8.data(),
                       static_cast<std::int32_t>(utf8.size()), substitute, nullptr, &status);
  if (U_FAILURE(status)) {
    throw SafeError("cannot read text as UTF-8", u_errorName(status));
  }
  out.resize(static_cast<std::size_t>(length));
  // C0 controls (below 0x20), DEL (0x7F) and C1 controls (0x80 to 0x9F) are all replaced.
  for (char16_t& c : out) {
    if (c == u'\t') {
      c = u' ';
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      c = u'?';
    }
  }
}

}  // namespace gavel
