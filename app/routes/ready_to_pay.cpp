// The ready-to-pay board: the paddle numbers of every guest who owes, large
// on the projector by the checkout desk, and the same list as JSON for the
// board's script. The balances are the account book's, as the desk shows
// them; a number leaves the board when its guest's balance reaches zero.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/billing/accounts.h"
#include "app/models/lookups.h"
#include "app/models/unit_of_work.h"
#include "app/routes/handlers.h"
#include "app/routes/json_response.h"
#include "app/routes/views.h"

namespace gavel::handlers {

namespace {

// The paddles of the guests with a balance above zero, in paddle order.
std::vector<std::int64_t> paddles_owing(UnitOfWork& uow, const Settings& settings) {
  std::vector<std::int64_t> paddles;
  for (const AccountRow& row : account_book(uow, settings).rows) {
    if (row.settlement.status == AccountStatus::kOwes) paddles.push_back(row.paddle_number);
  }
  return paddles;
}

}  // namespace

Response api_ready_to_pay(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  nlohmann::json body;
  body["paddles"] = paddles_owing(uow, settings_or_default(uow));
  return json_response(body);
}

Response ready_to_pay_board(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  const Settings settings = settings_or_default(uow);
  const std::vector<std::int64_t> owing = paddles_owing(uow, settings);
  data paddles = data::type::list;
  for (std::int64_t paddle : owing) {
    append_object(paddles).set("paddle_number", std::to_string(paddle));
  }
  data values;
  values.set("settings", settings_data(settings));
  values.set("nobody", flag(owing.empty()));
  values["paddles"] = std::move(paddles);
  return bare_page("ready_to_pay.html", values);
}

}  // namespace gavel::handlers
