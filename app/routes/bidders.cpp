// The bidder registry: the list and search of bidders, registration at the
// desk, correcting a registration, and deletion of a bidder who has bought
// nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/models/activity.h"
#include "app/models/bidder_registry.h"
#include "app/models/database.h"
#include "app/models/donations.h"
#include "app/models/fixed_price.h"
#include "app/models/lookups.h"
#include "app/models/payments.h"
#include "app/models/unit_of_work.h"
#include "app/routes/acting_desk.h"
#include "app/routes/csv_import.h"
#include "app/routes/handlers.h"
#include "app/routes/json_response.h"
#include "app/routes/route_table.h"
#include "app/routes/shown_paddle.h"
#include "app/routes/views.h"
#include "app/services/guest_list.h"
#include "app/support/form_numbers.h"

namespace gavel::handlers {

namespace {

constexpr const char* kRequired = "Paddle number and name are required.";
constexpr const char* kNotPositive = "Paddle number must be a positive integer.";

// The correction form's own `paddle_number` is the new paddle: the paddle its
// page showed comes in this field instead.
constexpr std::string_view kStoredPaddleField = "stored_paddle";

// The browser remembers the paddle number it registered last (a cookie), so
// that the next suggestion continues from the organiser's own numbering: walk-ins
// numbered from 500 go on from there, even when pre-registered guests hold
// higher numbers.
constexpr const char* kPaddleFromCookie = "paddle_from";

// At most this many guests are suggested while a name or paddle is typed.
constexpr std::size_t kGuestSuggestions = 20;

// A bidder as the activity log names them: "paddle 104: Ann Lee".
std::string bidder_detail(const Bidder& bidder) {
  return "paddle " + std::to_string(bidder.paddle_number) + ": " + bidder.name;
}

// What a correction changed, in words: "paddle 104: name Ann Lee → Ann Li";
// none when it changed nothing.
std::optional<std::string> correction_detail(const Bidder& before, const Bidder& after) {
  ChangeList changes;
  changes.add("paddle", std::to_string(before.paddle_number), std::to_string(after.paddle_number));
  changes.add("name", before.name, after.name);
  changes.add("phone", before.phone.value_or(""), after.phone.value_or(""));
  if (changes.empty()) return std::nullopt;
  return "paddle " + std::to_string(before.paddle_number) + ": " + changes.text();
}

std::string taken_message(std::int64_t paddle_number) {
  return "Paddle number " + std::to_string(paddle_number) + " is already taken.";
}

// The fields of the registration form, read by its rules.
struct RegistrationFields {
  std::int64_t paddle_number = 0;
  std::string name;
  std::optional<std::string> phone;
};

// Reads paddle_number, name and phone. Answers the refusal's message when the
// fields are not a registration: a missing field before an unreadable number.
std::variant<RegistrationFields, std::string> read_registration(const FormData& form) {
  std::optional<std::string> paddle_text = form.get("paddle_number");
  std::optional<std::string> name = form.get("name");
  if (!paddle_text || paddle_text->empty() || !name || name->empty()) return std::string(kRequired);
  // A number beyond the 64-bit range reads as no number at all.
  std::optional<std::int64_t> paddle_number = parse_form_integer(*paddle_text);
  if (!paddle_number || *paddle_number <= 0) return std::string(kNotPositive);
  return RegistrationFields{*paddle_number, *name, form.get("phone")};
}

// The paddle number the registration form offers: the smallest free number
// above the one this browser registered last, or above the highest registered.
std::optional<std::int64_t> suggested_paddle(RequestContext& ctx, UnitOfWork& uow,
                                             std::optional<std::int64_t> just_registered) {
  std::optional<std::int64_t> from = just_registered;
  if (!from) {
    if (auto cookie = ctx.cookie(kPaddleFromCookie)) {
      auto number = parse_form_integer(*cookie);
      if (number && *number > 0) from = number;
    }
  }
  if (!from) from = highest_paddle(uow).value_or(0);
  return next_free_paddle(uow, *from);
}

// The guest list, imported from a spreadsheet through the shared import steps.
const CsvImportKind& guest_list_kind() {
  static const CsvImportKind kind{
      .kind = "guest_list",
      .list_route = "main.bidders",
      .upload_route = "main.guest_list_upload",
      .preview_route = "main.guest_list_preview",
      .nav = "bidders",
      .title = "Import the guest list",
      .file_input = "guest_file",
      .help = {"First row: paddle_number (or Paddle), name (or First name and Last name) and "
               "optionally phone;",
               "other columns are left out. Comma or semicolon separated, UTF-8, at most 1 MiB.",
               "You see every row before anything is registered."},
      .columns = guest_list_columns(),
      .headings = {"Paddle", "Name", "Phone"},
      .one_record = "guest",
      .many_records = "guests",
      .plan = plan_guest_list,
      .store = register_guest_list,
  };
  return kind;
}

// Marks the "registered successfully!" message with the paddle it is about.
constexpr const char* kRegisteredPaddle = "registered_paddle";

// Marks a refused registration's message, which keeps the fields typed; and
// a refused correction's, with the id of the bidder being corrected.
constexpr const char* kRefusedRegistration = "refused_registration";
constexpr const char* kRefusedCorrection = "refused_correction";
constexpr const char* kFormFields[] = {"paddle_number", "name", "phone"};

// Queues a refusal that keeps what the form sent, so that the page it leads
// to fills the form again without the values passing through the URL.
void refuse_keeping_fields(RequestContext& ctx, std::string message, const char* about,
                           std::int64_t about_id = 0) {
  FlashMessage refusal("danger", std::move(message), about, about_id);
  for (const char* field : kFormFields) refusal.kept.emplace_back(field, ctx.form().value(field));
  ctx.flash(std::move(refusal));
}

// The fields kept by the queued refusal marked `about` (and `about_id`), or
// none when this page shows no such refusal.
const std::vector<std::pair<std::string, std::string>>* kept_fields(const RequestContext& ctx,
                                                                    std::string_view about,
                                                                    std::int64_t about_id = 0) {
  const std::vector<std::pair<std::string, std::string>>* kept = nullptr;
  for (const FlashMessage& message : ctx.flashes()) {
    if (message.about == about && message.about_id == about_id) kept = &message.kept;
  }
  return kept;
}

// The value of `field` among kept fields, or "".
std::string kept_value(const std::vector<std::pair<std::string, std::string>>& kept,
                       std::string_view field) {
  for (const auto& [name, value] : kept) {
    if (name == field) return value;
  }
  return {};
}

// The paddle number of the bidder whose registration this browser has just
// seen confirmed, so that the page can point that row out to the desk.
std::optional<std::int64_t> just_registered(const RequestContext& ctx) {
  std::optional<std::int64_t> paddle;
  for (const FlashMessage& message : ctx.flashes()) {
    if (message.about == kRegisteredPaddle) paddle = message.about_id;
  }
  return paddle;
}

Response show_bidders(RequestContext& ctx) {
  std::string search_query = ctx.query().value("q");
  UnitOfWork& uow = ctx.db();
  std::vector<Bidder> found = search_query.empty()
                                  ? all_bidders(uow)
                                  : search_bidders(uow, search_query, SearchOrder::kByPaddle);
  std::optional<std::int64_t> newest = just_registered(ctx);

  const std::string delete_prefix = url_prefix("main.delete_bidder", "bidder_id");
  const std::unordered_set<std::int64_t> invoiced = invoiced_bidder_ids(uow);
  const std::unordered_set<std::int64_t> paying = paying_bidder_ids(uow);
  const std::string checkout_url = url_for("main.checkout");
  // A desk at the door sees no button it cannot use.
  const bool may_delete = may_use(ctx.caller(), "main.delete_bidder");
  const bool may_show_invoice = may_use(ctx.caller(), "main.print_invoice");
  const bool may_show_account = may_use(ctx.caller(), "main.checkout");
  // "/bidders/<id>/edit", split around the id once rather than looked up per row.
  const std::string edit_sample = url_for("main.edit_bidder", {{"bidder_id", "0"}});
  const std::size_t id_at = edit_sample.find("/0/") + 1;
  const std::string edit_before = edit_sample.substr(0, id_at);
  const std::string edit_after = edit_sample.substr(id_at + 1);
  // "/checkout/<id>/invoice.pdf" likewise.
  const std::string invoice_sample = url_for("main.print_invoice", {{"bidder_id", "0"}});
  const std::size_t invoice_id_at = invoice_sample.find("/0/") + 1;
  const std::string invoice_before = invoice_sample.substr(0, invoice_id_at);
  const std::string invoice_after = invoice_sample.substr(invoice_id_at + 1);
  // Fills `row` in place, so that one object serves every row of the table.
  auto fill_row = [&](RowValues& row, const Bidder& bidder) {
    row.text("id", std::to_string(bidder.id));
    row.text("paddle_number", std::to_string(bidder.paddle_number));
    row.text("name", bidder.name);
    row.text("phone", bidder.phone.value_or(""));
    row.flag("has_phone", bidder.phone && !bidder.phone->empty());
    row.flag("newest", newest && *newest == bidder.paddle_number);
    row.text("delete_url", delete_prefix + std::to_string(bidder.id));
    row.text("edit_url", edit_before + std::to_string(bidder.id) + edit_after);
    row.flag("may_delete", may_delete);
    // A winner has an invoice, shown in the browser as the checkout desk prints
    // it; a winner or a bidder who has paid has an account at the desk.
    const bool has_invoice = may_show_invoice && invoiced.count(bidder.id) > 0;
    const bool has_account =
        may_show_account && (invoiced.count(bidder.id) > 0 || paying.count(bidder.id) > 0);
    row.flag("has_invoice", has_invoice);
    row.text("invoice_url",
             has_invoice ? invoice_before + std::to_string(bidder.id) + invoice_after : "");
    row.flag("has_account", has_account);
    row.text("account_url",
             has_account ? checkout_url + "?paddle=" + std::to_string(bidder.paddle_number) : "");
  };
  // The table's rows are rendered one by one: the full list has thousands.
  RowWriter rows("rows/bidder_row.html", found.size());
  RowValues row;
  const Bidder* newest_bidder = nullptr;
  for (const Bidder& bidder : found) {
    fill_row(row, bidder);
    rows.add(row);
    if (newest && *newest == bidder.paddle_number) newest_bidder = &bidder;
  }

  data values;
  // A refused registration comes back as it was typed; otherwise the form
  // offers the next free paddle.
  if (const auto* typed = kept_fields(ctx, kRefusedRegistration)) {
    values.set("paddle_value", kept_value(*typed, "paddle_number"));
    values.set("name_value", kept_value(*typed, "name"));
    values.set("phone_value", kept_value(*typed, "phone"));
    values.set("has_suggestion", false);
  } else {
    std::optional<std::int64_t> suggestion = suggested_paddle(ctx, uow, newest);
    values.set("paddle_value", suggestion ? std::to_string(*suggestion) : std::string());
    values.set("has_suggestion", suggestion.has_value());
  }
  values.set("has_bidders", !found.empty());
  values.set("bidder_count", std::to_string(found.size()));
  values.set("one_bidder", found.size() == 1);
  values.set("search_query", search_query);
  values.set("searching", !search_query.empty());
  values.set("import", import_card(guest_list_kind()));
  values.set("has_newest", newest_bidder != nullptr);
  if (newest_bidder) {
    RowValues newest_row;
    fill_row(newest_row, *newest_bidder);
    values["newest"] = newest_row.to_data();
  }
  std::vector<RenderedRows> tables;
  tables.push_back({"bidder_rows", rows.take()});
  return page(ctx, "bidders.html", std::move(values), "Bidders", "bidders", std::move(tables));
}

Response register_bidder(RequestContext& ctx) {
  auto fields = read_registration(ctx.form());
  if (auto* refusal = std::get_if<std::string>(&fields)) {
    refuse_keeping_fields(ctx, *refusal, kRefusedRegistration);
    return redirect("main.bidders");
  }
  RegistrationFields& registration = std::get<RegistrationFields>(fields);
  const std::string taken = taken_message(registration.paddle_number);

  // The write lock comes before the look-up, so that two desks registering
  // the same paddle are served one after the other.
  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  if (find_bidder_by_paddle(uow, registration.paddle_number)) {
    refuse_keeping_fields(ctx, taken, kRefusedRegistration);
    return redirect("main.bidders");
  }
  Bidder bidder;
  bidder.paddle_number = registration.paddle_number;
  bidder.name = std::move(registration.name);
  bidder.phone = std::move(registration.phone);
  try {
    add(uow, bidder);
    record_activity(uow, acting_desk_name(ctx), ActivityAction::kBidderRegistered,
                    bidder_detail(bidder));
    uow.commit();
  } catch (const DbError& error) {
    // The unique index is the last word on paddle numbers.
    if (!error.is_unique_violation()) throw;
    refuse_keeping_fields(ctx, taken, kRefusedRegistration);
    return redirect("main.bidders");
  }
  ctx.flash("success",
            "Bidder " + bidder.name + " (Paddle #" + std::to_string(bidder.paddle_number) +
                ") registered successfully!",
            kRegisteredPaddle, bidder.paddle_number);
  Response response = redirect("main.bidders");
  response.headers.emplace_back(
      "Set-Cookie", std::string(kPaddleFromCookie) + "=" + std::to_string(bidder.paddle_number) +
                        "; HttpOnly; Path=/; SameSite=Lax; Max-Age=86400");
  return response;
}

// The edit page of one bidder, with the values typed last when a correction
// was refused (kept with the refusal's message), else the stored ones.
Response show_edit_form(RequestContext& ctx, const Bidder& bidder) {
  const auto* typed = kept_fields(ctx, kRefusedCorrection, bidder.id);
  data values;
  values.set("id", std::to_string(bidder.id));
  values.set("save_url", url_for("main.edit_bidder", {{"bidder_id", std::to_string(bidder.id)}}));
  values.set("stored_paddle", std::to_string(bidder.paddle_number));
  values.set("stored_name", bidder.name);
  values.set("created_at", bidder.created_at.substr(0, 16));
  values.set("paddle_number",
             typed ? kept_value(*typed, "paddle_number") : std::to_string(bidder.paddle_number));
  values.set("name", typed ? kept_value(*typed, "name") : bidder.name);
  values.set("phone", typed ? kept_value(*typed, "phone") : bidder.phone.value_or(""));
  return page(ctx, "bidder_edit.html", std::move(values), "Edit bidder", "bidders");
}

// Back to the edit page with the refusal queued and the typed values kept.
Response refuse_edit(RequestContext& ctx, const Bidder& bidder, const std::string& message) {
  refuse_keeping_fields(ctx, message, kRefusedCorrection, bidder.id);
  return redirect("main.edit_bidder", {{"bidder_id", std::to_string(bidder.id)}});
}

Response save_bidder(RequestContext& ctx, Bidder bidder) {
  // An edit page left open may show a guest whose id is now another guest's.
  if (std::optional<std::string> refusal =
          out_of_date_refusal(ctx.form(), bidder.paddle_number, kStoredPaddleField)) {
    ctx.flash("danger", *refusal);
    return redirect("main.bidders");
  }
  auto fields = read_registration(ctx.form());
  if (auto* refusal = std::get_if<std::string>(&fields)) return refuse_edit(ctx, bidder, *refusal);
  RegistrationFields& correction = std::get<RegistrationFields>(fields);

  UnitOfWork& uow = ctx.db();
  std::optional<Bidder> holder = find_bidder_by_paddle(uow, correction.paddle_number);
  if (holder && holder->id != bidder.id) {
    return refuse_edit(ctx, bidder, taken_message(correction.paddle_number));
  }
  const Bidder before = bidder;
  bidder.paddle_number = correction.paddle_number;
  bidder.name = std::move(correction.name);
  // A form without a phone field leaves the phone as it was.
  if (correction.phone) bidder.phone = std::move(correction.phone);
  try {
    update_bidder(uow, bidder);
    // A correction that changes nothing is no change to record.
    if (const std::optional<std::string> changed = correction_detail(before, bidder)) {
      record_activity(uow, acting_desk_name(ctx), ActivityAction::kBidderCorrected, *changed);
    }
    uow.commit();
  } catch (const DbError& error) {
    if (!error.is_unique_violation()) throw;
    return refuse_edit(ctx, bidder, taken_message(correction.paddle_number));
  }
  ctx.flash("success", "Bidder " + bidder.name + " (Paddle #" +
                           std::to_string(bidder.paddle_number) + ") updated.");
  return redirect("main.bidders");
}

}  // namespace

Response bidders(RequestContext& ctx) {
  if (ctx.method() == "POST") return register_bidder(ctx);
  return show_bidders(ctx);
}

Response delete_bidder(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  const Bidder bidder = get_or_404(find_bidder(uow, ctx.int_param("bidder_id")));
  // A list left open may show a guest whose id is now another guest's.
  if (std::optional<std::string> refusal = out_of_date_refusal(ctx.form(), bidder.paddle_number)) {
    ctx.flash("danger", *refusal);
    return redirect("main.bidders");
  }
  if (bidder_has_sales(uow, bidder.id)) {
    ctx.flash("danger", "Cannot delete bidder " + bidder.name + " as they have associated sales.");
    return redirect("main.bidders");
  }
  if (bidder_has_payments(uow, bidder.id)) {
    ctx.flash("danger",
              "Cannot delete bidder " + bidder.name + " as they have associated payments.");
    return redirect("main.bidders");
  }
  if (bidder_has_donations(uow, bidder.id)) {
    ctx.flash("danger",
              "Cannot delete bidder " + bidder.name + " as they have associated donations.");
    return redirect("main.bidders");
  }
  if (bidder_has_purchases(uow, bidder.id)) {
    ctx.flash("danger",
              "Cannot delete bidder " + bidder.name + " as they have associated purchases.");
    return redirect("main.bidders");
  }
  remove(uow, bidder);
  record_activity(uow, acting_desk_name(ctx), ActivityAction::kBidderDeleted,
                  bidder_detail(bidder));
  uow.commit();
  ctx.flash("success", "Bidder " + bidder.name + " deleted.");
  return redirect("main.bidders");
}

Response edit_bidder(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  // A correction takes the write lock first, like a registration, so that the
  // paddle check and the update see the same registry.
  if (ctx.method() == "POST") uow.begin_write();
  Bidder bidder = get_or_404(find_bidder(uow, ctx.int_param("bidder_id")));
  if (ctx.method() == "POST") return save_bidder(ctx, std::move(bidder));
  return show_edit_form(ctx, bidder);
}

Response api_guests(RequestContext& ctx) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (GuestEntry& guest : find_guests(ctx.db(), ctx.query().value("q"), kGuestSuggestions)) {
    nlohmann::ordered_json entry;
    entry["id"] = guest.id;
    entry["paddle_number"] = guest.paddle_number;
    entry["name"] = std::move(guest.name);
    list.push_back(std::move(entry));
  }
  return json_text(list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Response guest_list_upload(RequestContext& ctx) {
  return receive_csv_upload(ctx, guest_list_kind());
}

Response guest_list_preview(RequestContext& ctx) { return csv_import_step(ctx, guest_list_kind()); }

}  // namespace gavel::handlers
