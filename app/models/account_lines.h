// Account lines: what the bidders' accounts are made of, as stored: the lots
// each bidder won, their gifts in the paddle raise by level, their payments.
// The billing unit makes the accounts of them; these reads only fetch.
//
// A lot won is a counted sale (counted_sale.h) with a bidder. Every function
// works inside the caller's unit of work and sees its pending changes;
// database failures are thrown as DbError.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/models/payments.h"
#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// One line of a charge on an account: one thing a bidder owes for. Every kind
// of charge reads its lines as these (a lot won: its number, description and
// winning bid).
struct ChargeLine {
  std::int64_t number = 0;  // the lot's number, or the kind's own number of the thing
  std::string description;
  Money amount;  // what is owed for the line, as read back: two decimals
  std::int64_t quantity = 1;
  bool taxable = true;
  std::optional<Money> fair_market_value;  // a lot's stated value; none: not stated
  // A line sold by the unit: the price of one, as read back; the account
  // builder sets `amount` to quantity x this. None: `amount` is as read (a lot).
  std::optional<Money> unit_price;
};

// The lots the bidder won, by lot number, with their stated values.
std::vector<ChargeLine> won_lots(UnitOfWork& uow, std::int64_t bidder_id);

// won_lots() of every bidder who won any, by bidder id, in one query.
std::map<std::int64_t, std::vector<ChargeLine>> won_lots_by_bidder(UnitOfWork& uow);

// A charge line's stored amount and whose it is, not yet read back (for
// adding up every account at once without a Money per row).
struct StoredCharge {
  std::int64_t bidder_id = 0;
  double stored = 0;  // the unit price as stored
  bool taxable = true;
  std::int64_t quantity = 1;
};

// The amount of every lot won, by any bidder, in no particular order.
std::vector<StoredCharge> won_lot_amounts(UnitOfWork& uow);

// The gifts a bidder gave at one level (one amount called).
struct GiftLevel {
  Money level;  // as read back, two decimals
  std::int64_t gifts = 0;
};

// The bidder's gifts, one entry per level, highest level first.
std::vector<GiftLevel> gift_levels(UnitOfWork& uow, std::int64_t bidder_id);

// gift_levels() of every bidder who gave, by bidder id, in one query.
std::map<std::int64_t, std::vector<GiftLevel>> gift_levels_by_bidder(UnitOfWork& uow);

// A payment's bidder, stored amount and stored method word.
struct StoredPayment {
  std::int64_t bidder_id = 0;
  double stored = 0;
  std::string method;
};

// Every payment, in no particular order.
std::vector<StoredPayment> payment_amounts(UnitOfWork& uow);

// A bidder as the lists of accounts name them.
struct BidderName {
  std::int64_t id = 0;
  std::int64_t paddle_number = 0;
  std::string name;
};

// Every bidder, by paddle number.
std::vector<BidderName> bidder_names(UnitOfWork& uow);

// The payments of every bidder who made any, by bidder id, each bidder's
// oldest first (as payments_of() gives them).
std::map<std::int64_t, std::vector<Payment>> payments_by_bidder(UnitOfWork& uow);

}  // namespace gavel
