// Tests of the reconciliation builder on values handed to it: payments from
// before desks existed count as the head desk's, which comes first; a method
// word it does not know counts as "other"; a card's last four digits.

#include "app/billing/reconciliation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace gavel {
namespace {

PaymentEntry entry(std::int64_t paddle, const char* amount, const char* method,
                   std::optional<std::string> desk, const char* reference = "") {
  PaymentEntry made;
  made.paddle_number = paddle;
  made.name = "Guest " + std::to_string(paddle);
  made.payment.amount = Money::of(amount);
  made.payment.method = method;
  made.payment.desk = std::move(desk);
  if (*reference != '\0') made.payment.reference = reference;
  return made;
}

TEST(Reconciliation, OldPaymentsAreTheHeadDesksAndUnknownMethodsAreOther) {
  ReconciliationInput input;
  input.payments = {entry(3, "10.10", "cash", std::nullopt),
                    entry(1, "5.00", "check", "Alpha", "No. 9"),
                    entry(2, "20.00", "cash", std::string(kHeadDesk)),
                    entry(4, "7.25", "voucher", "Alpha", "gift card"),
                    entry(1, "1.00", "check", std::nullopt, "No. 8")};
  const Reconciliation made = make_reconciliation(std::move(input));

  ASSERT_EQ(made.desks.size(), 2u);
  EXPECT_EQ(made.desks[0].desk, kHeadDesk);  // before "Alpha"
  EXPECT_EQ(made.desks[0].cash().payments, 2);
  EXPECT_EQ(made.desks[0].cash().amount, Money::of("30.10"));
  EXPECT_EQ(made.desks[0].amount, Money::of("31.10"));
  EXPECT_EQ(made.desks[1].desk, "Alpha");
  EXPECT_EQ(made.desks[1].methods[3].amount, Money::of("7.25"));  // "voucher": other
  EXPECT_EQ(made.collected, Money::of("43.35"));
  EXPECT_EQ(made.payments, 5);
  ASSERT_EQ(made.others.size(), 1u);
  EXPECT_EQ(made.others[0].reference, "gift card");
  // The checks by desk, head desk first, then paddle.
  ASSERT_EQ(made.checks.size(), 2u);
  EXPECT_EQ(made.checks[0].desk, kHeadDesk);
  EXPECT_EQ(made.checks[0].reference, "No. 8");
  EXPECT_EQ(made.checks[1].desk, "Alpha");
}

TEST(Reconciliation, ACardsLastFourDigits) {
  const struct {
    const char* reference;
    std::optional<std::string> last_four;
  } cases[] = {
      {"4242", "4242"},
      {"**** 4242", "4242"},
      {"Visa 4000 0012", "0012"},
      {"12", std::nullopt},
      {"", std::nullopt},
      {"Amex ending 1-0-0-5", "1005"},
      {"no digits", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last_four_digits(c.reference), c.last_four) << c.reference;
  }
}

}  // namespace
}  // namespace gavel
