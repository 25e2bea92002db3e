// Refusals: why an amount typed at a desk or read from a file cannot be
// stored, in the words the clerk sees; none when it can.
//
// Every amount (a winning bid, a payment, a paddle-raise level, a fixed-price
// item's price, a lot's value, opening bid and minimum raise) is stored as
// NUMERIC(12, 2): ten integer digits at most, and larger ones would break
// invoices and reports later. One bound serves them all, checked both as
// typed and as the amount reads back once stored (9999999999.999 is stored
// as 10000000000.00), and one sentence refuses an amount beyond it:
// "Winning bid must be less than 10,000,000,000."
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/support/money.h"

namespace gavel {

// Every amount lies strictly between -kAmountLimit and kAmountLimit.
inline constexpr std::int64_t kAmountLimit = 10'000'000'000;
// kAmountLimit as people read it: "10,000,000,000".
std::string amount_limit_text();

// Whether `amount` lies strictly between -kAmountLimit and kAmountLimit, both
// as typed and as it reads back once stored.
bool within_amount_bound(const Money& amount);

// The refusal of an amount beyond the bound, `what` naming it: "Winning bid
// must be less than 10,000,000,000."
std::string too_large_refusal(std::string_view what);

// Whether `amount` has at most two decimals that matter (12.345 would be
// stored as typed while every page shows 12.35), and the refusal of one that
// has more: "Payment amount must be in whole cents (at most two decimals)."
bool in_whole_cents(const Money& amount);
std::string whole_cents_refusal(std::string_view what);

// A payment of `amount` by `method` with `reference`. The amount must lie
// above zero (as typed and as stored) and within the bound, in whole cents;
// the method must be one of kPaymentMethods; the reference must hold at most
// 100 characters and never a card number (13 or more digits in a row, spaces
// and dashes between them ignored).
std::optional<std::string> payment_refusal(const Money& amount, std::string_view method,
                                           std::string_view reference);

// A level of the paddle raise (the amount called): above zero, within the
// bound, in whole cents.
std::optional<std::string> level_refusal(const Money& level);

// A fixed-price item's price, as the head desk sees it: above zero, within
// the bound, in whole cents.
std::optional<std::string> price_refusal(const Money& price);

// A lot's opening bid or minimum raise, typed as the lot's `field` ("Opening
// bid", "Minimum raise"): from 0 up to the bound, in whole cents.
std::optional<std::string> ladder_amount_refusal(const Money& amount, std::string_view field);

}  // namespace gavel
