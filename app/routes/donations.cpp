// The paddle raise: the donations page, where a clerk records one paddle per
// Enter at the level the auctioneer calls; the undo of a donation; the totals
// as JSON for scripts; and the display for the projector.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/billing/appeal.h"
#include "app/billing/refusals.h"
#include "app/models/activity.h"
#include "app/models/database.h"
#include "app/models/donations.h"
#include "app/models/lookups.h"
#include "app/models/unit_of_work.h"
#include "app/routes/acting_desk.h"
#include "app/routes/handlers.h"
#include "app/routes/route_table.h"
#include "app/routes/shown_paddle.h"
#include "app/routes/views.h"
#include "app/support/clock.h"
#include "app/support/form_numbers.h"
#include "app/support/utf8.h"

namespace gavel::handlers {

namespace {

// How many of the newest donations the page lists; each listed row also runs one
// donations_at_level count, so a larger value means more queries per page view.
constexpr int kRecentDonations = 25;
// How many of the latest paddles the projector display lists.
constexpr int kDisplayPaddles = 8;

// The level in the page's address, when it is one that can be called.
std::optional<Money> level_from_query(RequestContext& ctx) {
  std::optional<std::string> text = ctx.query().get("level");
  // An absent or empty level gives none, so the page opens with no level set.
  if (!text || text->empty()) return std::nullopt;
  std::optional<Money> level = parse_form_decimal(*text);
  // An unparsable level, or one that level_refusal gives a reason for, is also dropped without a
  // message, so "?level=abc" opens the page as if no level were given; record_donation is where
  // such a level gets its refusal text.
  if (!level || level_refusal(*level)) return std::nullopt;
  return level;
}

// The donations page at `level`, which stays set for the next paddle.
std::string page_location(const std::optional<Money>& level) {
  // A level is digits and a point: nothing to encode.
  if (!level) return url_for("main.donations");
  // fixed2 writes two decimals, so a level of 500 returns the clerk to "?level=500.00".
  return url_for("main.donations") + "?level=" + level->fixed2();
}

// Every answer that is not JSON ends here, so the clerk lands back on the page at the level still
// being called.
Response back_to_page(const std::optional<Money>& level) {
  return redirect_to(page_location(level));
}

// The appeal figures and the figures at one level share this shape: the amount as money text in
// the settings' format, and the counts as decimal text, so the template reads total, gifts and
// donors the same way for both.
data figures_data(const Money& total, std::int64_t gifts, std::int64_t donors,
                  const Settings& settings) {
  data values;
  values.set("total", money_text(total, settings));
  values.set("gifts", std::to_string(gifts));
  values.set("donors", std::to_string(donors));
  return values;
}

// Reads only: it never begins a write or commits, so its unit of work is rolled back when the
// request ends.
Response show_donations(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  Settings settings = settings_or_default(uow);
  std::optional<Money> level = level_from_query(ctx);
  AppealFigures appeal = appeal_figures(uow);

  data values;
  // Empty text when no level is set, so the form field starts blank; has_level tells the template
  // which case it is in.
  values.set("level_value", level ? level->fixed2() : std::string());
  values.set("has_level", level.has_value());
  values.set("appeal", figures_data(appeal.total, appeal.gifts, appeal.donors, settings));
  // The "level" block exists only when a valid level is in the address, and its figures are
  // derived from the appeal figures already loaded.
  if (level) {
    LevelFigures at_level = level_figures(appeal, *level);
    data figures = figures_data(at_level.amount, at_level.gifts, at_level.donors, settings);
    figures.set("level", money_text(*level, settings));
    values.set("level", figures);
  }

  data rows = data::type::list;
  std::vector<DonationView> recent = recent_donations(uow, kRecentDonations);
  for (const DonationView& view : recent) {
    data& row = append_object(rows);
    row.set("id", std::to_string(view.donation.id));
    row.set("paddle_number", std::to_string(view.paddle_number));
    row.set("name", view.name);
    row.set("amount", money_text(view.donation.amount, settings));
    // A donation recorded without initials shows empty text.
    row.set("clerk_initials", view.donation.clerk_initials.value_or(""));
    // The same moment twice: a short time for the row and a full local timestamp.
    row.set("time", stored_time_in_local(view.donation.recorded_at, "%H:%M:%S"));
    row.set("recorded_at", stored_time_in_local(view.donation.recorded_at, "%Y-%m-%d %H:%M:%S"));
    row.set("delete_url",
            url_for("main.delete_donation", {{"donation_id", std::to_string(view.donation.id)}}));
    // Counts every gift this bidder made at this exact amount, this row's own included; for
    // example, paddle 104 giving 500.00 twice gives times "2", and repeated is true on each such
    // row.
    std::int64_t times = donations_at_level(uow, view.donation.bidder_id, view.donation.amount);
    row.set("repeated", times > 1);
    row.set("times", std::to_string(times));
  }
  values["recent"] = std::move(rows);
  values.set("has_recent", !recent.empty());
  return page(ctx, "donations.html", values, "Paddle raise", "donations");
}

// A refused or recorded donation, answered as the page script asked (JSON) or
// as a message and a redirect back to the page at the same level.
struct Answer {
  // Set only after the commit; the JSON answer carries donation_id only then.
  bool recorded = false;
  std::string category;  // "success", "warning" or "danger"
  std::string message;
  std::string field;  // the field to correct: "amount" or "paddle_number"
  // Stays none while the level itself is refused, so such a refusal redirects to the page with no
  // level.
  std::optional<Money> level;
  // Meaningful only when recorded is true.
  std::int64_t donation_id = 0;
};

Response answer(RequestContext& ctx, const Answer& outcome) {
  // A page script gets JSON; a plain form post gets a flash message and a redirect.
  if (ctx.wants_json()) {
    // The body is dumped with invalid UTF-8 replaced rather than thrown on, since messages can
    // quote what the clerk typed.
    nlohmann::json body = {{"recorded", outcome.recorded},
                           {"category", outcome.category},
                           {"message", outcome.message}};
    if (outcome.recorded) body["donation_id"] = outcome.donation_id;
    if (!outcome.field.empty()) body["field"] = outcome.field;
    // A refusal is an answer too (status 200): the script shows its message.
    return json_text(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // The flash message is queued for the page the redirect leads to.
  ctx.flash(outcome.category, outcome.message);
  return back_to_page(outcome.level);
}

Response record_donation(RequestContext& ctx) {
  const FormData& form = ctx.form();
  Answer outcome;
  // Every refusal up to the paddle checks is "danger" and points at the level field.
  outcome.category = "danger";
  outcome.field = "amount";

  std::string level_text = form.value("amount");
  if (level_text.empty()) {
    outcome.message = "Enter the level (the amount called) before the paddles. Nothing recorded.";
    return answer(ctx, outcome);
  }
  // The level is checked before the paddle, so a wrong level is reported even when the paddle is
  // wrong too.
  std::optional<Money> level = parse_form_decimal(level_text);
  if (!level) {
    outcome.message = quoted_excerpt(level_text) +
                      " is not an amount: enter the level as a number. "
                      "Nothing recorded.";
    return answer(ctx, outcome);
  }
  if (std::optional<std::string> refusal = level_refusal(*level)) {
    outcome.message = *refusal + " Nothing recorded.";
    return answer(ctx, outcome);
  }
  // From here on, a refusal redirects back at this level, so the clerk keeps the called amount
  // while correcting a paddle.
  outcome.level = level;

  outcome.field = "paddle_number";
  std::string paddle_text = form.value("paddle_number");
  if (paddle_text.empty()) {
    outcome.message = "Enter a paddle number.";
    return answer(ctx, outcome);
  }
  // A non-empty refusal wins over any number read; a missing number with no refusal gets the
  // generic message below.
  const FieldNumber read = parse_coded_number(paddle_text, CodedNumber::kPaddle);
  const std::optional<std::int64_t> paddle_number = read.number;
  if (!read.refusal.empty()) {
    outcome.message = read.refusal + " Nothing recorded.";
    return answer(ctx, outcome);
  }
  if (!paddle_number) {
    outcome.message =
        "Paddle " + quoted_excerpt(paddle_text) + " is not a paddle number. Nothing recorded.";
    return answer(ctx, outcome);
  }

  UnitOfWork& uow = ctx.db();
  // The paddle lookup, the repeat count and the insert run in one write transaction.
  uow.begin_write();
  std::optional<Bidder> bidder = find_bidder_by_paddle(uow, *paddle_number);
  // Returning without a commit leaves nothing written: the unit of work is rolled back at the end
  // of the request.
  if (!bidder) {
    outcome.message =
        "Paddle number " + std::to_string(*paddle_number) + " not found. Donation not recorded.";
    return answer(ctx, outcome);
  }
  Donation donation;
  donation.bidder_id = bidder->id;
  donation.amount = *level;
  std::optional<std::string> initials = form.get("clerk_initials");
  // Empty initials are stored as none, not as empty text.
  if (initials && !initials->empty()) donation.clerk_initials = initials;
  // Counted before the insert, so it excludes this gift: with 2 earlier gifts at 250.00, the
  // message says "3 gifts at this level".
  std::int64_t earlier = donations_at_level(uow, bidder->id, *level);
  donation.desk = acting_desk_name(ctx);
  add(uow, donation);
  Settings settings = settings_or_default(uow);
  std::string given = money_text(donation.amount, settings);
  // The activity entry names the same desk as the donation.
  record_activity(uow, *donation.desk, ActivityAction::kGiftRecorded,
                  "paddle " + std::to_string(bidder->paddle_number) + ": " + given);
  // One commit writes the donation and its activity entry together.
  uow.commit();

  std::string who = "Paddle #" + std::to_string(bidder->paddle_number) + " " + bidder->name;
  outcome.recorded = true;
  outcome.field.clear();
  outcome.donation_id = donation.id;
  // A repeat is still recorded; the warning only invites an undo in case it was a double entry.
  if (earlier > 0) {
    outcome.category = "warning";
    outcome.message = who + " gave " + given + " again: " + std::to_string(earlier + 1) +
                      " gifts at this level. Undo below if it was a slip.";
  } else {
    outcome.category = "success";
    outcome.message = who + " gave " + given + ".";
  }
  return answer(ctx, outcome);
}

// The paddles in the order given, separated by spaces and with repeats kept: paddles 104, 117 and
// 104 give "104 117 104"; no donations give empty text.
std::string paddle_list_text(const std::vector<DonationView>& recent) {
  std::string text;
  for (const DonationView& view : recent) {
    if (!text.empty()) text += " ";
    text += std::to_string(view.paddle_number);
  }
  return text;
}

}  // namespace

Response donations(RequestContext& ctx) {
  // Any method other than POST shows the page.
  if (ctx.method() == "POST") return record_donation(ctx);
  return show_donations(ctx);
}

Response delete_donation(RequestContext& ctx) {
  const FormData& form = ctx.form();
  // The page goes back to the level it was at.
  std::optional<Money> level;
  // The level comes from the posted form and is dropped when unparsable or refused, as in
  // level_from_query.
  if (std::optional<std::string> text = form.get("level"); text && !text->empty()) {
    level = parse_form_decimal(*text);
    if (level && level_refusal(*level)) level.reset();
  }
  UnitOfWork& uow = ctx.db();
  // The donation lookup, the check below and the delete run in one write transaction.
  uow.begin_write();
  std::optional<Donation> donation = find_donation(uow, ctx.int_param("donation_id"));
  if (!donation) {
    // Most often the second click of a double-click.
    return not_found_page(ctx, "That gift was already deleted or never existed.",
                          page_location(level), "Back to the paddle raise", "donations");
  }
  // The bidder may be missing; the texts below then say "?" and "a paddle".
  std::optional<Bidder> bidder = find_bidder(uow, donation->bidder_id);
  // The undo carries the paddle of the gift its page showed: a gift's id may
  // have been given to another gift since.
  if (std::optional<std::string> refusal =
          out_of_date_refusal(form, bidder ? std::optional(bidder->paddle_number) : std::nullopt)) {
    // Nothing is removed: the flash explains why and the transaction is left uncommitted.
    ctx.flash("danger", *refusal);
    return back_to_page(level);
  }
  Settings settings = settings_or_default(uow);
  remove(uow, *donation);
  // The activity entry is written in the same transaction as the removal.
  record_activity(uow, acting_desk_name(ctx), ActivityAction::kGiftDeleted,
                  "paddle " + (bidder ? std::to_string(bidder->paddle_number) : "?") + ": " +
                      money_text(donation->amount, settings));
  uow.commit();

  std::string who = bidder ? "paddle #" + std::to_string(bidder->paddle_number) : "a paddle";
  ctx.flash("success",
            "Donation of " + money_text(donation->amount, settings) + " by " + who + " removed.");
  return back_to_page(level);
}

// Amounts are sent as strings and counts as JSON numbers.
Response api_totals(RequestContext& ctx) {
  NightTotals totals = night_totals(ctx.db());
  // Keys in this order, amounts as exact two-decimal text.
  nlohmann::ordered_json body;
  // "donations" is the appeal total only; "raised" is the night's own total from night_totals.
  body["donations"] = totals.appeal.total.fixed2();
  body["gifts"] = totals.appeal.gifts;
  body["donors"] = totals.appeal.donors;
  body["hammer"] = totals.hammer.fixed2();
  body["fixed_price"] = totals.fixed_price.fixed2();
  body["raised"] = totals.raised.fixed2();
  return json_text(body.dump());
}

Response display(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  Settings settings = settings_or_default(uow);
  NightTotals totals = night_totals(uow);
  std::vector<DonationView> recent = recent_donations(uow, kDisplayPaddles);

  data values;
  values.set("settings", settings_data(settings));
  // Each amount goes out twice: as plain two-decimal text and as money text in the settings'
  // format.
  values.set("donations", totals.appeal.total.fixed2());
  values.set("donations_text", money_text(totals.appeal.total, settings));
  values.set("gifts", std::to_string(totals.appeal.gifts));
  // Lets the template choose "gift" or "gifts".
  values.set("one_gift", totals.appeal.gifts == 1);
  values.set("raised", totals.raised.fixed2());
  values.set("raised_text", money_text(totals.raised, settings));
  data paddles = data::type::list;
  for (const DonationView& view : recent) {
    data& item = append_object(paddles);
    item.set("paddle_number", std::to_string(view.paddle_number));
  }
  values["paddles"] = std::move(paddles);
  values.set("has_paddles", !recent.empty());
  values.set("paddle_list", paddle_list_text(recent));
  return bare_page("display.html", values);
}

}  // namespace gavel::handlers
