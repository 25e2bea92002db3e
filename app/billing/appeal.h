// The appeal: what the paddle raise has brought in, and what the night has
// raised in all, for the dashboard, the donations page, the display, the
// reports page and the `/api/totals` answer.
//
// Donations are gifts, never taxed. They are added as read, like the invoice's
// lines: each stored amount is read back to cents and the cents are added
// exactly, so the appeal's total is the sum of the amounts every page lists.
// The night's total raised is the hammer prices of the lots sold (the reports
// page's figure, the database's sum) plus the appeal's total.
//
// Every function works inside the caller's unit of work; database failures are
// thrown as DbError.
#pragma once

#include <cstdint>
#include <vector>

#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// The gifts at one level (one amount called).
struct LevelFigures {
  Money level;  // as read back
  std::int64_t gifts = 0;
  std::int64_t donors = 0;           // distinct bidders among the gifts
  Money amount = Money::of("0.00");  // level x gifts
};

struct AppealFigures {
  Money total = Money::of("0.00");
  std::int64_t gifts = 0;
  std::int64_t donors = 0;           // distinct bidders who gave at any level
  std::vector<LevelFigures> levels;  // highest level first
};

AppealFigures appeal_figures(UnitOfWork& uow);

// The figures of the level `level` within `appeal`: zero gifts when nobody has
// given at it yet.
LevelFigures level_figures(const AppealFigures& appeal, const Money& level);

// The night's money, as every page names it: "Lots sold" (hammer), "Paddle
// raise" (the appeal's total) and "Raised tonight" (raised); what
// `GET /api/totals` answers. A new kind of income joins `raised` here, and
// only here.
struct NightTotals {
  AppealFigures appeal;
  Money hammer = Money::of("0.00");       // the sold lots' hammer prices
  Money fixed_price = Money::of("0.00");  // the fixed-price sales, before tax
  Money raised = Money::of("0.00");       // hammer + the appeal's total + fixed_price
};

NightTotals night_totals(UnitOfWork& uow);

}  // namespace gavel
