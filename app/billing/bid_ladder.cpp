#include "app/billing/bid_ladder.h"

#include "app/billing/billing.h"

namespace gavel {

std::optional<std::string> ladder_amount_refusal(const Money& amount, std::string_view field) {
  const std::string name(field);
  if (amount.is_negative() && !amount.is_zero()) return name + " must be 0 or more.";
  if (!within_amount_bound(amount)) {
    return name + " must be less than " + bid_limit_text() + ".";
  }
  // 12.345 would be stored as typed while every sheet shows 12.35.
  if (amount.quantize_cents(Rounding::kHalfEven) != amount) {
    return name + " must be in whole cents (at most two decimals).";
  }
  return std::nullopt;
}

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
