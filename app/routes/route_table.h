// The route table: every URL the program answers, as data.
//
// Paths are matched after percent-decoding. URL parameters come in three
// kinds: `int` (ASCII digits, no sign, within the signed 64-bit range), `path`
// (one or more characters, slashes allowed, not starting with a slash) and
// plain (one or more characters, no slash). A trailing slash that no route has
// matches nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/routes/desk_access.h"
#include "app/routes/http.h"

namespace gavel {

using Handler = Response (*)(RequestContext&);

// How the server treats a route's requests beyond calling its handler; a set
// of flags, so a route carries its own policies whatever it is named.
enum class RoutePolicy : unsigned {
  kNone = 0,
  // Refused when another site asks, even by GET: the route writes files,
  // starts programs or hands out the whole database. (Every POST is checked in
  // any case.)
  kSameOriginOnly = 1u << 0,
  // A GET builds a page or file that can take megabytes on a large event; at
  // most two such builds run at once.
  kHeavy = 1u << 1,
  // Answers may be kept by the browser (the embedded assets); all others are
  // sent with "Cache-Control: no-store".
  kCacheable = 1u << 2,
  // A POST that carries a file: one whose body is larger than the server reads
  // still reaches the handler, empty (RequestContext::body_too_large), so that
  // the page can say the file is too large; other routes answer 413.
  kTakesFile = 1u << 3,
  // A GET answers an HTML page: on the venue listener, a browser that is not
  // an approved desk is sent to pairing instead of refused.
  kPage = 1u << 4,
  // Served to every browser on both listeners, desk or not (the embedded
  // files, pairing itself).
  kAnyBrowser = 1u << 5,
};

constexpr RoutePolicy operator|(RoutePolicy a, RoutePolicy b) {
  return static_cast<RoutePolicy>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// Whether `set` holds `flag`.
constexpr bool has(RoutePolicy set, RoutePolicy flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

struct Route {
  std::vector<std::string> methods;  // "GET", "POST"
  std::string pattern;               // "/bidders/delete/<int:bidder_id>"
  std::string name;                  // "main.delete_bidder"
  Handler handler;
  RoutePolicy policy = RoutePolicy::kNone;
  // The desks besides the head desk that may use the route (the head desk
  // may use every route); none: the head desk's alone.
  Roles roles = {};

  bool allows(std::string_view method) const;
  RouteAccess access() const {
    return {roles, has(policy, RoutePolicy::kAnyBrowser), has(policy, RoutePolicy::kPage)};
  }
  // The Allow header: the route's methods with HEAD (for GET) and OPTIONS.
  std::string allow_header() const;
};

const std::vector<Route>& routes();

// The route named `name`; none when there is no such route.
const Route* find_route(std::string_view name);

// Whether `caller` may use route `name` (a link or button to it is shown).
bool may_use(const Caller& caller, std::string_view name);

struct RouteParam {
  std::string name;
  bool is_int = false;
  std::int64_t int_value = 0;
  std::string text;
};

struct RouteMatch {
  const Route* route = nullptr;
  std::vector<RouteParam> params;
};

// The route whose pattern matches the decoded `path`, with its parameters; none
// when no route matches (or an `int` parameter is out of range).
std::optional<RouteMatch> match_route(std::string_view path);

// The path of route `name` with `params` filled in (percent-encoded), for links
// and redirects. Throws std::out_of_range for an unknown route or parameter.
std::string url_for(std::string_view name, const std::map<std::string, std::string>& params = {});

}  // namespace gavel
