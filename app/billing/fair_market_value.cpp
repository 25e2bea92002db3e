/*
 * Works out the fair-market-value figures: what was paid above each lot's value, a bidder's tax
 * statement built from invoice lines and paddle-raise gifts, the statement's wording, and the
 * catalogue's totals. tax_statement fills a TaxStatement whose sums are complete before
 * statement_paragraphs turns it into text. Every sum starts from the struct's 0.00 defaults and
 * grows by Money addition. amount_above_value is the one place that clamps a lot's excess at zero,
 * and both the statement and the catalogue figures use it.
 */
#include "app/billing/fair_market_value.h"

#include <algorithm>
#include <string>

#include "app/billing/billing.h"

namespace gavel {

Money amount_above_value(const Money& amount, const Money& fair_market_value) {
  Money above = amount - fair_market_value;
  // Paid 120.00 on a value of 100.00 gives 20.00. Paid 80.00 gives -20.00, which becomes 0.00, so
  // a lot bought below value never lowers the totals.
  return above > Money() ? above : Money::of("0.00");
}

std::optional<TaxStatement> tax_statement(const std::vector<ValuedLine>& lines,
                                          const std::vector<DonationLine>& gifts) {
  TaxStatement statement;
  for (const ValuedLine& line : lines) {
    // A line without a stated value only has its number recorded, so the three sums cover valued
    // lots alone.
    if (!line.fair_market_value) {
      statement.unvalued_lots.push_back(line.lot_number);
      continue;
    }
    ValuedLot& lot = statement.valued_lots.emplace_back();
    lot.lot_number = line.lot_number;
    lot.paid = line.amount;
    lot.fair_market_value = *line.fair_market_value;
    lot.above_value = amount_above_value(line.amount, *line.fair_market_value);
    statement.fair_market_value = statement.fair_market_value + lot.fair_market_value;
    statement.paid_for_valued = statement.paid_for_valued + lot.paid;
    statement.above_value = statement.above_value + lot.above_value;
  }
  for (const DonationLine& gift : gifts) statement.gifts += gift.gifts;
  // Lots without a value do not make a statement by themselves. With no valued lot and no gift
  // there is none, even if unvalued lots would have been named.
  if (statement.valued_lots.empty() && statement.gifts == 0) return std::nullopt;
  // Gifts count wholly: nothing is received for them.
  statement.donations = donations_total(gifts);
  // One lot paid 300.00 on a value of 200.00 and one gift of 50.00 give an above_value of 100.00
  // and a contribution of 150.00.
  statement.contribution = statement.above_value + statement.donations;
  return statement;
}

namespace {

// "12", "12 and 14", "12, 14 and 15".
std::string lot_list(const std::vector<std::int64_t>& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // The separator goes before each number after the first: " and " before the last, ", " before
    // the others. So {12, 14, 15} gets ", " at i = 1 and " and " at i = 2.
    if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

// One lot bought at or below its value: nothing paid for it is deductible.
bool gives_nothing(const ValuedLot& lot) { return lot.paid <= lot.fair_market_value; }

// What was paid against the value, said plainly: "less than its value" or
// "no more than its value" when nothing is deductible.
std::string against_value(const ValuedLot& lot) {
  // This is only reached for lots that give nothing, so when paid is not less than the value it
  // equals it.
  return lot.paid < lot.fair_market_value ? "less than its value" : "no more than its value";
}

// The lots with a stated value, as one paragraph or as the rule, a line a lot
// and what they come to.
void goods_paragraphs(const TaxStatement& statement, std::string_view symbol,
                      std::vector<std::string>& paragraphs) {
  const std::vector<ValuedLot>& lots = statement.valued_lots;
  if (lots.empty()) return;
  if (lots.size() == 1) {
    const ValuedLot& lot = lots.front();
    std::string text = "Lot " + std::to_string(lot.lot_number) + " has a fair market value of " +
                       lot.fair_market_value.amount_text(symbol) + "; you paid " +
                       lot.paid.amount_text(symbol) + " for it, ";
    if (gives_nothing(lot)) {
      text += against_value(lot) + ", so no part of it is tax-deductible.";
    } else {
      text += "so the " + lot.above_value.amount_text(symbol) +
              " paid above its value may be tax-deductible as a charitable contribution.";
    }
    paragraphs.push_back(std::move(text));
    return;
  }
  // Bought above their values, the lots add up: value + above = paid.
  if (std::none_of(lots.begin(), lots.end(), gives_nothing)) {
    std::vector<std::int64_t> numbers;
    for (const ValuedLot& lot : lots) numbers.push_back(lot.lot_number);
    paragraphs.push_back("Lots " + lot_list(numbers) + " have a fair market value of " +
                         statement.fair_market_value.amount_text(symbol) + " in all; you paid " +
                         statement.paid_for_valued.amount_text(symbol) + " for them, so the " +
                         statement.above_value.amount_text(symbol) +
                         " paid above their value may be tax-deductible as a charitable "
                         "contribution.");
    return;
  }
  // Otherwise the sums would not add up (a lot bought below its value counts
  // as nothing, not as less than nothing): lot by lot.
  paragraphs.push_back(
      "Only what you paid above a lot's fair market value may be tax-deductible as a "
      "charitable contribution, and nothing for a lot bought at or below its value:");
  for (const ValuedLot& lot : lots) {
    std::string text = "Lot " + std::to_string(lot.lot_number) + ": fair market value " +
                       lot.fair_market_value.amount_text(symbol) + ", you paid " +
                       lot.paid.amount_text(symbol);
    if (gives_nothing(lot)) {
      text += ", " + against_value(lot) + ": nothing is deductible.";
    } else {
      text += ": the " + lot.above_value.amount_text(symbol) +
              " paid above its value may be deductible.";
    }
    paragraphs.push_back(std::move(text));
  }
  const std::string paid = statement.paid_for_valued.amount_text(symbol);
  // The closing line names a total of 0.00 apart: in that case every lot went at or below its
  // value.
  if (statement.above_value.is_zero()) {
    paragraphs.push_back("In all, no part of the " + paid +
                         " you paid for these lots is tax-deductible.");
  } else {
    paragraphs.push_back("In all, " + statement.above_value.amount_text(symbol) + " of the " +
                         paid + " you paid for these lots may be tax-deductible.");
  }
}

}  // namespace

std::vector<std::string> statement_paragraphs(const TaxStatement& statement,
                                              std::string_view symbol) {
  std::vector<std::string> paragraphs;
  goods_paragraphs(statement, symbol, paragraphs);
  const std::vector<std::int64_t>& unvalued = statement.unvalued_lots;
  if (!unvalued.empty()) {
    paragraphs.push_back(unvalued.size() == 1
                             ? "Lot " + lot_list(unvalued) +
                                   " has no stated fair market value and is not included in "
                                   "this statement."
                             : "Lots " + lot_list(unvalued) +
                                   " have no stated fair market value and are not included in "
                                   "this statement.");
  }
  if (statement.gifts > 0) {
    const std::string given = statement.donations.amount_text(symbol);
    // One gift is named by its amount alone. Several are counted and given their total, as in
    // "Your 3 gifts in the paddle raise, $300.00 in all".
    paragraphs.push_back((statement.gifts == 1
                              ? "Your gift of " + given + " in the paddle raise"
                              : "Your " + std::to_string(statement.gifts) +
                                    " gifts in the paddle raise, " + given + " in all") +
                         ": no goods or services were received in return.");
    // The combined sentence needs valued lots as well. With gifts alone, contribution equals
    // donations, which the gift paragraph already states.
    if (!statement.valued_lots.empty()) {
      paragraphs.push_back("Together, " + statement.contribution.amount_text(symbol) +
                           " may be tax-deductible as a charitable contribution: " +
                           statement.above_value.amount_text(symbol) +
                           " paid above the lots' fair market value and " + given +
                           " given in the paddle raise.");
    }
  }
  return paragraphs;
}

CatalogueFigures catalogue_figures(const std::vector<CatalogueEntry>& entries) {
  CatalogueFigures figures;
  // Every entry counts as a lot, and any entry with a value sets has_values, before unsold entries
  // are skipped.
  for (const CatalogueEntry& entry : entries) {
    ++figures.lots;
    const std::optional<Money>& value = entry.details.fair_market_value;
    if (value) figures.has_values = true;
    if (!entry.sold) continue;
    ++figures.sold;
    // A sold entry lacking a value or an amount counts as sold but adds nothing to the value sums.
    if (!value || !entry.amount) continue;
    ++figures.sold_with_value;
    figures.sold_value = figures.sold_value + *value;
    figures.above_value = figures.above_value + amount_above_value(*entry.amount, *value);
  }
  return figures;
}

// Reads the catalogue through the models within `uow`, then sums it with the overload above.
CatalogueFigures catalogue_figures(UnitOfWork& uow) { return catalogue_figures(catalogue(uow)); }

}  // namespace gavel
