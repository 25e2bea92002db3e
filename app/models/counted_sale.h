// A counted sale: the one test every read of the auction's money applies to a
// result. A sale counts (it is invoiced, owed, tallied, sold) when its stored
// winning bid is above 0, compared by the database on the stored number (a
// sale stored as 0.004 counts, although it reads back as 0.00). Whether it
// must also have a bidder is each read's own join or test.
#pragma once

#include <string>
#include <string_view>

namespace gavel {

// The test on the sales table without an alias: "winning_bid_amount > 0".
inline constexpr std::string_view kCountedSale = "winning_bid_amount > 0";

// The test on the sales table named `alias` in a query: "s.winning_bid_amount > 0".
inline std::string counted_sale(std::string_view alias) {
  return std::string(alias) + "." + std::string(kCountedSale);
}

}  // namespace gavel
