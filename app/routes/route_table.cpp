/*
 * Holds every route as data and uses it both to match request paths and to build links. Each
 * pattern is split once into literal and parameter tokens, on first use, and kept in a static list
 * in table order. match_route tries that list in order and returns the first route that matches,
 * so table order decides between overlapping patterns. url_for fills the same tokens with values.
 * find_route and may_use look routes up by name for access checks, and allows and allow_header
 * answer method questions for a single route.
 */
#include "app/routes/route_table.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "app/routes/handlers.h"

namespace gavel {

namespace {

// kPlain covers both "<name>" and any prefix other than int or path, so "<str:x>" matches as a
// plain parameter.
enum class Kind { kLiteral, kInt, kPath, kPlain };

struct Token {
  Kind kind;
  std::string text;  // the literal, or the parameter's name
};

// Splits "/a/<int:id>/b" into literal and parameter tokens.
std::vector<Token> tokenize(std::string_view pattern) {
  // Example: "/a/<int:id>/b" gives the literal "/a/", the int "id", then the literal "/b". A
  // pattern that starts with '<' has open == 0, so no empty literal is pushed.
  std::vector<Token> tokens;
  while (!pattern.empty()) {
    std::size_t open = pattern.find('<');
    if (open != 0) {
      tokens.push_back({Kind::kLiteral, std::string(pattern.substr(0, open))});
      // With no '<' left, open is npos, so the literal takes the rest of the pattern and the loop
      // ends.
      if (open == std::string_view::npos) break;
      pattern.remove_prefix(open);
    }
    std::size_t close = pattern.find('>');
    // The pattern now starts at '<'. For "<int:id>/b", close is 7, spec is "int:id", and removing
    // 8 characters leaves "/b" for the next pass.
    std::string_view spec = pattern.substr(1, close - 1);
    pattern.remove_prefix(close + 1);
    std::size_t colon = spec.find(':');
    if (colon == std::string_view::npos) {
      tokens.push_back({Kind::kPlain, std::string(spec)});
    } else {
      std::string_view kind = spec.substr(0, colon);
      tokens.push_back({kind == "int"    ? Kind::kInt
                        : kind == "path" ? Kind::kPath
                                         : Kind::kPlain,
                        std::string(spec.substr(colon + 1))});
    }
  }
  return tokens;
}

struct CompiledRoute {
  const Route* route;
  std::vector<Token> tokens;
};

const std::vector<CompiledRoute>& compiled_routes() {
  // The list is built once, on the first call. Each entry points into the table that routes()
  // keeps in a static const vector, so the pointers stay valid for the life of the program.
  static const std::vector<CompiledRoute> compiled = [] {
    std::vector<CompiledRoute> list;
    for (const Route& route : routes()) list.push_back({&route, tokenize(route.pattern)});
    return list;
  }();
  return compiled;
}

// Literals must be an exact prefix of what is left of the path. A parameter takes everything up to
// the next slash, or for path the whole rest. The parameters come back in pattern order.
std::optional<std::vector<RouteParam>> match_tokens(const std::vector<Token>& tokens,
                                                    std::string_view path) {
  std::vector<RouteParam> params;
  for (const Token& token : tokens) {
    if (token.kind == Kind::kLiteral) {
      // substr clamps when the path is shorter than the literal, so a short path just compares
      // unequal.
      if (path.substr(0, token.text.size()) != token.text) return std::nullopt;
      path.remove_prefix(token.text.size());
      continue;
    }
    // Every parameter in the table ends its segment (or, for `path`, the URL).
    std::size_t end = token.kind == Kind::kPath ? path.size() : path.find('/');
    // A parameter at the end of the URL has no slash after it, so it takes the rest of the path.
    if (end == std::string_view::npos) end = path.size();
    std::string_view value = path.substr(0, end);
    // An empty value matches nothing, so "/lots//edit" does not reach edit_lot.
    if (value.empty()) return std::nullopt;
    RouteParam param;
    param.name = token.text;
    if (token.kind == Kind::kInt) {
      // Digits are checked first because from_chars would accept a leading '-'. "-5" stops here.
      // "99999999999999999999" passes this test, but from_chars then reports it out of range.
      if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
      }
      auto [ptr, error] =
          std::from_chars(value.data(), value.data() + value.size(), param.int_value);
      // The whole value must convert, not just a leading part of it.
      if (error != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
      param.is_int = true;
    } else if (token.kind == Kind::kPath && value.front() == '/') {
      return std::nullopt;
    }
    param.text = std::string(value);
    params.push_back(std::move(param));
    path.remove_prefix(end);
  }
  // Anything left over refuses the match: "/lots/" leaves "/" after the literal "/lots", so a
  // trailing slash matches nothing.
  if (!path.empty()) return std::nullopt;
  return params;
}

}  // namespace

// HEAD is allowed wherever GET is. The comparison is case-sensitive.
bool Route::allows(std::string_view method) const {
  if (method == "HEAD") method = "GET";
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

// Example: methods {"GET", "POST"} give "GET, HEAD, OPTIONS, POST", while {"POST"} alone gives
// "OPTIONS, POST".
std::string Route::allow_header() const {
  std::vector<std::string> all = methods;
  if (allows("GET")) all.push_back("HEAD");
  all.push_back("OPTIONS");
  std::sort(all.begin(), all.end());
  std::string header;
  for (const auto& method : all) header += (header.empty() ? "" : ", ") + method;
  return header;
}

// The role sets below are only read while the static table is built, on the first call. A route
// given no roles defaults to empty Roles, which leaves it to the head desk; a route given no
// policy defaults to kNone.
const std::vector<Route>& routes() {
  using enum RoutePolicy;
  using enum Role;
  // Each route names the desks that may use it besides the head desk: a desk
  // leads to its role's first page from "/"; the paddle look-up serves every
  // desk that types paddle numbers.
  const Roles every_desk = kCashier | kDoor | kClerk | kPaddleRaise | kDisplay;
  const Roles paddle_typists = kCashier | kDoor | kClerk | kPaddleRaise;
  const Roles guest_finders = kCashier | kDoor;
  // Entry order is match order, because match_route returns the first entry whose pattern fits.
  static const std::vector<Route> table = {
      {{"GET"}, "/", "main.index", handlers::index, kHeavy | kPage, every_desk},
      {{"POST"}, "/backup", "main.backup", handlers::backup},
      {{"POST"}, "/close", "main.close_night", handlers::close_night},
      // Before the download route, whose <path:filename> would take "restore".
      {{"POST"}, "/backups/restore", "main.restore_backup", handlers::restore_backup},
      {{"GET"},
       "/backups/<path:filename>",
       "main.download_backup",
       handlers::download_backup,
       kSameOriginOnly | kHeavy},
      {{"GET", "POST"}, "/bidders", "main.bidders", handlers::bidders, kHeavy | kPage, kDoor},
      {{"GET"}, "/bidders/cards.pdf", "main.paddle_cards", handlers::paddle_cards, kHeavy, kDoor},
      {{"POST"}, "/bidders/delete/<int:bidder_id>", "main.delete_bidder", handlers::delete_bidder},
      {{"GET", "POST"},
       "/bidders/<int:bidder_id>/edit",
       "main.edit_bidder",
       handlers::edit_bidder,
       kPage,
       kDoor},
      {{"POST"},
       "/bidders/import",
       "main.guest_list_upload",
       handlers::guest_list_upload,
       kTakesFile},
      // Guests by name or paddle, for the forms that take a paddle number.
      {{"GET"}, "/api/guests", "main.api_guests", handlers::api_guests, kNone, guest_finders},
      {{"GET", "POST"},
       "/bidders/import/<int:upload_id>",
       "main.guest_list_preview",
       handlers::guest_list_preview,
       kHeavy | kPage},
      {{"GET", "POST"}, "/lots", "main.lots", handlers::lots, kHeavy | kPage},
      {{"GET"}, "/lots/bid_sheets.pdf", "main.bid_sheets", handlers::bid_sheets, kHeavy},
      {{"GET", "POST"}, "/lots/<int:lot_id>/edit", "main.edit_lot", handlers::edit_lot, kPage},
      {{"POST"}, "/lots/<int:lot_id>/delete", "main.delete_lot", handlers::delete_lot},
      {{"POST"},
       "/lots/import",
       "main.lot_catalogue_upload",
       handlers::lot_catalogue_upload,
       kTakesFile},
      {{"GET", "POST"},
       "/lots/import/<int:upload_id>",
       "main.lot_catalogue_preview",
       handlers::lot_catalogue_preview,
       kHeavy | kPage},
      {{"GET", "POST"}, "/clerking", "main.clerking", handlers::clerking, kHeavy | kPage, kClerk},
      {{"GET"},
       "/api/lot/<int:lot_number>",
       "main.get_lot_info",
       handlers::get_lot_info,
       kNone,
       kClerk},
      {{"GET"},
       "/api/paddle_valid/<int:paddle_number>",
       "main.check_paddle",
       handlers::check_paddle,
       kNone,
       paddle_typists},
      {{"GET"},
       "/api/lot_details/<int:lot_number>",
       "main.get_lot_details",
       handlers::get_lot_details,
       kNone,
       kClerk},
      {{"GET", "POST"}, "/donations", "main.donations", handlers::donations, kPage, kPaddleRaise},
      {{"POST"},
       "/donations/<int:donation_id>/delete",
       "main.delete_donation",
       handlers::delete_donation,
       kNone,
       kPaddleRaise},
      {{"GET"},
       "/api/totals",
       "main.api_totals",
       handlers::api_totals,
       kNone,
       kPaddleRaise | kDisplay},
      {{"GET"}, "/display", "main.display", handlers::display, kPage, kDisplay},
      {{"GET", "POST"}, "/sales", "main.sales", handlers::sales, kPage, guest_finders},
      {{"POST"},
       "/sales/<int:sale_id>/delete",
       "main.delete_sale",
       handlers::delete_sale,
       kNone,
       guest_finders},
      {{"GET", "POST"}, "/sales/items", "main.sale_items", handlers::sale_items},
      {{"GET"}, "/invoices", "main.invoices", handlers::invoices, kHeavy | kPage, kCashier},
      {{"GET"},
       "/invoice/pdf/<int:bidder_id>",
       "main.generate_pdf_invoice_route",
       handlers::generate_pdf_invoice_route,
       kSameOriginOnly | kHeavy},
      {{"GET"}, "/open_pdf/<path:filename>", "main.open_pdf", handlers::open_pdf, kSameOriginOnly},
      {{"GET"},
       "/invoices/print_all",
       "main.print_all_invoices",
       handlers::print_all_invoices,
       kSameOriginOnly | kHeavy},
      {{"GET"}, "/checkout", "main.checkout", handlers::checkout, kHeavy | kPage, kCashier},
      {{"POST"},
       "/checkout/<int:bidder_id>/payments",
       "main.record_payment",
       handlers::record_payment,
       kNone,
       kCashier},
      {{"POST"},
       "/checkout/payments/<int:payment_id>/void",
       "main.void_payment",
       handlers::void_payment,
       kNone,
       kCashier},
      {{"GET"},
       "/checkout/<int:bidder_id>/invoice.pdf",
       "main.print_invoice",
       handlers::print_invoice,
       kSameOriginOnly | kHeavy,
       kCashier},
      {{"GET"},
       "/display/checkout",
       "main.ready_to_pay_board",
       handlers::ready_to_pay_board,
       kPage,
       kCashier | kDisplay},
      {{"GET"},
       "/api/ready_to_pay",
       "main.api_ready_to_pay",
       handlers::api_ready_to_pay,
       kNone,
       kCashier | kDisplay},
      {{"GET"}, "/reports", "main.reports", handlers::reports, kHeavy | kPage},
      {{"GET"},
       "/reports/paper_pack.pdf",
       "main.paper_pack",
       handlers::paper_pack,
       kSameOriginOnly | kHeavy},
      {{"GET"}, "/report/csv/<report_name>", "main.export_csv", handlers::export_csv, kHeavy},
      {{"GET"},
       "/reports/reconciliation",
       "main.reconciliation",
       handlers::reconciliation,
       kHeavy | kPage},
      {{"GET"},
       "/reports/reconciliation.pdf",
       "main.reconciliation_pdf",
       handlers::reconciliation_pdf,
       kHeavy},
      {{"GET"}, "/activity", "main.activity", handlers::activity, kHeavy | kPage},
      {{"GET", "POST"}, "/settings", "main.settings", handlers::settings, kHeavy | kPage},
      {{"POST"}, "/settings/letters", "main.save_letter_details", handlers::save_letter_details},
      {{"GET"},
       "/donors/letters.pdf",
       "main.thank_you_letters",
       handlers::thank_you_letters,
       kHeavy},
      // Desks: the head desk's page and actions, and pairing on the venue listener.
      {{"GET"}, "/desks", "main.desks", handlers::desks, kPage},
      {{"GET"}, "/api/desks", "main.api_desks", handlers::api_desks},
      {{"POST"}, "/desks/open", "main.open_desks", handlers::open_desks},
      {{"POST"}, "/desks/close", "main.close_desks", handlers::close_desks},
      {{"POST"}, "/desks/pairing", "main.new_pairing", handlers::new_pairing},
      {{"POST"}, "/desks/revoke_all", "main.revoke_all_desks", handlers::revoke_all_desks},
      {{"POST"}, "/desks/<int:desk_id>/approve", "main.approve_desk", handlers::approve_desk},
      {{"POST"}, "/desks/<int:desk_id>/refuse", "main.refuse_desk", handlers::refuse_desk},
      {{"POST"}, "/desks/<int:desk_id>/revoke", "main.revoke_desk", handlers::revoke_desk},
      {{"GET", "POST"}, "/pair", "main.pair", handlers::pair, kPage | kAnyBrowser},
      {{"GET"}, "/pair/status", "main.pair_status", handlers::pair_status, kAnyBrowser},
      {{"GET"},
       "/static/<path:filename>",
       "static",
       handlers::static_file,
       kCacheable | kAnyBrowser},
  };
  return table;
}

// A linear search by exact name; the pointer returned points into the static table.
const Route* find_route(std::string_view name) {
  for (const Route& route : routes()) {
    if (route.name == name) return &route;
  }
  return nullptr;
}

// An unknown name gives false instead of throwing, so a misspelt name only hides the link. The
// check is made as for a GET.
bool may_use(const Caller& caller, std::string_view name) {
  const Route* route = find_route(name);
  if (route == nullptr) return false;
  return decide_access(caller, route->access(), "GET") == Verdict::kAllow;
}

// The path must already be percent-decoded, because the tokens compare raw text.
std::optional<RouteMatch> match_route(std::string_view path) {
  for (const CompiledRoute& compiled : compiled_routes()) {
    if (auto params = match_tokens(compiled.tokens, path)) {
      return RouteMatch{compiled.route, std::move(*params)};
    }
  }
  return std::nullopt;
}

// Parameters the pattern does not name are ignored, and a missing one throws from params.at.
// Example: "main.delete_sale" with sale_id "12" gives "/sales/12/delete". A path parameter keeps
// its slashes, so "main.download_backup" with filename "night/a.zip" gives "/backups/night/a.zip".
std::string url_for(std::string_view name, const std::map<std::string, std::string>& params) {
  for (const CompiledRoute& compiled : compiled_routes()) {
    if (compiled.route->name != name) continue;
    std::string url;
    for (const Token& token : compiled.tokens) {
      url += token.kind == Kind::kLiteral
                 ? token.text
                 : url_encode(params.at(token.text),
                              token.kind == Kind::kPath ? KeepSlash::kYes : KeepSlash::kNo);
    }
    return url;
  }
  // Reached only when no compiled route has this name.
  throw std::out_of_range("no route named " + std::string(name));
}

}  // namespace gavel
