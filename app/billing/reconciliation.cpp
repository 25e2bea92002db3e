/*
 * Builds the end-of-night reconciliation from the payment log, the void records, the account book
 * and the night's totals. make_reconciliation first lays out one DeskTally per distinct desk in
 * display order. It then walks the payments once, adding each to its desk, its method and the
 * grand totals, and lists each non-cash payment under checks, cards or others. Finally it sorts
 * the lists, copies the voids and night figures, and splits the account rows into balances still
 * owed and balances owed back. reconciliation() only gathers the four inputs and hands them over.
 */
#include "app/billing/reconciliation.h"

#include <algorithm>
#include <utility>

#include "app/billing/summation.h"

namespace gavel {

namespace {

// The place of `stored` in kPaymentMethods; a word we do not know is "other".
std::size_t method_index(std::string_view stored) {
  for (std::size_t m = 0; m < kPaymentMethods.size(); ++m) {
    if (kPaymentMethods[m].stored == stored) return m;
  }
  // Falling out of the loop gives the last entry, so which method an unknown word counts as
  // depends on the order of kPaymentMethods.
  return kPaymentMethods.size() - 1;
}

// These indices must follow the order of kPaymentMethods; DeskTally::cash() also reads its front
// entry.
constexpr std::size_t kCash = 0;
constexpr std::size_t kCheck = 1;
constexpr std::size_t kCard = 2;

std::vector<MethodTotal> empty_methods() {
  std::vector<MethodTotal> methods;
  // Every tally gets one MethodTotal per method in the same order, so method_index can index any
  // of them.
  for (const PaymentMethod& method : kPaymentMethods) methods.push_back(MethodTotal{method});
  return methods;
}

void count(MethodTotal& total, const Money& amount) {
  ++total.payments;
  total.amount = total.amount + amount;
}

// The head desk before every other; the others by name.
bool desk_before(std::string_view a, std::string_view b) {
  // Returning false for equal names keeps this a strict ordering, which the sort and unique below
  // rely on.
  if (a == b) return false;
  if (a == kHeadDesk) return true;
  if (b == kHeadDesk) return false;
  return a < b;
}

}  // namespace

std::optional<std::string> last_four_digits(std::string_view reference) {
  std::string digits;
  for (char c : reference) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  // Digits are gathered across other characters: "12-34 56" gives "3456", and "1-2-3" gives none.
  if (digits.size() < 4) return std::nullopt;
  return digits.substr(digits.size() - 4);
}

Reconciliation make_reconciliation(ReconciliationInput input) {
  Reconciliation out;
  out.methods = empty_methods();
  // The desks, each once, in the order they are shown.
  std::vector<std::string> names;
  for (const PaymentEntry& entry : input.payments) {
    names.push_back(entry.payment.desk.value_or(std::string(kHeadDesk)));
  }
  std::sort(names.begin(), names.end(), desk_before);
  // Sorting puts equal names side by side, so unique leaves each desk once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (std::string& name : names) {
    DeskTally desk;
    desk.desk = std::move(name);
    desk.methods = empty_methods();
    out.desks.push_back(std::move(desk));
  }
  // The search always finds a desk, because the desks were collected from these same payments with
  // the same head-desk default.
  auto desk_of = [&out](std::string_view name) -> DeskTally& {
    return *std::find_if(out.desks.begin(), out.desks.end(),
                         [name](const DeskTally& desk) { return desk.desk == name; });
  };

  // The payments are already read back to cents: added exactly, they are
  // added as read.
  for (PaymentEntry& entry : input.payments) {
    Payment& payment = entry.payment;
    const std::string desk_name = payment.desk.value_or(std::string(kHeadDesk));
    const std::size_t method = method_index(payment.method);
    DeskTally& desk = desk_of(desk_name);
    count(desk.methods[method], payment.amount);
    ++desk.payments;
    desk.amount = desk.amount + payment.amount;
    count(out.methods[method], payment.amount);
    ++out.payments;
    out.collected = out.collected + payment.amount;
    if (method == kCash) continue;
    // `input` is taken by value, so the name and timestamp can be moved out of it.
    ListedPayment listed{desk_name,
                         entry.paddle_number,
                         std::move(entry.name),
                         payment.amount,
                         payment.reference.value_or(""),
                         std::move(payment.recorded_at),
                         std::nullopt};
    if (method == kCard) {
      listed.last_four = last_four_digits(listed.reference);
      out.cards_total = out.cards_total + listed.amount;
      out.cards.push_back(std::move(listed));
    } else if (method == kCheck) {
      out.checks_total = out.checks_total + listed.amount;
      out.checks.push_back(std::move(listed));
    } else {
      out.others_total = out.others_total + listed.amount;
      out.others.push_back(std::move(listed));
    }
  }
  // The log is oldest first: a stable sort by desk keeps each desk's
  // payments in time order; the checks go by paddle within a desk.
  auto by_desk = [](const ListedPayment& a, const ListedPayment& b) {
    return desk_before(a.desk, b.desk);
  };
  // Stable sorts keep the log's oldest-first order within a desk. For checks, it is kept within
  // each paddle.
  std::stable_sort(out.cards.begin(), out.cards.end(), by_desk);
  std::stable_sort(out.others.begin(), out.others.end(), by_desk);
  std::stable_sort(out.checks.begin(), out.checks.end(),
                   [](const ListedPayment& a, const ListedPayment& b) {
                     if (a.desk != b.desk) return desk_before(a.desk, b.desk);
                     return a.paddle_number < b.paddle_number;
                   });

  for (ActivityEntry& entry : input.voids) {
    out.voids.push_back(
        VoidedPayment{std::move(entry.at), std::move(entry.desk), std::move(entry.detail)});
  }

  out.lots = input.night.hammer;
  out.paddle_raise = input.night.appeal.total;
  out.fixed_price = input.night.fixed_price;
  out.raised = input.night.raised;

  std::vector<Money> charged, paid, owing, owed_back;
  for (AccountRow& row : input.book.rows) {
    const Settlement& settlement = row.settlement;
    charged.push_back(settlement.total_due);
    paid.push_back(settlement.paid);
    if (settlement.status == AccountStatus::kOwes) {
      owing.push_back(settlement.balance);
      out.owing.push_back(GuestBalance{row.paddle_number, std::move(row.name), settlement.balance});
    } else if (settlement.status == AccountStatus::kOverpaid) {
      // An overpaid balance is negative, so it is negated: a balance of -25.00 gives 25.00 owed
      // back. Accounts in any other status only add to charged and paid.
      const Money refund = Money() - settlement.balance;
      owed_back.push_back(refund);
      out.owed_back.push_back(GuestBalance{row.paddle_number, std::move(row.name), refund});
    }
  }
  // Each foot total adds the collected rows with sum_as_read rather than a running Money sum.
  out.charged = sum_as_read(charged);
  out.paid = sum_as_read(paid);
  out.still_owed = sum_as_read(owing);
  out.owed_back_total = sum_as_read(owed_back);
  return out;
}

Reconciliation reconciliation(UnitOfWork& uow, const Settings& settings) {
  ReconciliationInput input;
  input.payments = payment_log(uow);
  input.voids = activity_of(uow, ActivityAction::kPaymentVoided);
  input.book = account_book(uow, settings);
  input.night = night_totals(uow);
  return make_reconciliation(std::move(input));
}

}  // namespace gavel
