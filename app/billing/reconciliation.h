// Reconciliation: the treasurer's count at the end of the night. What each
// desk took, by method, and so what each cash box should hold; the checks to
// tick against the bundle and the card payments to match against the slips;
// the payments voided during the night; and at the foot what the night
// raised, what was charged and collected, and who still owes or is owed back.
//
// make_reconciliation() works only from the values it is handed (the payment
// log, the activity rows of the voids, the account book and the night's
// totals), so its figures are those of the payments and balances files: the
// payments are the payments file's rows, added as read; the guests' figures
// are the account book's, the balances file's rows. reconciliation() reads
// those values through the models and the account builder, inside the
// caller's unit of work (database failures are thrown as DbError).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/accounts.h"
#include "app/billing/appeal.h"
#include "app/models/activity.h"
#include "app/models/payments.h"
#include "app/models/records.h"
#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// What one desk took: each method's count and total, and all together. The
// cash box of the desk should hold its cash total.
struct DeskTally {
  std::string desk;                  // "Head desk", or a paired desk's name
  std::vector<MethodTotal> methods;  // one per kPaymentMethods entry, in its order
  std::int64_t payments = 0;
  Money amount = Money::of("0.00");  // the desk's payments added as read

  const MethodTotal& cash() const { return methods.front(); }
};

// One payment as the lists of checks, card and other payments show it.
struct ListedPayment {
  std::string desk;
  std::int64_t paddle_number = 0;
  std::string name;
  Money amount;
  std::string reference;    // as typed; "" when none
  std::string recorded_at;  // UTC, as stored
  // For a card payment: the last four digits its reference holds; none when
  // it holds fewer than four.
  std::optional<std::string> last_four;
};

// A payment voided during the night, as the activity log recorded it.
struct VoidedPayment {
  std::string at;      // UTC, as stored
  std::string desk;    // the desk that voided it
  std::string detail;  // what was voided: "paddle 104: $1,200.00 cash, reference 1234"
};

// A guest who still owes, or who paid too much: the amount either way above zero.
struct GuestBalance {
  std::int64_t paddle_number = 0;
  std::string name;
  Money amount;
};

struct Reconciliation {
  // Every desk that took a payment: the head desk first, then the others by
  // name; and every desk together (one MethodTotal per kPaymentMethods entry).
  std::vector<DeskTally> desks;
  std::vector<MethodTotal> methods;
  std::int64_t payments = 0;
  Money collected = Money::of("0.00");  // every payment added as read

  std::vector<ListedPayment> checks;       // by desk (as `desks`), then paddle, then time
  std::vector<ListedPayment> cards;        // by desk, then time
  std::vector<ListedPayment> others;       // by desk, then time
  Money checks_total = Money::of("0.00");  // each list's payments added up
  Money cards_total = Money::of("0.00");
  Money others_total = Money::of("0.00");
  std::vector<VoidedPayment> voids;  // oldest first

  // What the night raised, as the reports page shows it.
  Money lots = Money::of("0.00");          // the sold lots' hammer prices
  Money paddle_raise = Money::of("0.00");  // the paddle raise's gifts
  Money fixed_price = Money::of("0.00");   // the fixed-price sales, before tax
  Money raised = Money::of("0.00");        // the three together
  // The guests' accounts, as the balances file lists them: every account's
  // total due (tax included), what they paid, and the balances above zero
  // (still owed) and below zero (owed back), each by guest, by paddle.
  Money charged = Money::of("0.00");
  Money paid = Money::of("0.00");
  std::vector<GuestBalance> owing;
  Money still_owed = Money::of("0.00");
  std::vector<GuestBalance> owed_back;
  Money owed_back_total = Money::of("0.00");
};

// What the reconciliation is made from.
struct ReconciliationInput {
  std::vector<PaymentEntry> payments;  // every payment, oldest first (payment_log)
  std::vector<ActivityEntry> voids;    // the log's rows of voided payments, oldest first
  AccountBook book;
  NightTotals night;
};

// The reconciliation of `input`. A payment stored without a desk counts as
// the head desk's; one with a method word that is not known counts as
// "other".
Reconciliation make_reconciliation(ReconciliationInput input);

// The reconciliation of the books in `uow`.
Reconciliation reconciliation(UnitOfWork& uow, const Settings& settings);

// The last four digits in `reference` (the other characters skipped), or
// none when it holds fewer than four.
std::optional<std::string> last_four_digits(std::string_view reference);

}  // namespace gavel
