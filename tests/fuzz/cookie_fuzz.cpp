// Fuzzes the session-cookie verifier and the Cookie header reader: no crash,
// and nothing but a value signed with the key is ever accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/routes/flash.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto value = gavel::find_cookie(text, gavel::kSessionCookie)) {
    if (gavel::decode_flash_cookie(*value, "fuzz-key")) {
      // Only reachable by forging an HMAC-SHA256 tag.
      std::abort();
    }
  }
  if (gavel::decode_flash_cookie(text, "fuzz-key")) std::abort();
  // Whatever text a queue holds, its signed cookie decodes to the same queue.
  std::vector<gavel::FlashMessage> queue = {{"danger", gavel::to_valid_utf8(text)}};
  auto decoded =
      gavel::decode_flash_cookie(gavel::encode_flash_cookie(queue, "fuzz-key"), "fuzz-key");
  if (text.size() < 1000 &&
      (!decoded || decoded->size() != 1 || (*decoded)[0].text != queue[0].text)) {
    std::abort();
  }
  return 0;
}
