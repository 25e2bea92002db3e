/*
 * Sums the paddle raise by level and adds it to the hammer and fixed-price totals for the night's
 * figure.
 */
#include "app/billing/appeal.h"

#include <string>

#include "app/billing/accounts.h"
#include "app/billing/tallies.h"
#include "app/models/donations.h"

namespace gavel {

AppealFigures appeal_figures(UnitOfWork& uow) {
  AppealFigures appeal;
  // Each level is read back once, and its gifts are that amount times their
  // count, exactly.
  for (const LevelTally& tally : level_tallies(uow)) {
    LevelFigures level;
    level.level = tally.level;
    level.gifts = tally.gifts;
    level.donors = tally.donors;
    // Each level is multiplied by its gift count and rounded to cents before joining the total.
    level.amount = (level.level * Money::from_int(level.gifts)).quantize_cents(Rounding::kHalfUp);
    appeal.total = appeal.total + level.amount;
    appeal.gifts += level.gifts;
    appeal.levels.push_back(std::move(level));
  }
  // Donors are counted by a separate query, not summed from per-level donors, so a bidder giving
  // at two levels counts once.
  appeal.donors = donor_count(uow);
  return appeal;
}

LevelFigures level_figures(const AppealFigures& appeal, const Money& level) {
  for (const LevelFigures& figures : appeal.levels) {
    // Levels compare by value, so the first equal level is returned.
    if (figures.level == level) return figures;
  }
  LevelFigures none;
  none.level = level;
  return none;
}

NightTotals night_totals(UnitOfWork& uow) {
  NightTotals totals;
  totals.appeal = appeal_figures(uow);
  totals.hammer = total_hammer(uow);
  totals.fixed_price = purchases_total(uow);
  totals.raised = totals.hammer + totals.appeal.total + totals.fixed_price;
  return totals;
}

}  // namespace gavel
