// Desk access: who a request comes from and what it may do.
//
// The listener a request arrived on decides who it is, never a header: the
// loopback listener (127.0.0.1) is the head desk, which may do everything; the
// venue listener (ADDRESS:PORT, open only while the head desk serves desks)
// hears desks, each known by the token its browser holds in the `gavel_desk`
// cookie, and strangers. A desk approved with a role may use the routes that
// name that role; everything else is refused with a sentence naming the desk.
//
// This unit knows nothing of the HTTP library: the server hands it the
// listener, the few headers it judges, and the route's access.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/desks.h"

namespace gavel {

// What a desk is for. Each role fixes the routes a desk may use.
enum class Role : unsigned {
  kCashier = 1u << 0,      // the checkout desk, the invoices list
  kDoor = 1u << 1,         // registering and correcting bidders
  kClerk = 1u << 2,        // recording lots as they sell
  kPaddleRaise = 1u << 3,  // recording gifts
  kDisplay = 1u << 4,      // the projector display
};

// Every role, in the order the head desk offers them.
inline constexpr Role kRoles[] = {Role::kCashier, Role::kDoor, Role::kClerk, Role::kPaddleRaise,
                                  Role::kDisplay};

// A set of roles: the desks besides the head desk that may use a route.
class Roles {
 public:
  constexpr Roles() = default;
  constexpr Roles(Role role) : bits_(static_cast<unsigned>(role)) {}  // NOLINT: a role is a set
  constexpr bool contains(Role role) const { return (bits_ & static_cast<unsigned>(role)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  friend constexpr Roles operator|(Roles a, Roles b) {
    Roles both;
    both.bits_ = a.bits_ | b.bits_;
    return both;
  }

 private:
  unsigned bits_ = 0;
};

constexpr Roles operator|(Role a, Role b) { return Roles(a) | Roles(b); }

// The role stored and sent for `key` ("cashier", "door", "clerk",
// "paddle_raise", "display"), or none.
std::optional<Role> role_from_key(std::string_view key);
const char* role_key(Role role);
// As pages and messages show it: "cashier", "paddle raise".
const char* role_label(Role role);
// What the role does, for the head desk choosing one.
const char* role_description(Role role);
// The name of the route a desk of this role starts on ("main.checkout").
const char* role_first_route(Role role);

// Who a request comes from.
struct Caller {
  enum class Kind {
    kHead,      // the loopback listener
    kDesk,      // the venue listener, with the token of a stored desk (any state)
    kStranger,  // the venue listener, without a stored desk's token
  };
  Kind kind = Kind::kHead;
  std::int64_t desk_id = 0;
  std::string name;   // the desk's name
  std::string state;  // pending, approved, refused, revoked
  std::optional<Role> role;

  bool is_head() const { return kind == Kind::kHead; }
  // A desk the head desk approved, with its role.
  bool is_approved_desk() const {
    return kind == Kind::kDesk && state == "approved" && role.has_value();
  }
  // The name that records and pages give the caller: "Head desk" or the desk's.
  std::string who() const { return is_head() ? std::string("Head desk") : name; }
};

// How the server treats requests of one route, beyond the handler.
struct RouteAccess {
  Roles roles;               // the desks besides the head desk that may use it
  bool any_browser = false;  // open to every browser on both listeners (static files, pairing)
  bool page = false;         // a GET answers an HTML page
};

enum class Verdict {
  kAllow,
  kPairFirst,   // a GET of a page from a browser that is no approved desk: to /pair
  kRefuse,      // 403, the bare status page
  kBeyondRole,  // 403, with beyond_role_message()
};

// Whether `caller` may send `method` ("GET", "POST", ...) to a route with `access`.
Verdict decide_access(const Caller& caller, const RouteAccess& access, std::string_view method);

// "This desk (Cashier 2, cashier) cannot open that page. Ask the head desk."
std::string beyond_role_message(const Caller& caller);

// --- Trust checks on the venue listener -------------------------------------

// The address and port the venue listener serves.
struct VenueAddress {
  std::string address;  // "192.168.4.23"
  int port = 0;
  // "192.168.4.23:5050", as the Host header names it.
  std::string host() const { return address + ":" + std::to_string(port); }
  // "http://192.168.4.23:5050", as the Origin header names it.
  std::string origin() const { return "http://" + host(); }
};

// The Host header must name the venue address itself (against DNS rebinding).
bool is_venue_host(const std::optional<std::string>& host, const VenueAddress& venue);

// Whether a request may change something or take a file: its Origin (or, when
// it has none, its Referer) is the venue's own; with neither, only when
// `required` is false (a GET that asks for a file by a typed address). A
// browser's own cross-site marker refuses it in any case.
bool is_venue_origin(const std::optional<std::string>& origin,
                     const std::optional<std::string>& referer,
                     const std::optional<std::string>& fetch_site, bool required,
                     const VenueAddress& venue);

// Whether `address` is one the venue listener may serve on: an IPv4 address
// in dotted form other than 127.0.0.1 and other than the any-address.
bool is_servable_address(std::string_view address);
// Whether `address` lies in 127.0.0.0/8 (the computer itself).
bool is_loopback_address(std::string_view address);

// --- Tokens and codes ---------------------------------------------------------

// The cookie a desk's browser holds its token in.
inline constexpr const char* kDeskCookie = "gavel_desk";

// A new random 256-bit token, base64url without padding (43 characters).
std::string new_desk_token();
// SHA-256 of the token, in hex: what the database keeps.
std::string desk_token_hash(std::string_view token);

// The caller a venue request's desk cookie names: a desk in whatever state it
// is, or a stranger when the cookie is missing or matches no desk. `find`
// looks a desk up by its token's hash (find_desk_by_token_hash); the stored
// hash is compared again here, in constant time.
using FindDeskByHash = std::function<std::optional<DeskRecord>(const std::string& token_hash)>;
Caller identify_desk(const std::optional<std::string>& cookie, const FindDeskByHash& find);

// The symbols of pairing codes: no 0/O, 1/I/L, so that nothing is misread.
inline constexpr std::string_view kCodeAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::size_t kCodeLength = 8;

// A new random pairing code of kCodeLength symbols of kCodeAlphabet.
std::string new_pairing_code();
// "ABCD-EFGH" for "ABCDEFGH".
std::string shown_pairing_code(std::string_view code);
// A typed code as compared: spaces and dashes dropped, letters upper-cased.
std::string typed_pairing_code(std::string_view typed);
// Whether a typed code (as typed_pairing_code gives it) is `code`, compared in
// constant time.
bool same_pairing_code(std::string_view typed, std::string_view code);
// A random four-digit number, "0000" to "9999".
std::string new_check_number();

}  // namespace gavel
