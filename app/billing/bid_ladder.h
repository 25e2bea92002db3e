// Bid ladder: the least amounts a silent-auction bid sheet lets each of its
// lines bid, from a lot's opening bid and minimum raise (refusals.h checks
// them when they are typed or imported).
#pragma once

#include <cstddef>
#include <vector>

#include "app/support/money.h"

namespace gavel {

// The least amount each of `lines` bid-sheet lines may bid: the opening bid on
// the first line, then one minimum raise more on each line after it, exactly
// (both are read back to cents, so every step has two decimals).
std::vector<Money> bid_ladder(const Money& opening_bid, const Money& minimum_raise,
                              std::size_t lines);

}  // namespace gavel
