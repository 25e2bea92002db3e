// Fixed-price sales: the items the head desk prices (raffle tickets, corks,
// drink tickets, tickets at the door), and the sales page where the door and
// the cashier sell them to a paddle, one Enter a sale, with its undo.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/billing/accounts.h"
#include "app/billing/refusals.h"
#include "app/models/activity.h"
#include "app/models/fixed_price.h"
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

// How many of the latest sales the page lists.
constexpr int kRecentSales = 25;
// Upper bound for one sale's quantity. The refusal in record_sale writes 999 out as text, so the
// two must change together.
constexpr std::int64_t kMostPerSale = 999;
// Counted in bytes by size(), so each byte of a multi-byte UTF-8 name counts.
constexpr std::size_t kLongestName = 150;

// Text that is all blanks becomes empty; " 7 \n" becomes "7".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Letters compared without case (ASCII; other letters as they are).
std::string folded(std::string text) {
  // Each char is passed to tolower as unsigned char, so bytes above 127 are never handed over as
  // negative values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The item `typed` names: its number, or the first letters of its name when
// they name one item only (a whole name names its item even when it begins
// another's); otherwise why not, as the message the clerk sees.
struct ItemChoice {
  std::optional<FixedPriceItem> item;
  std::string refusal;
};

// Example with items 1 "Raffle ticket", 2 "Raffle book" and 3 "Cork": "ra" names both and is
// refused with their names, "cor" gives 3, and "2" gives item 2. Text that parses as a number is
// looked up only by id, never by name.
ItemChoice choose_item(const std::vector<FixedPriceItem>& items, const std::string& typed) {
  if (typed.empty())
    return {std::nullopt, "Enter the item: its number or the first letters of its name."};
  if (std::optional<std::int64_t> number = parse_form_integer(typed)) {
    for (const FixedPriceItem& item : items) {
      if (item.id == *number) return {item, {}};
    }
    return {std::nullopt, "No item has the number " + std::to_string(*number) + "."};
  }
  const std::string start = folded(typed);
  std::vector<const FixedPriceItem*> named;
  for (const FixedPriceItem& item : items) {
    const std::string name = folded(item.name);
    // An exact name wins at once, even if a longer name sharing that start was already collected.
    if (name == start) return {item, {}};
    if (name.compare(0, start.size(), start) == 0) named.push_back(&item);
  }
  if (named.empty())
    return {std::nullopt, "No item has a name starting with " + quoted_excerpt(typed) + "."};
  if (named.size() > 1) {
    std::string names;
    for (const FixedPriceItem* item : named) names += (names.empty() ? "" : ", ") + item->name;
    return {std::nullopt, quoted_excerpt(typed) + " names more than one item (" + names +
                              "): type more of the name, or the item number."};
  }
  return {*named.front(), {}};
}

Response back_to_sales() { return redirect_to(url_for("main.sales")); }

// Appends " Nothing recorded." to the message and sends the clerk back to the sales page.
Response refuse(RequestContext& ctx, const std::string& message) {
  ctx.flash("danger", message + " Nothing recorded.");
  return back_to_sales();
}

data items_data(const std::vector<FixedPriceItem>& items, const Settings& settings) {
  data list = data::type::list;
  for (const FixedPriceItem& item : items) {
    data& row = append_object(list);
    // The number shown is the item's id, which is what choose_item looks up when a number is
    // typed.
    row.set("number", std::to_string(item.id));
    row.set("name", item.name);
    row.set("price", money_text(item.price, settings));
    row.set("taxable", item.taxable);
  }
  return list;
}

Response show_sales(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  Settings settings = settings_or_default(uow);
  std::vector<FixedPriceItem> items = fixed_price_items(uow);
  data values;
  values.set("items", items_data(items, settings));
  values.set("has_items", !items.empty());
  data rows = data::type::list;
  std::vector<FixedPriceSaleView> recent = recent_fixed_price_sales(uow, kRecentSales);
  for (const FixedPriceSaleView& view : recent) {
    data& row = append_object(rows);
    const FixedPriceSale& sale = view.sale;
    row.set("paddle_number", std::to_string(view.paddle_number));
    row.set("name", view.name);
    row.set("item", view.item);
    row.set("quantity", std::to_string(sale.quantity));
    row.set("unit_price", money_text(sale.unit_price, settings));
    row.set("amount", money_text(line_amount(sale.unit_price, sale.quantity), settings));
    row.set("clerk_initials", sale.clerk_initials.value_or(""));
    row.set("time", stored_time_in_local(sale.recorded_at, "%H:%M:%S"));
    row.set("recorded_at", stored_time_in_local(sale.recorded_at, "%Y-%m-%d %H:%M:%S"));
    // Each row carries its own delete link, built from the sale id.
    row.set("delete_url", url_for("main.delete_sale", {{"sale_id", std::to_string(sale.id)}}));
  }
  values["recent"] = std::move(rows);
  values.set("has_recent", !recent.empty());
  // Only the head desk is shown the pricing form.
  values.set("may_price", ctx.caller().is_head());
  return page(ctx, "sales.html", values, "Sales", "sales");
}

// Checks that need no database (paddle text, quantity) run before the write begins. The paddle and
// the item are looked up inside it, and commit ends it once the sale and its activity entry are
// added.
Response record_sale(RequestContext& ctx) {
  const FormData& form = ctx.form();
  const std::string paddle_text = trimmed(form.value("paddle_number"));
  if (paddle_text.empty()) return refuse(ctx, "Enter a paddle number.");
  std::optional<std::int64_t> paddle_number = parse_form_integer(paddle_text);
  if (!paddle_number) {
    return refuse(ctx, "Paddle " + quoted_excerpt(paddle_text) + " is not a paddle number.");
  }
  const std::string quantity_text = trimmed(form.value("quantity"));
  std::optional<std::int64_t> quantity =
      quantity_text.empty() ? std::optional<std::int64_t>(1) : parse_form_integer(quantity_text);
  if (!quantity || *quantity < 1 || *quantity > kMostPerSale) {
    return refuse(ctx, "The quantity must be a whole number from 1 to 999.");
  }

  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  std::optional<Bidder> bidder = find_bidder_by_paddle(uow, *paddle_number);
  if (!bidder) {
    return refuse(ctx, "Paddle number " + std::to_string(*paddle_number) + " not found.");
  }
  // The item list is read inside the same write as the insert that follows.
  ItemChoice choice = choose_item(fixed_price_items(uow), trimmed(form.value("item")));
  if (!choice.item) return refuse(ctx, choice.refusal);

  FixedPriceSale sale;
  sale.bidder_id = bidder->id;
  sale.item_id = choice.item->id;
  sale.quantity = *quantity;
  sale.unit_price = choice.item->price;
  std::optional<std::string> initials = form.get("clerk_initials");
  // Initials that are missing or blank are both stored as none.
  if (initials && !initials->empty()) sale.clerk_initials = initials;
  sale.desk = acting_desk_name(ctx);
  add(uow, sale);
  Settings settings = settings_or_default(uow);
  // For 3 of item "Cork", this reads "3 x Cork: " followed by the money text of the line amount.
  // The same text goes to the activity log and to the flash.
  const std::string what = std::to_string(sale.quantity) + " x " + choice.item->name + ": " +
                           money_text(line_amount(sale.unit_price, sale.quantity), settings);
  record_activity(uow, *sale.desk, ActivityAction::kPurchaseRecorded,
                  "paddle " + std::to_string(bidder->paddle_number) + ": " + what);
  uow.commit();
  ctx.flash("success", "Paddle #" + std::to_string(bidder->paddle_number) + " " + bidder->name +
                           " bought " + what + ".");
  return back_to_sales();
}

}  // namespace

// POST records a sale; any other method shows the page.
Response sales(RequestContext& ctx) {
  if (ctx.method() == "POST") return record_sale(ctx);
  return show_sales(ctx);
}

// The sale is looked up inside the write. A sale already gone answers with the not-found page
// instead of an error.
Response delete_sale(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  std::optional<FixedPriceSale> sale = find_fixed_price_sale(uow, ctx.int_param("sale_id"));
  if (!sale) {
    return not_found_page(ctx, "That sale was already deleted or never existed.",
                          url_for("main.sales"), "Back to the sales", "sales");
  }
  std::optional<Bidder> bidder = find_bidder(uow, sale->bidder_id);
  // Gets the bidder's paddle number, or none when the bidder is gone. Any refusal it returns is
  // flashed and nothing is removed.
  if (std::optional<std::string> refusal = out_of_date_refusal(
          ctx.form(), bidder ? std::optional(bidder->paddle_number) : std::nullopt)) {
    ctx.flash("danger", *refusal);
    return back_to_sales();
  }
  std::optional<FixedPriceItem> item = find_fixed_price_item(uow, sale->item_id);
  Settings settings = settings_or_default(uow);
  // The description is built before remove so that it can still use the sale. A missing item or
  // bidder shows as "?".
  const std::string what = std::to_string(sale->quantity) + " x " +
                           (item ? item->name : std::string("?")) + ": " +
                           money_text(line_amount(sale->unit_price, sale->quantity), settings);
  const std::string paddle = bidder ? std::to_string(bidder->paddle_number) : "?";
  remove(uow, *sale);
  record_activity(uow, acting_desk_name(ctx), ActivityAction::kPurchaseDeleted,
                  "paddle " + paddle + ": " + what);
  uow.commit();
  ctx.flash("success", "Sale of " + what + " to paddle #" + paddle + " removed.");
  return back_to_sales();
}

Response sale_items(RequestContext& ctx) {
  // Only a POST adds an item; other methods go back to the items section of the sales page.
  if (ctx.method() != "POST") return redirect_to(url_for("main.sales") + "#items");
  const FormData& form = ctx.form();
  auto refuse_item = [&ctx](const std::string& message) {
    ctx.flash("danger", message + " Item not added.");
    return redirect_to(url_for("main.sales") + "#items");
  };
  const std::string name = trimmed(form.value("name"));
  if (name.empty()) return refuse_item("Enter the name of the item.");
  if (name.size() > kLongestName) {
    return refuse_item("The name must be at most " + std::to_string(kLongestName) +
                       " characters long.");
  }
  const std::string price_text = trimmed(form.value("price"));
  if (price_text.empty()) return refuse_item("Enter the price of the item.");
  std::optional<Money> price = parse_form_decimal(price_text);
  if (!price) return refuse_item(quoted_excerpt(price_text) + " is not a price: enter a number.");
  // A number that parses can still be refused by price_refusal, whose message is shown as given.
  if (std::optional<std::string> refusal = price_refusal(*price)) return refuse_item(*refusal);

  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  for (const FixedPriceItem& other : fixed_price_items(uow)) {
    // Names are compared without case, so "cork" is refused when "Cork" exists; the refusal names
    // the existing item's number.
    if (folded(other.name) == folded(name)) {
      return refuse_item("An item named " + quoted_excerpt(other.name) + " is already number " +
                         std::to_string(other.id) + ".");
    }
  }
  FixedPriceItem item;
  item.name = name;
  item.price = *price;
  // Any value of the taxable field makes the item taxable; only its absence leaves it untaxed.
  item.taxable = form.get("taxable").has_value();
  add(uow, item);
  Settings settings = settings_or_default(uow);
  const std::string what = "#" + std::to_string(item.id) + " " + item.name + " at " +
                           money_text(item.price, settings) + (item.taxable ? ", taxable" : "");
  record_activity(uow, acting_desk_name(ctx), ActivityAction::kItemAdded, what);
  uow.commit();
  ctx.flash("success", "Item " + what + " added.");
  return redirect_to(url_for("main.sales") + "#items");
}

}  // namespace gavel::handlers
