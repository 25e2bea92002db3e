// Percent-encoding and decoding of URL paths, query strings and urlencoded
// form bodies, and reading one cookie out of a Cookie header.

#include "app/routes/http.h"

namespace gavel {

namespace {

// This returns the value of one hex digit in either case, or -1 for any other character; decode
// then keeps the '%' literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each '%' followed by two hex digits becomes that byte, so "a%2Fb" gives "a/b". A '%' without two
// valid digits, such as "%zz" or "%4" at the end, is kept as it stands. With plus_is_space, a
// literal '+' becomes a space, but "%2B" still yields '+', because the decoded byte skips that
// test.
std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) { return decode(text, false); }

// Letters, digits and - _ . ~ are kept, and so is '/' with KeepSlash::kYes. Every other byte
// becomes %XX in upper-case hex, each byte of a UTF-8 character separately: a space gives "%20"
// and the byte 0xC3 gives "%C3".
std::string url_encode(std::string_view text, KeepSlash keep_slash) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || (keep_slash == KeepSlash::kYes && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The body is split on '&' and each pair at its first '='. Empty pairs, as in "a=1&&b", are
// skipped, and a pair with no '=' gets an empty value. Repeated names are all kept in order, and
// get() returns the first.
FormData FormData::parse(std::string_view encoded) {
  FormData data;
  while (!encoded.empty()) {
    std::size_t amp = encoded.find('&');
    std::string_view pair = encoded.substr(0, amp);
    encoded = amp == std::string_view::npos ? std::string_view() : encoded.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    data.add(to_valid_utf8(decode(name, true)), to_valid_utf8(decode(value, true)));
  }
  return data;
}

std::optional<std::string> FormData::get(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (field == name) return value;
  }
  return std::nullopt;
}

std::string FormData::value(std::string_view name) const { return get(name).value_or(""); }

void FormData::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// This returns the raw, undecoded value of the first cookie whose name matches exactly once
// leading spaces are trimmed. It returns nullopt when no cookie matches.
std::optional<std::string> find_cookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) {
      return std::string(part.substr(eq + 1));
    }
  }
  return std::nullopt;
}

}  // namespace gavel
