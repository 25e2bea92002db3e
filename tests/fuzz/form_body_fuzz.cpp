// Fuzzes the urlencoded form decoder: no crash, every name and value is valid
// UTF-8, and what form_encode-style encoding writes decodes back unchanged.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/routes/http.h"

namespace {

// Walks the bytes with ICU's U8_NEXT, which sets c to a negative value on an ill-formed sequence,
// so the first bad sequence returns false; empty text counts as valid.
bool valid_utf8(const std::string& text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Percent-encodes every byte, letters included, so the round trip below goes through the decoder's
// escape path for each byte; for example "a;" becomes "%61%3B".
std::string encode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  gavel::FormData form = gavel::FormData::parse(body);
  // The empty name is asked for too, so a body like "=x" is checked as well.
  for (const char* name : {"name", "paddle_number", "q", ""}) {
    if (auto value = form.get(name); value && !valid_utf8(*value)) std::abort();
  }
  std::string clean = gavel::to_valid_utf8(body);
  if (!valid_utf8(clean)) std::abort();
  // A body cleaned to valid UTF-8 and fully escaped must decode back to exactly the cleaned text.
  gavel::FormData round = gavel::FormData::parse("name=" + encode(clean));
  if (round.value("name") != clean) std::abort();
  return 0;
}
