// Acknowledgements: what a guest gave and bought on the night, as their
// thank-you letter states it for their taxes. Made from the guest's account
// (accounts.h), so every amount is the one their invoice shows, and the lots'
// fair market values are stated by the invoice's own rule and words
// (fair_market_value.h); only drawn elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/accounts.h"
#include "app/models/records.h"
#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// A lot the guest won, with what it was worth.
struct AcknowledgedLot {
  std::int64_t lot_number = 0;
  std::string description;
  Money paid;                              // the invoice line's amount
  std::optional<Money> fair_market_value;  // none: not stated
  // What was paid above that value (0.00 when the lot went for its value or
  // less); none when no value is stated.
  std::optional<Money> above_value;
};

// Everything a guest's letter acknowledges.
struct Acknowledgement {
  Bidder bidder;
  std::vector<DonationLine> gifts;    // gifts in the paddle raise, highest level first
  Money given = Money::of("0.00");    // the gifts' total
  std::vector<AcknowledgedLot> lots;  // by lot number
  // Things bought at a set price, their amounts before tax, and their tax row
  // when the invoice shows one.
  std::vector<ChargeLine> purchases;
  bool purchases_taxed = false;
  Money purchases_tax = Money::of("0.00");
  Money purchases_subtotal = Money::of("0.00");
  // The statement for the guest's taxes, a paragraph an entry, amounts with
  // the settings' symbol: the invoice's statement of the lots and gifts
  // (statement_paragraphs(); for lots without a stated value, the sentence
  // naming them), then, for purchases at a set price, that what was received
  // is worth what was paid, so that no part of it is deductible.
  std::vector<std::string> statement;

  // Whether there is anything to thank the guest for.
  bool empty() const { return gifts.empty() && lots.empty() && purchases.empty(); }
};

// The acknowledgement of `account`, amounts in the statement written with
// `symbol`.
Acknowledgement acknowledgement(const BidderAccount& account, std::string_view symbol);

// The acknowledgements of `bidders`, in that order, read in one pass through
// the account builder. Throws DbError as the account builder does.
std::vector<Acknowledgement> acknowledgements(UnitOfWork& uow, const std::vector<Bidder>& bidders,
                                              const Settings& settings);

}  // namespace gavel
