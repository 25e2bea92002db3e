/*
 * Holds the desk rules shared by the routes: the role table, the access verdict for each request,
 * the checks of Host, Origin and Referer against the venue address, and the making and checking of
 * desk tokens, pairing codes and check numbers. Random values come from OpenSSL's RAND_bytes. A
 * desk's token is kept only as its SHA-256 hex hash: identify_desk hashes the cookie, looks the
 * hash up through the given finder and compares it again in constant time.
 */
#include "app/routes/desk_access.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <stdexcept>

namespace gavel {

namespace {

struct RoleFacts {
  Role role;
  const char* key;
  const char* label;
  const char* description;
  const char* first_route;
};

// role_from_key returns the first entry whose key matches, so each key must appear once; a role
// missing here makes facts throw.
constexpr RoleFacts kRoleFacts[] = {
    {Role::kCashier, "cashier", "cashier", "Cashier: takes payments at checkout, shows invoices",
     "main.checkout"},
    {Role::kDoor, "door", "door", "Door: registers and corrects bidders", "main.bidders"},
    {Role::kClerk, "clerk", "clerk", "Clerk: records each lot as it sells", "main.clerking"},
    {Role::kPaddleRaise, "paddle_raise", "paddle raise", "Paddle raise: records gifts",
     "main.donations"},
    {Role::kDisplay, "display", "display", "Display: the totals on the projector", "main.display"},
};

const RoleFacts& facts(Role role) {
  for (const RoleFacts& entry : kRoleFacts) {
    if (entry.role == role) return entry;
  }
  throw std::logic_error("unknown role");
}

void random_bytes(unsigned char* out, std::size_t count) {
  // RAND_bytes returns 1 on success; any other result becomes an exception rather than a weak
  // value.
  if (RAND_bytes(out, static_cast<int>(count)) != 1) {
    throw std::runtime_error("The system's random number generator failed.");
  }
}

// Lowercase, high nibble first: the byte 0xA5 becomes "a5", so the output is always twice count
// characters.
std::string hex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// CRYPTO_memcmp only compares the given length, so the sizes are checked first; its time does not
// depend on where the bytes differ.
bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The four numbers of a dotted IPv4 address ("192.168.4.23"), or none.
std::optional<std::array<int, 4>> ipv4_parts(std::string_view text) {
  std::array<int, 4> parts{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The first three parts end at a dot, the last at the end of the text; "1.2.3.4.5" fails
    // because the last part "4.5" is not all digits.
    const std::size_t end = i < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0 || end > 3) return std::nullopt;
    const std::string_view digits = text.substr(0, end);
    // "0" is accepted but "01" or "007" is refused.
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[i]);
    if (error != std::errc() || ptr != digits.data() + digits.size() || parts[i] > 255) {
      return std::nullopt;
    }
    text.remove_prefix(i < 3 ? end + 1 : end);
  }
  return parts;
}

}  // namespace

std::optional<Role> role_from_key(std::string_view key) {
  for (const RoleFacts& entry : kRoleFacts) {
    if (key == entry.key) return entry.role;
  }
  return std::nullopt;
}

const char* role_key(Role role) { return facts(role).key; }
const char* role_label(Role role) { return facts(role).label; }
const char* role_description(Role role) { return facts(role).description; }
const char* role_first_route(Role role) { return facts(role).first_route; }

Verdict decide_access(const Caller& caller, const RouteAccess& access, std::string_view method) {
  // Routes open to any browser, and every route for the head, are allowed before any role check.
  if (access.any_browser || caller.is_head()) return Verdict::kAllow;
  if (caller.is_approved_desk()) {
    return access.roles.contains(*caller.role) ? Verdict::kAllow : Verdict::kBeyondRole;
  }
  // Not (or no longer) a desk: a page leads to pairing; nothing else is answered.
  const bool reads = method == "GET" || method == "HEAD";
  // Only a GET or HEAD of a page leads to pairing; any other method or a non-page route is
  // refused.
  return reads && access.page ? Verdict::kPairFirst : Verdict::kRefuse;
}

std::string beyond_role_message(const Caller& caller) {
  // The role is absent when the stored role key is not in the table.
  const std::string role = caller.role ? role_label(*caller.role) : "no role";
  return "This desk (" + caller.name + ", " + role + ") cannot open that page. Ask the head desk.";
}

bool is_venue_host(const std::optional<std::string>& host, const VenueAddress& venue) {
  return host && *host == venue.host();
}

bool is_venue_origin(const std::optional<std::string>& origin,
                     const std::optional<std::string>& referer,
                     const std::optional<std::string>& fetch_site, bool required,
                     const VenueAddress& venue) {
  // A cross-site Sec-Fetch-Site refuses even when Origin matches; otherwise Origin is checked in
  // preference to Referer.
  if (fetch_site && *fetch_site == "cross-site") return false;
  const std::string own = venue.origin();
  if (origin) return *origin == own;
  // The referer must be the origin itself or a path below it, so text that only starts with the
  // origin, with more host characters after it, is refused.
  if (referer) return *referer == own || referer->rfind(own + "/", 0) == 0;
  return !required;
}

bool is_servable_address(std::string_view address) {
  const auto parts = ipv4_parts(address);
  if (!parts) return false;
  const auto [a, b, c, d] = *parts;
  if (a == 0 || a >= 224) return false;  // the any-address, multicast, broadcast
  return !(a == 127 && b == 0 && c == 0 && d == 1);
}

bool is_loopback_address(std::string_view address) {
  const auto parts = ipv4_parts(address);
  return parts && (*parts)[0] == 127;
}

// 32 random bytes, given as 64 hex characters.
std::string new_desk_token() {
  unsigned char bytes[32];
  random_bytes(bytes, sizeof bytes);
  return hex(bytes, sizeof bytes);
}

std::string desk_token_hash(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return hex(digest, sizeof digest);
}

Caller identify_desk(const std::optional<std::string>& cookie, const FindDeskByHash& find) {
  Caller caller;
  caller.kind = Caller::Kind::kStranger;
  // An empty or over-long cookie is a stranger without any hashing or lookup.
  if (!cookie || cookie->empty() || cookie->size() > 256) return caller;
  const std::string hash = desk_token_hash(*cookie);
  const std::optional<DeskRecord> desk = find(hash);
  if (!desk || !same_bytes(desk->token_hash, hash)) return caller;
  caller.kind = Caller::Kind::kDesk;
  caller.desk_id = desk->id;
  caller.name = desk->name;
  caller.state = desk->state;
  caller.role = role_from_key(desk->role);
  return caller;
}

std::string new_pairing_code() {
  // 248 = 8 × 31: bytes at or above it are drawn again, so that every symbol
  // is equally likely.
  constexpr unsigned kLimit = 248;
  std::string code;
  while (code.size() < kCodeLength) {
    unsigned char bytes[16];
    random_bytes(bytes, sizeof bytes);
    for (unsigned char byte : bytes) {
      // Bytes 248 to 255 are skipped, and a batch of 16 is drawn again until the code is full.
      if (byte < kLimit && code.size() < kCodeLength) {
        code.push_back(kCodeAlphabet[byte % kCodeAlphabet.size()]);
      }
    }
  }
  return code;
}

std::string shown_pairing_code(std::string_view code) {
  // A code of any other length is shown as given; a full one as its first four symbols, a dash,
  // then the rest.
  if (code.size() != kCodeLength) return std::string(code);
  return std::string(code.substr(0, 4)) + "-" + std::string(code.substr(4));
}

std::string typed_pairing_code(std::string_view typed) {
  std::string code;
  for (char c : typed) {
    // Dashes and spaces are dropped and ASCII letters uppercased, so "abcd-efgh" reads as
    // "ABCDEFGH"; keeping stops after 65 characters.
    if (c == '-' || c == ' ' || c == '\t') continue;
    code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    if (code.size() > 64) break;
  }
  return code;
}

bool same_pairing_code(std::string_view typed, std::string_view code) {
  // An empty code never matches, even an empty typed one.
  return !code.empty() && same_bytes(typed, code);
}

std::string new_check_number() {
  for (;;) {
    unsigned char bytes[2];
    random_bytes(bytes, sizeof bytes);
    const unsigned value = (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
    if (value >= 60000) continue;  // 60000 = 6 × 10000: every number equally likely
    std::string text = std::to_string(value % 10000);
    // Padded to four digits: 42 becomes "0042".
    return std::string(4 - text.size(), '0') + text;
  }
}

}  // namespace gavel
