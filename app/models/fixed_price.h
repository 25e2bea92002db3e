// Fixed-price sales: things with a set price (raffle tickets, wine-pull corks,
// drink tickets, tickets at the door) sold to a paddle in any quantity. The
// items are in `fixed_price_items`, each sale in `fixed_price_sales` with the
// price it was sold at; both tables sit beside the auction's four.
//
// Every function works inside the caller's unit of work: reads see its
// pending changes, writes stay pending until it commits. Database failures
// are thrown as DbError. SQL is always parameterised.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/models/account_lines.h"
#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// Creates both tables when they are missing.
void create_fixed_price_tables(UnitOfWork& uow);

// A thing sold at a set price; its number is its id.
struct FixedPriceItem {
  std::int64_t id = 0;
  std::string name;
  Money price;  // as read back: two decimals
  bool taxable = false;
};

// Every item, by number.
std::vector<FixedPriceItem> fixed_price_items(UnitOfWork& uow);

// Whether any item is priced.
bool any_fixed_price_items(UnitOfWork& uow);

std::optional<FixedPriceItem> find_fixed_price_item(UnitOfWork& uow, std::int64_t id);

// Inserts the item, filling in its id; `price` then holds what a later read gives.
void add(UnitOfWork& uow, FixedPriceItem& item);

// One sale: `quantity` of an item to a bidder.
struct FixedPriceSale {
  std::int64_t id = 0;
  std::int64_t bidder_id = 0;
  std::int64_t item_id = 0;
  std::int64_t quantity = 1;
  Money unit_price;  // the item's price when sold, as read back
  std::string recorded_at;
  std::optional<std::string> clerk_initials;
  std::optional<std::string> desk;  // the desk that took it; none: the head desk
};

std::optional<FixedPriceSale> find_fixed_price_sale(UnitOfWork& uow, std::int64_t id);

// Inserts the sale, filling in its id and the current UTC time.
void add(UnitOfWork& uow, FixedPriceSale& sale);

void remove(UnitOfWork& uow, const FixedPriceSale& sale);

// Whether the bidder bought anything at a set price.
bool bidder_has_purchases(UnitOfWork& uow, std::int64_t bidder_id);

struct FixedPriceSaleView {
  FixedPriceSale sale;
  std::int64_t paddle_number = 0;
  std::string name;  // the bidder's
  std::string item;  // the item's name
};

// The `limit` latest sales, latest first.
std::vector<FixedPriceSaleView> recent_fixed_price_sales(UnitOfWork& uow, int limit);

// Every sale, oldest first (by time, then by id).
std::vector<FixedPriceSaleView> all_fixed_price_sales(UnitOfWork& uow);

// The accounts' reads (see ChargeKind): a bidder's sales as charge lines, in
// the order they were recorded (number: the item's; description: its name;
// taxable: the item's); every bidder's at once; every sale's stored price and
// quantity.
std::vector<ChargeLine> fixed_price_lines(UnitOfWork& uow, std::int64_t bidder_id);
std::map<std::int64_t, std::vector<ChargeLine>> fixed_price_lines_by_bidder(UnitOfWork& uow);
std::vector<StoredCharge> fixed_price_amounts(UnitOfWork& uow);

}  // namespace gavel
