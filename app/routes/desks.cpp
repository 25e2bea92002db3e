// Desks: the head desk's Desks page (serving desks on one of this computer's
// addresses, the pairing code and its QR code, approving each desk that asks
// with a role, refusing and revoking), and on the venue listener the pairing
// page a new desk opens.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/activity.h"
#include "app/models/desks.h"
#include "app/models/unit_of_work.h"
#include "app/platform/platform.h"
#include "app/routes/acting_desk.h"
#include "app/routes/desk_access.h"
#include "app/routes/desk_room.h"
#include "app/routes/handlers.h"
#include "app/routes/json_response.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/services/qr_code.h"
#include "app/support/clock.h"
#include "app/support/utf8.h"

namespace gavel::handlers {

namespace {

using Clock = std::chrono::system_clock;

// Counted in characters by character_count, not in bytes, against the 40 that kNameTooLong names.
constexpr std::size_t kMaxNameCharacters = 40;
// A desk's browser keeps its token for a month: a tablet that restarts stays paired.
constexpr const char* kDeskCookieLifetime = "2592000";

// Also shown when the window has expired or none is open, since check_code answers kWrong for all
// three.
constexpr const char* kWrongCode =
    "That pairing code is wrong or has expired. Ask the head desk for the code on its Desks page.";
constexpr const char* kTooManyCodes =
    "Too many wrong codes: open a new pairing window on the head desk.";
constexpr const char* kNameRequired = "Give this desk a name, such as Cashier 2.";
constexpr const char* kNameTooLong = "A desk name is at most 40 characters.";

// The name typed for a desk: white space and control characters at the ends
// dropped, runs of them inside made one space.
std::string clean_desk_name(std::string_view typed) {
  std::string name;
  bool gap = false;
  for (unsigned char c : typed) {
    // Bytes at or below 0x20 and DEL are gaps; bytes above 0x7f, such as UTF-8 sequences, are
    // kept. A gap is remembered only once something is kept and written only before the next kept
    // byte, so "  Cashier\t\t2 " becomes "Cashier 2".
    if (c <= 0x20 || c == 0x7f) {
      gap = !name.empty();
      continue;
    }
    if (gap) name.push_back(' ');
    gap = false;
    name.push_back(static_cast<char>(c));
  }
  return name;
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx): "Café" is 5 bytes and 4
  // characters.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string utc_iso(Clock::time_point when) {
  // Gives ISO 8601 in UTC with a trailing Z, 20 characters, for the page's until_iso and the JSON
  // API.
  const std::tm utc = platform::utc_calendar_time(Clock::to_time_t(when));
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string pair_url(const VenueAddress& venue) { return venue.origin() + url_for("main.pair"); }

const char* state_text(const std::string& state) {
  if (state == "pending") return "waiting to join";
  if (state == "approved") return "approved";
  if (state == "refused") return "refused";
  // Any state other than the three named reads as "revoked".
  return "revoked";
}

std::string desk_url(std::string_view route, std::int64_t id) {
  return url_for(route, {{"desk_id", std::to_string(id)}});
}

// One entry per role in kRoles order, each with the stored key the approve form sends back.
data role_options() {
  data list = data::type::list;
  for (Role role : kRoles) {
    data item;
    item.set("key", role_key(role));
    item.set("description", role_description(role));
    list.push_back(item);
  }
  return list;
}

std::string last_seen_text(const DeskRoom& room, std::int64_t id) {
  const auto seen = room.last_seen(id);
  // Last-seen times live only in the room's memory, so after a restart each desk reads "not since
  // Gavel started" until its next request.
  return seen ? local_time_text("%H:%M:%S", *seen) : std::string("not since Gavel started");
}

Response to_desks() { return redirect("main.desks"); }

// A desk as the activity log names it: "Cashier 2 (192.168.4.23, cashier)".
std::string desk_detail(const DeskRecord& desk, const std::string& role = {}) {
  const std::optional<Role> known = role_from_key(role.empty() ? desk.role : role);
  return desk.name + " (" + desk.address + (known ? std::string(", ") + role_label(*known) : "") +
         ")";
}

// Moves the desk `id` on from one of `from` to `to` (with `role` when
// approving), with its activity row, in one transaction; answers the desk as
// it was, or none when it is not in one of those states any more. Throws
// HttpError(404) when there is no such desk.
std::optional<DeskRecord> decide_desk(RequestContext& ctx, std::int64_t id,
                                      std::initializer_list<const char*> from, const char* to,
                                      ActivityAction action, const std::string& role = {}) {
  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  // The write transaction begins before the read, so the desk as read and its change belong to the
  // same transaction; get_or_404 throws when the id names no desk.
  const DeskRecord desk = get_or_404(find_desk(uow, id));
  for (const char* state : from) {
    // change_desk_state is tried once per allowed state and succeeds only if the desk is still in
    // it, so the activity row and the commit follow only a change actually made.
    if (change_desk_state(uow, id, state, to, role)) {
      record_activity(uow, acting_desk_name(ctx), action, desk_detail(desk, role));
      uow.commit();
      return desk;
    }
  }
  // No allowed state matched: the warning names the state read at the start, and nothing is
  // committed.
  ctx.flash("warning", desk.name + " was already " + state_text(desk.state) + ".");
  return std::nullopt;
}

// The pairing page: the form, or the desk's waiting page while it is pending.
Response pair_page(RequestContext& ctx, int status, const std::string& problem,
                   const std::string& typed_name) {
  const Caller& caller = ctx.caller();
  data values;
  // A pending desk gets its waiting page with its check number and the status URL; everyone else
  // gets the form.
  if (caller.kind == Caller::Kind::kDesk && caller.state == "pending") {
    std::optional<DeskRecord> desk;
    {
      UnitOfWork& uow = ctx.db();
      // The check number is read from the stored desk, as Caller does not carry it; when the desk
      // is gone it is shown empty.
      desk = find_desk(uow, caller.desk_id);
    }
    values.set("waiting", true);
    values.set("name", caller.name);
    values.set("check_number", desk ? desk->check_number : std::string());
    values.set("status_url", url_for("main.pair_status"));
  } else {
    values.set("waiting", false);
    values.set("problem", problem);
    values.set("has_problem", flag(!problem.empty()));
    values.set("desk_name", typed_name);
    // A refused or revoked desk with no problem of its own is told why it must pair again; every
    // state other than refused gets the revoked sentence.
    if (problem.empty() && caller.kind == Caller::Kind::kDesk) {
      values.set("has_problem", true);
      values.set("problem",
                 caller.state == "refused"
                     ? "The head desk refused this desk. Ask it for the code to pair again."
                     : "The head desk revoked this desk. Ask it for the code to pair "
                       "again.");
    }
    values.set("pair_url", url_for("main.pair"));
  }
  Response response = page(ctx, "pair.html", std::move(values), "Join as a desk", "");
  // The status is set after rendering, so the same page serves 200, 400 and 403 answers.
  response.status = status;
  return response;
}

}  // namespace

Response desks(RequestContext& ctx) {
  DeskRoom& room = ctx.desks();
  UnitOfWork& uow = ctx.db();
  const std::vector<DeskRecord> stored = all_desks(uow);
  const std::optional<DeskVenue> last_venue = desk_venue(uow);
  const std::optional<VenueAddress> serving = room.serving();

  data values;
  values.set("serving", flag(serving.has_value()));
  // The address preselected: the one served now, else the last stored venue, else none.
  const std::string chosen = serving ? serving->address : last_venue ? last_venue->address : "";
  data addresses = data::type::list;
  for (const ServableAddress& entry : servable_addresses()) {
    data item;
    item.set("address", entry.address);
    item.set("label", entry.label);
    item.set("selected", flag(entry.address == chosen));
    addresses.push_back(item);
  }
  values.set("has_addresses", flag(addresses.is_non_empty_list()));
  values.set("addresses", addresses);
  values.set("open_url", url_for("main.open_desks"));
  values.set("close_url", url_for("main.close_desks"));
  values.set("pairing_url", url_for("main.new_pairing"));
  values.set("revoke_all_url", url_for("main.revoke_all_desks"));
  values.set("api_url", url_for("main.api_desks"));
  if (serving) {
    values.set("serving_address", serving->host());
    values.set("pair_url", pair_url(*serving));
    // No window means it expired or too many wrong codes closed it, so no code or QR code is
    // shown.
    if (const std::optional<PairingWindow> window = room.window()) {
      data pairing;
      // The code, without its dash, rides in the fragment after '#', which browsers keep out of
      // the request they send.
      const std::string link = pair_url(*serving) + "#code=" + window->code;
      pairing.set("code", shown_pairing_code(window->code));
      pairing.set("until", local_time_text("%H:%M:%S", window->until));
      pairing.set("until_iso", utc_iso(window->until));
      pairing.set("link", link);
      pairing.set("qr_svg", qr_code_svg(link, "QR code of " + link));
      values.set("pairing", pairing);
    }
  }

  data pending = data::type::list;
  data approved = data::type::list;
  data past = data::type::list;
  for (const DeskRecord& desk : stored) {
    data item;
    item.set("id", std::to_string(desk.id));
    item.set("name", desk.name);
    item.set("address", desk.address);
    const std::optional<Role> role = role_from_key(desk.role);
    item.set("role", role ? role_label(*role) : "");
    item.set("state", state_text(desk.state));
    // Pending desks get approve and refuse links with the role choices, approved desks their
    // last-seen time and a revoke link, and refused or revoked desks go to the past list.
    if (desk.state == "pending") {
      item.set("check_number", desk.check_number);
      item.set("approve_url", desk_url("main.approve_desk", desk.id));
      item.set("refuse_url", desk_url("main.refuse_desk", desk.id));
      item.set("roles", role_options());
      pending.push_back(item);
    } else if (desk.state == "approved") {
      item.set("last_seen", last_seen_text(room, desk.id));
      item.set("revoke_url", desk_url("main.revoke_desk", desk.id));
      approved.push_back(item);
    } else {
      past.push_back(item);
    }
  }
  values.set("has_pending", flag(pending.is_non_empty_list()));
  values.set("pending", pending);
  values.set("has_approved", flag(approved.is_non_empty_list()));
  values.set("approved", approved);
  values.set("has_past", flag(past.is_non_empty_list()));
  values.set("past", past);
  return page(ctx, "desks.html", std::move(values), "Desks", "desks");
}

Response api_desks(RequestContext& ctx) {
  DeskRoom& room = ctx.desks();
  nlohmann::json answer;
  const std::optional<VenueAddress> serving = room.serving();
  answer["serving"] = serving ? nlohmann::json(serving->host()) : nlohmann::json(nullptr);
  // The pairing is reported only while serving, so it is null once desks are closed.
  const std::optional<PairingWindow> window = serving ? room.window() : std::nullopt;
  answer["pairing"] =
      window ? nlohmann::json{{"code", window->code}, {"until", utc_iso(window->until)}}
             : nlohmann::json(nullptr);
  nlohmann::json list = nlohmann::json::array();
  for (const DeskRecord& desk : all_desks(ctx.db())) {
    const auto seen = room.last_seen(desk.id);
    list.push_back(
        {{"id", desk.id},
         {"name", desk.name},
         {"role", desk.role.empty() ? nlohmann::json(nullptr) : nlohmann::json(desk.role)},
         {"state", desk.state},
         {"address", desk.address},
         {"last_seen", seen ? nlohmann::json(utc_iso(*seen)) : nlohmann::json(nullptr)}});
  }
  answer["desks"] = list;
  return json_response(answer);
}

Response open_desks(RequestContext& ctx) {
  // The address gets the same trimming as desk names, then must pass may_serve_on, which checks
  // this computer's interfaces as they are now.
  const std::string address = clean_desk_name(ctx.form().value("address"));
  if (!may_serve_on(address)) {
    ctx.flash("danger", "Choose one of the network addresses of this computer to serve desks on.");
    return to_desks();
  }
  try {
    ctx.desks().open(address);
  } catch (const std::runtime_error& failure) {
    ctx.flash("danger", shown_text(failure));
    return to_desks();
  }
  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  // Stored only once the listener is up, marked as open.
  set_desk_venue(uow, address, true);
  record_activity(uow, acting_desk_name(ctx), ActivityAction::kDesksOpened,
                  "on " + ctx.desks().serving()->origin());
  uow.commit();
  ctx.flash("success", "Desks can join at " + pair_url(*ctx.desks().serving()) +
                           " with the code below, for the next few minutes.");
  return to_desks();
}

Response close_desks(RequestContext& ctx) {
  // Read before close, which clears it, because the stored venue and the activity row need the
  // address.
  const std::optional<VenueAddress> serving = ctx.desks().serving();
  ctx.desks().close();
  // Closing when nothing was served stores nothing and shows no message.
  if (serving) {
    UnitOfWork& uow = ctx.db();
    uow.begin_write();
    set_desk_venue(uow, serving->address, false);
    record_activity(uow, acting_desk_name(ctx), ActivityAction::kDesksClosed,
                    "on " + serving->origin());
    uow.commit();
    ctx.flash("success",
              "Desks are closed. Paired desks can work again as soon as you open to desks again.");
  }
  return to_desks();
}

Response new_pairing(RequestContext& ctx) {
  // A pairing window is offered only while the venue listener serves.
  if (!ctx.desks().serving()) {
    ctx.flash("warning",
              "Open to desks first: the pairing code works only while desks are served.");
    return to_desks();
  }
  const PairingWindow window = ctx.desks().new_window();
  ctx.flash("success", "New pairing code " + shown_pairing_code(window.code) +
                           "; the old code no longer works.");
  return to_desks();
}

Response approve_desk(RequestContext& ctx) {
  // A missing or unknown role is refused before any change; the desk is looked up only to name it
  // in the message, with 404 when it is gone.
  const std::optional<Role> role = role_from_key(ctx.form().value("role"));
  if (!role) {
    const DeskRecord desk = get_or_404(find_desk(ctx.db(), ctx.int_param("desk_id")));
    ctx.flash("danger", "Choose a role for " + desk.name + " before approving it.");
    return to_desks();
  }
  // Empty when the desk was no longer pending; decide_desk has flashed the warning.
  if (const auto desk = decide_desk(ctx, ctx.int_param("desk_id"), {"pending"}, "approved",
                                    ActivityAction::kDeskApproved, role_key(*role))) {
    ctx.flash("success", desk->name + " joined as " + role_label(*role) + ".");
  }
  return to_desks();
}

Response refuse_desk(RequestContext& ctx) {
  if (const auto desk = decide_desk(ctx, ctx.int_param("desk_id"), {"pending"}, "refused",
                                    ActivityAction::kDeskRefused)) {
    ctx.flash("success", desk->name + " was refused.");
  }
  return to_desks();
}

Response revoke_desk(RequestContext& ctx) {
  // Pending desks may be revoked too, dropping a desk before it was ever approved.
  if (const auto desk = decide_desk(ctx, ctx.int_param("desk_id"), {"approved", "pending"},
                                    "revoked", ActivityAction::kDeskRevoked)) {
    ctx.flash("success", desk->name + " was revoked: it can no longer use Gavel.");
  }
  return to_desks();
}

Response revoke_all_desks(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  int count = 0;
  for (const DeskRecord& desk : all_desks(uow)) {
    // Refused and revoked desks stay as they are; each changed desk gets its own activity row, all
    // in one transaction.
    if (desk.state != "approved" && desk.state != "pending") continue;
    change_desk_state(uow, desk.id, desk.state, "revoked");
    record_activity(uow, acting_desk_name(ctx), ActivityAction::kDeskRevoked, desk_detail(desk));
    ++count;
  }
  uow.commit();
  // Three revoked desks give "All 3 desks were revoked."
  ctx.flash("success", count == 0   ? std::string("There was no desk to revoke.")
                       : count == 1 ? std::string("The one desk was revoked.")
                                    : "All " + std::to_string(count) + " desks were revoked.");
  return to_desks();
}

Response pair(RequestContext& ctx) {
  const Caller& caller = ctx.caller();
  // The head desk never pairs and an approved desk goes to its role's first page, so only
  // strangers and unapproved desks reach the form.
  if (caller.is_head()) return to_desks();
  if (caller.is_approved_desk()) return redirect(role_first_route(*caller.role));
  if (ctx.method() != "POST") return pair_page(ctx, 200, "", "");

  const std::string name = clean_desk_name(ctx.form().value("desk_name"));
  // The code is checked before the name, so every POST with a wrong code counts against the window
  // whatever name it carries.
  switch (ctx.desks().check_code(typed_pairing_code(ctx.form().value("code")))) {
    case CodeCheck::kRight:
      break;
    case CodeCheck::kWrong:
      return pair_page(ctx, 403, kWrongCode, name);
    case CodeCheck::kTooMany:
      return pair_page(ctx, 403, kTooManyCodes, name);
  }
  if (name.empty()) return pair_page(ctx, 400, kNameRequired, name);
  if (character_count(name) > kMaxNameCharacters) return pair_page(ctx, 400, kNameTooLong, name);

  // Only the token's SHA-256 hash is stored; the token itself goes only to the browser, in the
  // cookie.
  const std::string token = new_desk_token();
  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  if (desk_name_in_use(uow, name)) {
    // Rolled back so that nothing of this request is written.
    uow.rollback();
    return pair_page(ctx, 400, "A desk named " + name + " is already paired: choose another name.",
                     name);
  }
  // The desk starts pending, with the address it called from and a fresh four-digit check number.
  add_pending_desk(uow, name, ctx.remote_address(), new_check_number(), desk_token_hash(token));
  uow.commit();
  // After the redirect, the GET of the pair page finds this cookie's desk pending and shows the
  // waiting page.
  Response response = redirect("main.pair");
  response.headers.emplace_back(
      "Set-Cookie", std::string(kDeskCookie) + "=" + token +
                        "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" + kDeskCookieLifetime);
  return response;
}

Response pair_status(RequestContext& ctx) {
  const Caller& caller = ctx.caller();
  // Only desks, in any state, get the JSON; strangers and the head desk get a bare 403.
  if (caller.kind != Caller::Kind::kDesk) return status_page(403);
  // role is null while the desk has no role, as for a pending desk.
  return json_response(
      {{"state", caller.state},
       {"role", caller.role ? nlohmann::json(role_key(*caller.role)) : nlohmann::json(nullptr)}});
}

}  // namespace gavel::handlers
