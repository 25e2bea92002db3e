// The session cookie that carries a browser's queue of flash messages.
//
// The cookie value is base64url(JSON) "." base64url(HMAC-SHA256(key, first
// part)). Each message is [category, text], or [category, text, about,
// about_id] when it says what it concerns, or [category, text, about,
// about_id, [[field, value], ...]] when it keeps a refused form's fields. A
// value whose tag does not verify, or that does not decode to such a list, is
// treated as an empty queue.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/routes/http.h"

namespace gavel {

inline constexpr const char* kSessionCookie = "session";

// Encodes and signs the queue. When the encoded cookie would exceed what a
// browser keeps (about 4 KB), the kept form fields are dropped first (a form
// left empty loses less than a refusal never shown), then the oldest messages.
std::string encode_flash_cookie(const std::vector<FlashMessage>& queue, std::string_view key);

// The queue a signed cookie value carries, or none when it does not verify.
std::optional<std::vector<FlashMessage>> decode_flash_cookie(std::string_view value,
                                                             std::string_view key);

}  // namespace gavel
