// The bidder registry: the list and search of bidders, registration at the
// desk, and deletion of a bidder who has bought nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/database.h"
#include "app/models/donations.h"
#include "app/models/lookups.h"
#include "app/models/payments.h"
#include "app/models/unit_of_work.h"
#include "app/routes/handlers.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/support/form_numbers.h"

namespace gavel::handlers {

namespace {

// The paddle number of the bidder whose registration this browser has just
// seen confirmed, read from the queued "registered successfully!" message, so
// that the page can point that row out to the desk.
std::optional<std::int64_t> just_registered(const RequestContext& ctx) {
  constexpr std::string_view kMarker = "(Paddle #";
  constexpr std::string_view kEnd = ") registered successfully!";
  std::optional<std::int64_t> paddle;
  for (const FlashMessage& message : ctx.flashes()) {
    const std::string& text = message.text;
    if (message.category != "success" || text.size() < kEnd.size() ||
        text.compare(text.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
      continue;
    }
    std::size_t start = text.rfind(kMarker);
    if (start == std::string::npos) continue;
    start += kMarker.size();
    std::string digits = text.substr(start, text.size() - kEnd.size() - start);
    if (auto number = parse_form_integer(digits)) paddle = number;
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
  // Fills `row` in place, so that one object serves every row of the table.
  auto fill_row = [&](data& row, const Bidder& bidder) {
    row["id"] = data(std::to_string(bidder.id));
    row["paddle_number"] = data(std::to_string(bidder.paddle_number));
    row["name"] = data(bidder.name);
    row["phone"] = data(bidder.phone.value_or(""));
    row["has_phone"] = flag(bidder.phone && !bidder.phone->empty());
    row["newest"] = flag(newest && *newest == bidder.paddle_number);
    row["delete_url"] = data(delete_prefix + std::to_string(bidder.id));
  };
  // The table's rows are rendered one by one: the full list has thousands.
  RowWriter rows("rows/bidder_row.html", found.size());
  data row(data::type::object);
  const Bidder* newest_bidder = nullptr;
  for (const Bidder& bidder : found) {
    fill_row(row, bidder);
    rows.add(row);
    if (newest && *newest == bidder.paddle_number) newest_bidder = &bidder;
  }

  data values;
  values.set("has_bidders", !found.empty());
  values.set("bidder_count", std::to_string(found.size()));
  values.set("one_bidder", found.size() == 1);
  values.set("search_query", search_query);
  values.set("searching", !search_query.empty());
  values.set("has_newest", newest_bidder != nullptr);
  if (newest_bidder) {
    data newest_row(data::type::object);
    fill_row(newest_row, *newest_bidder);
    values["newest"] = std::move(newest_row);
  }
  std::vector<RenderedRows> tables;
  tables.push_back({"bidder_rows", rows.take()});
  return page(ctx, "bidders.html", std::move(values), "Bidders", "bidders", std::move(tables));
}

Response register_bidder(RequestContext& ctx) {
  const FormData& form = ctx.form();
  std::optional<std::string> paddle_text = form.get("paddle_number");
  std::optional<std::string> name = form.get("name");
  if (!paddle_text || paddle_text->empty() || !name || name->empty()) {
    ctx.flash("danger", "Paddle number and name are required.");
    return redirect("main.bidders");
  }
  // A number beyond the 64-bit range reads as no number at all.
  std::optional<std::int64_t> paddle_number = parse_form_integer(*paddle_text);
  if (!paddle_number || *paddle_number <= 0) {
    ctx.flash("danger", "Paddle number must be a positive integer.");
    return redirect("main.bidders");
  }
  std::string taken = "Paddle number " + std::to_string(*paddle_number) + " is already taken.";

  // The write lock comes before the look-up, so that two desks registering
  // the same paddle are served one after the other.
  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  if (find_bidder_by_paddle(uow, *paddle_number)) {
    ctx.flash("danger", taken);
    return redirect("main.bidders");
  }
  Bidder bidder;
  bidder.paddle_number = *paddle_number;
  bidder.name = *name;
  bidder.phone = form.get("phone");
  try {
    add(uow, bidder);
    uow.commit();
  } catch (const DbError& error) {
    // The unique index is the last word on paddle numbers.
    if (!error.is_unique_violation()) throw;
    ctx.flash("danger", taken);
    return redirect("main.bidders");
  }
  ctx.flash("success", "Bidder " + bidder.name + " (Paddle #" + std::to_string(bidder.paddle_number) +
                           ") registered successfully!");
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
  std::optional<Bidder> bidder = find_bidder(uow, ctx.int_param("bidder_id"));
  if (!bidder) throw HttpError(404);
  if (bidder_has_sales(uow, bidder->id)) {
    ctx.flash("danger", "Cannot delete bidder " + bidder->name + " as they have associated sales.");
    return redirect("main.bidders");
  }
  if (bidder_has_payments(uow, bidder->id)) {
    ctx.flash("danger",
              "Cannot delete bidder " + bidder->name + " as they have associated payments.");
    return redirect("main.bidders");
  }
  if (bidder_has_donations(uow, bidder->id)) {
    ctx.flash("danger",
              "Cannot delete bidder " + bidder->name + " as they have associated donations.");
    return redirect("main.bidders");
  }
  remove(uow, *bidder);
  uow.commit();
  ctx.flash("success", "Bidder " + bidder->name + " deleted.");
  return redirect("main.bidders");
}

}  // namespace gavel::handlers
