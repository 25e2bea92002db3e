#include "app/support/windows_1252.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "app/support/errors.h"
#include "app/support/utf16.h"
#include "app/support/utf8.h"

namespace gavel {

static_assert(std::is_same_v<UChar, char16_t>, "ICU's UChar is char16_t in C++");

void Windows1252Encoder::ConverterCloser::operator()(UConverter* converter) const noexcept {
  ucnv_close(converter);
}

Windows1252Encoder::Windows1252Encoder() {
  UErrorCode status = U_ZERO_ERROR;
  converter_.reset(ucnv_open("windows-1252", &status));
  if (U_FAILURE(status) || !converter_) {
    throw SafeError("cannot open the windows-1252 converter", u_errorName(status));
  }
  status = U_ZERO_ERROR;
  ucnv_setSubstChars(converter_.get(), "?", 1, &status);
  if (U_FAILURE(status)) {
    throw SafeError("cannot set the converter's substitute", u_errorName(status));
  }
}

Windows1252Encoder::~Windows1252Encoder() = default;

std::string Windows1252Encoder::encode(std::string_view utf8) {
  if (utf8.empty()) return {};
  // An ill-formed sequence comes out as U+FFFD, which the converter writes as
  // its substitute "?".
  utf16_for_drawing(utf8, 0xFFFD, utf16_);
  const auto utf16_length = static_cast<std::int32_t>(utf16_.size());
  // Each code point (a surrogate pair included) gives at most one byte.
  std::string bytes(static_cast<std::size_t>(utf16_length) + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  ucnv_resetFromUnicode(converter_.get());
  const std::int32_t length =
      ucnv_fromUChars(converter_.get(), bytes.data(), static_cast<std::int32_t>(bytes.size()),
                      utf16_.data(), utf16_length, &status);
  if (U_FAILURE(status)) {
    throw SafeError("cannot convert text to windows-1252", u_errorName(status));
  }
  bytes.resize(static_cast<std::size_t>(length));
  return bytes;
}

bool fits_windows_1252(std::string_view utf8) {
  // Code points below 0x80 and from 0xA0 to 0xFF are the code page's own
  // bytes; the typographic extras in 0x80-0x9F are read from ICU's table.
  static const std::vector<UChar32> kExtras = [] {
    std::vector<UChar32> extras;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-1252", &status);
    if (U_FAILURE(status) || converter == nullptr) {
      throw SafeError("cannot open the windows-1252 converter", u_errorName(status));
    }
    for (int b = 0x80; b <= 0x9F; ++b) {
      const char byte = static_cast<char>(b);
      UChar out[4];
      status = U_ZERO_ERROR;
      ucnv_resetToUnicode(converter);
      const std::int32_t n = ucnv_toUChars(converter, out, 4, &byte, 1, &status);
      if (U_SUCCESS(status) && n == 1 && (out[0] < 0x80 || out[0] > 0x9F) && out[0] != 0xFFFD &&
          out[0] != 0x1A) {
        extras.push_back(out[0]);
      }
    }
    ucnv_close(converter);
    return extras;
  }();
  for (std::size_t i = 0; i < utf8.size();) {
    const UChar32 c = next_code_point(utf8, i);
    if (c <= 0xFF) continue;  // invalid (negative), ASCII, controls, Latin-1
    if (std::find(kExtras.begin(), kExtras.end(), c) == kExtras.end()) return false;
  }
  return true;
}

}  // namespace gavel
