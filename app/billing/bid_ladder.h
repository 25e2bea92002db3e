// Bid ladder: a lot's opening bid and minimum raise, checked when they are
// typed or imported, and the least amounts a silent-auction bid sheet lets
// each of its lines bid.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support/money.h"

namespace gavel {

// Why `amount`, typed as the lot's `field` ("Opening bid", "Minimum raise"),
// cannot be stored; none when it can: from 0 up to, not including,
// 10,000,000,000 (as typed and as stored), in whole cents.
std::optional<std::string> ladder_amount_refusal(const Money& amount, std::string_view field);

// The least amount each of `lines` bid-sheet lines may bid: the opening bid on
// the first line, then one minimum raise more on each line after it, exactly
// (both are read back to cents, so every step has two decimals).
std::vector<Money> bid_ladder(const Money& opening_bid, const Money& minimum_raise,
                              std::size_t lines);

}  // namespace gavel
