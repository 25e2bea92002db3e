/*
 * Builds each bid-sheet line's least bid: the opening bid, then one minimum raise more per line,
 * both first rounded to cents with halves to even.
 */
#include "app/billing/bid_ladder.h"

namespace gavel {

std::vector<Money> bid_ladder(const Money& opening_bid, const Money& minimum_raise,
                              std::size_t lines) {
  std::vector<Money> ladder;
  ladder.reserve(lines);
  Money next = opening_bid.quantize_cents(Rounding::kHalfEven);
  const Money step = minimum_raise.quantize_cents(Rounding::kHalfEven);
  for (std::size_t i = 0; i < lines; ++i) {
    ladder.push_back(next);
    next = next + step;
  }
  return ladder;
}

}  // namespace gavel
