// The clerking page: one post records one lot's result as it is sold, creating
// the lot when it is new; the two JSON look-ups let the page check a lot and a
// paddle while the clerk types.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/billing/refusals.h"
#include "app/models/activity.h"
#include "app/models/database.h"
#include "app/models/lookups.h"
#include "app/models/unit_of_work.h"
#include "app/routes/acting_desk.h"
#include "app/routes/handlers.h"
#include "app/routes/json_response.h"
#include "app/routes/views.h"
#include "app/support/clock.h"
#include "app/support/form_numbers.h"

namespace gavel::handlers {

namespace {

constexpr int kRecentSales = 25;
constexpr const char* kInvalidNumber = "Invalid number format for lot, bid, or paddle.";

data sale_data(const SaleView& view, const Settings& settings) {
  data row;
  row.set("lot_number", view.lot ? std::to_string(view.lot->lot_number) : std::string("?"));
  row.set("description", view.lot ? view.lot->description : std::string());
  row.set("sold_to", static_cast<bool>(view.bidder));
  if (view.bidder) {
    row.set("paddle_number", std::to_string(view.bidder->paddle_number));
    row.set("bidder_name", view.bidder->name);
  }
  row.set("paddle_value", view.bidder ? std::to_string(view.bidder->paddle_number) : std::string());
  row.set("amount", money_text(view.sale.winning_bid_amount, settings));
  row.set("amount_value", view.sale.winning_bid_amount.fixed2());
  row.set("clerk_initials", view.sale.clerk_initials.value_or(""));
  row.set("has_initials", view.sale.clerk_initials && !view.sale.clerk_initials->empty());
  row.set("time", stored_time_in_local(view.sale.recorded_at, "%H:%M:%S"));
  row.set("recorded_at", stored_time_in_local(view.sale.recorded_at, "%Y-%m-%d %H:%M:%S"));
  return row;
}

// Marks the "recorded successfully." message with the lot it is about.
constexpr const char* kRecordedLot = "recorded_lot";

// The lot whose result this browser has just seen confirmed.
std::optional<std::int64_t> just_recorded(const RequestContext& ctx) {
  std::optional<std::int64_t> lot_number;
  for (const FlashMessage& message : ctx.flashes()) {
    if (message.about == kRecordedLot) lot_number = message.about_id;
  }
  return lot_number;
}

std::optional<SaleView> sale_of_lot(UnitOfWork& uow, std::int64_t lot_number) {
  std::optional<Lot> lot = find_lot_by_number(uow, lot_number);
  if (!lot) return std::nullopt;
  std::optional<Sale> sale = find_sale_by_lot(uow, lot->id);
  if (!sale) return std::nullopt;
  SaleView view{*sale, lot, std::nullopt};
  if (sale->bidder_id) view.bidder = find_bidder(uow, *sale->bidder_id);
  return view;
}

Response show_clerking(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  Settings settings = settings_or_default(uow);
  std::vector<SaleView> recent = recent_sales(uow, kRecentSales);

  data rows = data::type::list;
  for (const SaleView& view : recent) append_object(rows) = sale_data(view, settings);

  // The result just recorded, shown large so that a slip is seen at once; on
  // a fresh visit, the latest result instead.
  std::optional<SaleView> last;
  bool just_saved = false;
  if (std::optional<std::int64_t> lot_number = just_recorded(ctx)) {
    last = sale_of_lot(uow, *lot_number);
    just_saved = last.has_value();
  }
  if (!last && !recent.empty()) last = recent.front();
  // After a refused entry the card shows the last result that was recorded,
  // marked so that it is not taken for the refused one.
  bool refused = false;
  for (const FlashMessage& message : ctx.flashes())
    refused = refused || message.category == "danger";

  data values;
  values["recent_sales"] = std::move(rows);
  values.set("has_recent_sales", !recent.empty());
  values.set("has_last", last.has_value());
  values.set("just_saved", just_saved);
  values.set("refused", refused);
  // The page script warns of a bid the server would refuse, at the same bound.
  values.set("bid_limit", std::to_string(kAmountLimit));
  values.set("bid_limit_text", amount_limit_text());
  if (last) values.set("last", sale_data(*last, settings));
  return page(ctx, "clerking.html", values, "Clerking", "clerking");
}

enum class Outcome { kRecorded, kNeedsDescription, kUnknownPaddle };

// The paddle number of a result's buyer as text; empty for no buyer.
std::string buyer_paddle(UnitOfWork& uow, std::optional<std::int64_t> bidder_id) {
  if (!bidder_id) return std::string();
  const std::optional<Bidder> bidder = find_bidder(uow, *bidder_id);
  return bidder ? std::to_string(bidder->paddle_number) : std::string();
}

// What recording a result changed, for the activity log, from the lot and
// sale as they were (none: new) and as they are now: "lot 12: paddle 131,
// $250.00" for a first result, "lot 12: paddle 131 → 113" for a correction.
// The action and the detail, or none when nothing changed.
struct ResultChange {
  ActivityAction action;
  std::string detail;
};
std::optional<ResultChange> result_change(UnitOfWork& uow, const std::optional<Lot>& lot_before,
                                          const Lot& lot, const std::optional<Sale>& sale_before,
                                          const Sale& sale, bool sale_rewritten) {
  const Settings settings = settings_or_default(uow);
  const std::string subject = "lot " + std::to_string(lot.lot_number) + ": ";
  const std::string amount =
      money_text(Money::from_stored(sale.winning_bid_amount.to_double()), settings);
  if (!sale_before) {
    const std::string buyer = buyer_paddle(uow, sale.bidder_id);
    std::string detail =
        subject + (buyer.empty() ? std::string("no bidder") : "paddle " + buyer) + ", " + amount;
    if (!lot_before) detail += " (new lot: " + lot.description + ")";
    if (lot_before && lot_before->description != lot.description) {
      ChangeList changes;
      changes.add("description", lot_before->description, lot.description);
      detail += "; " + changes.text();
    }
    return ResultChange{ActivityAction::kResultRecorded, std::move(detail)};
  }
  ChangeList changes;
  changes.add("paddle", buyer_paddle(uow, sale_before->bidder_id),
              buyer_paddle(uow, sale.bidder_id));
  changes.add("amount", money_text(sale_before->winning_bid_amount, settings), amount);
  changes.add("initials", sale_before->clerk_initials.value_or(""),
              sale.clerk_initials.value_or(""));
  if (lot_before) changes.add("description", lot_before->description, lot.description);
  // An amount typed with more decimals than are kept may rewrite the result
  // with what reads back as the same amount.
  if (changes.empty() && sale_rewritten) {
    return ResultChange{ActivityAction::kResultCorrected, subject + "recorded again at " + amount};
  }
  if (changes.empty()) return std::nullopt;
  return ResultChange{ActivityAction::kResultCorrected, subject + changes.text()};
}

// Steps 2 to 5 of recording: the lot, the bidder, the sale, its activity row
// in the name of `desk`, one commit.
Outcome record_result(UnitOfWork& uow, std::int64_t lot_number,
                      const std::optional<std::string>& description, const Money& amount,
                      std::optional<std::int64_t> paddle_number,
                      const std::optional<std::string>& clerk_initials, const std::string& desk) {
  // Taking the write lock before the look-ups serialises two clerks posting
  // the same new lot: the second finds the first one's lot and sale.
  uow.begin_write();
  bool has_description = description && !description->empty();
  std::optional<Lot> lot = find_lot_by_number(uow, lot_number);
  const std::optional<Lot> lot_before = lot;
  if (!lot) {
    if (!has_description) return Outcome::kNeedsDescription;
    lot = Lot{};
    lot->lot_number = lot_number;
    lot->description = *description;
    add(uow, *lot);
  } else if (has_description) {
    update_lot_description(uow, *lot, *description);
  }

  std::optional<std::int64_t> bidder_id;
  if (paddle_number && *paddle_number != 0) {
    std::optional<Bidder> bidder = find_bidder_by_paddle(uow, *paddle_number);
    if (!bidder) return Outcome::kUnknownPaddle;  // the staged lot is rolled back
    bidder_id = bidder->id;
  }

  const std::optional<Sale> sale_before = find_sale_by_lot(uow, lot->id);
  Sale sale;
  bool rewritten = false;
  if (sale_before) {
    sale = *sale_before;
    rewritten = update_sale(uow, sale, bidder_id, amount, clerk_initials);
  } else {
    sale.lot_id = lot->id;
    sale.bidder_id = bidder_id;
    sale.winning_bid_amount = amount;
    sale.clerk_initials = clerk_initials;
    add(uow, sale);
  }
  if (std::optional<ResultChange> change =
          result_change(uow, lot_before, *lot, sale_before, sale, rewritten)) {
    record_activity(uow, desk, change->action, change->detail);
  }
  uow.commit();
  return Outcome::kRecorded;
}

Response record_sale(RequestContext& ctx) {
  const FormData& form = ctx.form();
  // Only empty text counts as empty: a field of spaces is read, and refused.
  std::optional<std::string> lot_text = form.get("lot_number");
  std::optional<std::int64_t> lot_number;
  if (lot_text) lot_number = parse_form_integer(*lot_text);

  std::optional<std::string> amount_text = form.get("winning_bid_amount");
  std::optional<Money> amount = Money::of("0.00");
  if (amount_text && !amount_text->empty()) amount = parse_form_decimal(*amount_text);

  std::optional<std::string> paddle_text = form.get("paddle_number");
  std::optional<std::int64_t> paddle_number;
  bool paddle_ok = true;
  if (paddle_text && !paddle_text->empty()) {
    paddle_number = parse_form_integer(*paddle_text);
    paddle_ok = paddle_number.has_value();
  }

  if (!lot_number || !amount || !paddle_ok) {
    ctx.flash("danger", kInvalidNumber);
    return redirect("main.clerking");
  }
  if (!within_amount_bound(*amount)) {
    ctx.flash("danger", too_large_refusal("Winning bid"));
    return redirect("main.clerking");
  }

  std::optional<std::string> description = form.get("description");
  std::optional<std::string> clerk_initials = form.get("clerk_initials");
  const std::string desk = acting_desk_name(ctx);
  UnitOfWork& uow = ctx.db();
  Outcome outcome;
  try {
    outcome =
        record_result(uow, *lot_number, description, *amount, paddle_number, clerk_initials, desk);
  } catch (const DbError& error) {
    // The write lock should make this impossible; should another writer still
    // have added the lot first, start over once and find it.
    if (!error.is_unique_violation()) throw;
    uow.rollback();
    outcome =
        record_result(uow, *lot_number, description, *amount, paddle_number, clerk_initials, desk);
  }

  switch (outcome) {
    case Outcome::kNeedsDescription:
      ctx.flash("danger", "Description is required for a new lot.");
      break;
    case Outcome::kUnknownPaddle:
      ctx.flash("danger", "Paddle number " + std::to_string(*paddle_number) +
                              " not found. Sale not recorded.");
      break;
    case Outcome::kRecorded:
      ctx.flash("success", "Lot #" + std::to_string(*lot_number) + " recorded successfully.",
                kRecordedLot, *lot_number);
      break;
  }
  return redirect("main.clerking");
}

}  // namespace

Response clerking(RequestContext& ctx) {
  if (ctx.method() == "POST") return record_sale(ctx);
  return show_clerking(ctx);
}

Response get_lot_info(RequestContext& ctx) {
  std::optional<Lot> lot = find_lot_by_number(ctx.db(), ctx.int_param("lot_number"));
  return json_response({{"description", lot ? lot->description : std::string()}});
}

Response check_paddle(RequestContext& ctx) {
  bool valid = find_bidder_by_paddle(ctx.db(), ctx.int_param("paddle_number")).has_value();
  return json_response({{"valid", valid}});
}

}  // namespace gavel::handlers
