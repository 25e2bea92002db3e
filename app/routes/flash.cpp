/*
 * Packs a browser's flash-message queue into a signed cookie value and reads it back. The encoder
 * turns each message into a JSON array of 2, 4 or 5 elements, base64url-encodes the list, then
 * appends a dot and the base64url HMAC-SHA256 tag of that encoded text. If the value is too long,
 * it drops the kept form fields and then the oldest messages until it fits. The decoder verifies
 * the tag before decoding anything, and any malformed part rejects the whole value.
 */
#include "app/routes/flash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

namespace gavel {

namespace {

// Kept under the roughly 4 KB a browser stores per cookie, which leaves room for the cookie's name
// and attributes.
constexpr std::size_t kMaxCookieValue = 3800;

std::string base64url_encode(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per 3 bytes plus a terminating NUL, hence the +1; for
  // example, 5 bytes need 4*2+1 = 9. The returned length excludes the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  std::string padded(text);
  for (char& c : padded) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (!std::isalnum(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  // A length of 4n+1 characters cannot encode whole bytes.
  if (padded.size() % 4 == 1) return std::nullopt;
  // Restores the stripped padding; for example, 6 characters get (4-2)%4 = 2 '='.
  std::size_t padding = (4 - padded.size() % 4) % 4;
  padded.append(padding, '=');
  std::string out(padded.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(padded.data()),
                               static_cast<int>(padded.size()));
  // EVP_DecodeBlock returns -1 on bad input. Otherwise its count includes a zero byte for each
  // '=', so 8 padded characters give 6, minus 2 for the padding leaves the 4 real bytes.
  if (length < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

std::string sign(std::string_view payload, std::string_view key) {
  // Sized for any digest; SHA-256 fills 32 bytes of it.
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), tag, &length);
  return std::string(reinterpret_cast<char*>(tag), length);
}

}  // namespace

// Tries the full queue first. If too long, it tries again with kept fields dropped from every
// message, then drops one more of the oldest messages per pass.
std::string encode_flash_cookie(const std::vector<FlashMessage>& queue, std::string_view key) {
  std::size_t first = 0;
  bool with_kept = true;
  while (true) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = first; i < queue.size(); ++i) {
      const FlashMessage& message = queue[i];
      if (with_kept && !message.kept.empty()) {
        nlohmann::json fields = nlohmann::json::array();
        for (const auto& [field, value] : message.kept) fields.push_back({field, value});
        list.push_back({message.category, message.text, message.about, message.about_id, fields});
      } else if (message.about.empty()) {
        list.push_back({message.category, message.text});
      } else {
        list.push_back({message.category, message.text, message.about, message.about_id});
      }
    }
    std::string payload =
        base64url_encode(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // The tag covers the encoded payload text, so the decoder can verify it before decoding
    // anything.
    std::string value = payload + "." + base64url_encode(sign(payload, key));
    // Once every message is dropped, the empty list is returned even if it were still too long,
    // which ends the loop.
    if (value.size() <= kMaxCookieValue || first >= queue.size()) return value;
    if (with_kept) {
      with_kept = false;
    } else {
      ++first;
    }
  }
}

std::optional<std::vector<FlashMessage>> decode_flash_cookie(std::string_view value,
                                                             std::string_view key) {
  std::size_t dot = value.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // Base64url text holds no dot, so the first dot splits the payload from the tag.
  std::string_view payload = value.substr(0, dot);
  auto tag = base64url_decode(value.substr(dot + 1));
  std::string expected = sign(payload, key);
  // Sizes are compared first because CRYPTO_memcmp compares a fixed length, in time independent of
  // where the bytes differ.
  if (!tag || tag->size() != expected.size() ||
      CRYPTO_memcmp(tag->data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  auto json_text = base64url_decode(payload);
  if (!json_text) return std::nullopt;
  // Parsing without exceptions: bad JSON yields a discarded value, which is not an array and so
  // gives none.
  auto list = nlohmann::json::parse(*json_text, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<FlashMessage> queue;
  for (const auto& item : list) {
    // Only shapes of 2, 4 or 5 elements are accepted; any other item rejects the whole queue, not
    // just itself.
    if (!item.is_array() || item.size() < 2 || item.size() == 3 || item.size() > 5 ||
        !item[0].is_string() || !item[1].is_string()) {
      return std::nullopt;
    }
    FlashMessage message{item[0].get<std::string>(), item[1].get<std::string>()};
    if (item.size() >= 4) {
      // about_id must be an integer, not a float or a string.
      if (!item[2].is_string() || !item[3].is_number_integer()) return std::nullopt;
      message.about = item[2].get<std::string>();
      message.about_id = item[3].get<std::int64_t>();
    }
    if (item.size() == 5) {
      if (!item[4].is_array()) return std::nullopt;
      for (const auto& field : item[4]) {
        if (!field.is_array() || field.size() != 2 || !field[0].is_string() ||
            !field[1].is_string()) {
          return std::nullopt;
        }
        message.kept.emplace_back(field[0].get<std::string>(), field[1].get<std::string>());
      }
    }
    queue.push_back(std::move(message));
  }
  return queue;
}

}  // namespace gavel
