// Fair market value: what a buyer received for what they paid, and how much of
// the payment went beyond it.
//
// A buyer may deduct as a charitable contribution only what they paid above
// the fair market value of the goods they received, and the organisation must
// state that value to them in writing. These figures are worked out here, for
// the invoice's statement, the catalogue's totals and the reports, and are
// only drawn or written elsewhere.
//
// The rule, per lot: the amount paid above the lot's stated value, or 0.00
// when the lot went for its value or less (a buyer who paid below value may
// deduct nothing for it, and that lot takes nothing away from the others).
// Amounts and values are taken as read back (two decimals) and added exactly,
// so every figure has two decimals. A lot without a stated value has no such
// figure: it is named, and left out of both sums. Gifts in the paddle raise
// buy nothing: each guest's are acknowledged with their amount, wholly a
// contribution.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/billing.h"
#include "app/models/lot_catalogue.h"
#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// What was paid above `fair_market_value` for a lot bought for `amount`;
// never below 0.00.
Money amount_above_value(const Money& amount, const Money& fair_market_value);

// One lot on a bidder's invoice, with its stated value if any.
struct ValuedLine {
  std::int64_t lot_number = 0;
  Money amount;                            // as read back
  std::optional<Money> fair_market_value;  // none: not stated
};

// A lot with a stated value, as the statement names it.
struct ValuedLot {
  std::int64_t lot_number = 0;
  Money paid;               // the invoice line's amount
  Money fair_market_value;  // as stated in the catalogue
  Money above_value;        // amount_above_value(paid, fair_market_value)
};

// The tax statement under an invoice's totals: what the guest received for
// what they paid, and the gifts for which they received nothing.
struct TaxStatement {
  std::vector<ValuedLot> valued_lots;  // the lots with a stated value, by lot number
  // The stated values of those lots, added.
  Money fair_market_value = Money::of("0.00");
  // What was paid for those lots, added.
  Money paid_for_valued = Money::of("0.00");
  // What was paid above those values, lot by lot, added.
  Money above_value = Money::of("0.00");
  // The lots received without a stated value, by lot number: the statement
  // says nothing of what may be deducted for them.
  std::vector<std::int64_t> unvalued_lots;
  // The guest's gifts in the paddle raise: nothing is received for them, so
  // they count wholly as contributions.
  std::int64_t gifts = 0;
  Money donations = Money::of("0.00");
  // What may be deductible as a charitable contribution: above_value +
  // donations.
  Money contribution = Money::of("0.00");
};

// The statement for these invoice lines and the guest's gifts; none when no
// line states a value and there is no gift (the invoice then carries no
// statement at all). The account builder (accounts.h) makes each bidder's.
std::optional<TaxStatement> tax_statement(const std::vector<ValuedLine>& lines,
                                          const std::vector<DonationLine>& gifts = {});

// The statement in words, one paragraph an entry, amounts written with
// `symbol` ("$2,500.00"), in this order:
// - the lots with a stated value: one sentence for a single lot or for lots
//   all bought above their values (their values, what was paid, and what was
//   paid above them); otherwise the rule, then one line a lot (a lot bought at
//   or below its value says that nothing of it is deductible), then what the
//   lots come to in all;
// - the lots without a stated value, named as left out of the statement;
// - the gifts: "Your gift of $2,500.00 in the paddle raise: no goods or
//   services were received in return.";
// - with both lots of stated value and gifts, what may be deductible
//   together.
// The text is plain ASCII apart from `symbol`, so it needs no other font than
// the invoice's.
std::vector<std::string> statement_paragraphs(const TaxStatement& statement,
                                              std::string_view symbol);

// The catalogue summed up, at the top of the catalogue page and in the
// reports' summary.
struct CatalogueFigures {
  std::int64_t lots = 0;
  std::int64_t sold = 0;                  // a result with a bidder and an amount above 0
  std::int64_t sold_with_value = 0;       // ...of which state a fair market value
  Money sold_value = Money::of("0.00");   // the stated values of the sold lots, added
  Money above_value = Money::of("0.00");  // raised above those values, lot by lot, added
  bool has_values = false;                // any lot, sold or not, states a value
};

CatalogueFigures catalogue_figures(const std::vector<CatalogueEntry>& entries);
// The figures of the whole catalogue.
CatalogueFigures catalogue_figures(UnitOfWork& uow);

}  // namespace gavel
