// Money: every row of the reference vectors, then the cases they leave out
// (huge stored doubles, exponent gaps, rounding carries, errors).

#include "app/support/money.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "tests/support/vectors.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace gavel {
namespace {

using nlohmann::json;
using testing::load_vectors;

// Runs one vector row and gives its result as the vectors write it.
std::string run_row(const json& row) {
  const std::string op = row.at("op");
  // The a operand is parsed before the try block, so only errors raised by the operation itself
  // become "error". A read2 row holds double text rather than a literal, so it skips Money::of and
  // uses a default Money.
  const Money a = op == "read2" ? Money() : Money::of(row.at("a").get<std::string>());
  // b is parsed only when an op calls this lambda. Unary ops such as rate and the two quantize ops
  // never call it. amount_text reads b as plain text instead.
  auto b = [&] { return Money::of(row.at("b").get<std::string>()); };
  try {
    if (op == "read2") {
      const std::string text = row.at("a");
      // strtod turns the text into the double a store would hold. from_stored then reads that
      // double back.
      return Money::from_stored(std::strtod(text.c_str(), nullptr)).to_string();
    }
    if (op == "add") return (a + b()).to_string();
    if (op == "sub") return (a - b()).to_string();
    if (op == "mul") return (a * b()).to_string();
    if (op == "div") return (a / b()).to_string();
    if (op == "rate") return tax_rate_of(a).to_string();
    if (op == "quantize_half_up") return a.quantize_cents(Rounding::kHalfUp).to_string();
    if (op == "quantize_half_even") return a.quantize_cents(Rounding::kHalfEven).to_string();
    if (op == "compare") return std::to_string(a.compare(b()));
    // Here b is the currency symbol placed before the amount, not a number.
    if (op == "amount_text") return a.amount_text(row.at("b").get<std::string>());
  } catch (const MoneyError&) {
    return "error";
  }
  // Reached only when no op name matched. ADD_FAILURE records a nonfatal failure, and the empty
  // string then also fails the caller's comparison.
  ADD_FAILURE() << "unknown op in " << row.dump();
  return "";
}

TEST(MoneyVectors, EveryRowMatches) {
  const std::vector<json> rows = load_vectors("money.jsonl");
  ASSERT_FALSE(rows.empty());
  for (const json& row : rows) {
    // Appending the row dump names the failing row, since every row shares this one assertion.
    EXPECT_EQ(run_row(row), row.at("expect").get<std::string>()) << row.dump();
  }
}

// Amounts live in 64 bits and move to a wide form beyond; the results must
// not show where the change happens.
TEST(MoneyVectors, EveryRowAcrossThe64BitEdgeMatches) {
  // This fixture is read by full path under the source directory rather than through load_vectors.
  const std::vector<json> rows = testing::load_json_lines(
      std::string(GAVEL_SOURCE_DIR) + "/tests/unit/fixtures/money_64bit_edges.jsonl");
  ASSERT_FALSE(rows.empty());
  for (const json& row : rows) {
    EXPECT_EQ(run_row(row), row.at("expect").get<std::string>()) << row.dump();
  }
}

TEST(MoneyParse, KeepsTheDigitsWritten) {
  const struct {
    const char* text;
    const char* expect;
  } cases[] = {
      {"250.00", "250.00"},
      {"1E+3", "1E+3"},
      {"1e3", "1E+3"},
      {"-0.00", "-0.00"},
      {"+5", "5"},
      {".5", "0.5"},
      {"5.", "5"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1E-7"},
      {"123E-10", "1.23E-8"},
      {"0E+2", "0E+2"},
      {"1e400", "1E+400"},
      {"1E-400", "1E-400"},
      {"007.50", "7.50"},
      {"12345678901234567890123456789012345", "12345678901234567890123456789012345"},
      {"1e-999999999", "1E-999999999"},
  };
  for (const auto& c : cases) {
    std::optional<Money> value = Money::parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    // to_string writes the digits and exponent as parsed. "1e3" becomes "1E+3", a leading "+" and
    // leading zeros drop, and "-0.00" keeps its sign and scale. 0.000001 stays plain but 0.0000001
    // turns to "1E-7", so small values switch to exponent form past six leading zeros.
    EXPECT_EQ(value->to_string(), c.expect) << c.text;
  }
}

TEST(MoneyParse, RefusesAnythingButAPlainLiteral) {
  // Refused inputs include surrounding spaces, digit group marks, a fullwidth digit, hex, named
  // values and doubled signs. 1e-1000000000 is refused while the test above accepts 1e-999999999,
  // so the exponent bound sits between the two.
  for (const char* text : {"",
                           "+",
                           "-",
                           ".",
                           "e5",
                           "1e",
                           "1e+",
                           "1..2",
                           "1.2.3",
                           " 5",
                           "5 ",
                           "1_000",
                           "1,000",
                           "inf",
                           "NaN",
                           "0x10",
                           "１",
                           "--1",
                           "1e1.5",
                           "1e9999999999",
                           "1e-1000000000",
                           "1e-4122222222222222222222222200",
                           "1e+99999999999999999999999999"}) {
    EXPECT_FALSE(Money::parse(text).has_value()) << text;
  }
  // Money::of throws MoneyError for text where parse would give an empty optional.
  EXPECT_THROW(Money::of("abc"), MoneyError);
}

TEST(MoneyArithmetic, RoundsAndPlacesExponents) {
  // Rows beyond the vectors: exponent gaps, zero signs, carries, ties.
  const struct {
    char op;
    const char* a;
    const char* b;
    const char* expect;
  } cases[] = {
      {'+', "1E+50", "1E-50", "1.000000000000000000000000000E+50"},
      {'-', "1", "1E-50", "1.000000000000000000000000000"},
      {'-', "1", "1E-999999999", "1.000000000000000000000000000"},
      {'-', "1", "6E-29", "0.9999999999999999999999999999"},
      {'-', "1", "5.1E-29", "0.9999999999999999999999999999"},
      {'-', "1", "4E-30", "1.000000000000000000000000000"},
      {'+', "1", "5E-28", "1.000000000000000000000000000"},
      {'+', "1", "5.00000000001E-28", "1.000000000000000000000000001"},
      {'+', "1E+27", "0.51", "1000000000000000000000000001"},
      {'+', "1E+999999999", "1E-999999999", "1.000000000000000000000000000E+999999999"},
      {'+', "1E+30", "0.00", "1.000000000000000000000000000E+30"},
      {'+', "1E+999999999", "0E-999999999", "1.000000000000000000000000000E+999999999"},
      {'+', "0E+5", "1.5", "1.5"},
      {'+', "1.5", "0E-7", "1.5000000"},
      {'-', "5.00", "5", "0.00"},
      {'+', "-5", "5", "0"},
      {'+', "-0", "-0.0", "-0.0"},
      {'-', "-0", "0.0", "-0.0"},
      {'+', "0", "-0.0", "0.0"},
      {'-', "0.10", "0.3", "-0.20"},
      {'+', "9999999999999999999999999999", "1", "1.000000000000000000000000000E+28"},
      {'*', "3.3333333333333333333333333333", "1", "3.333333333333333333333333333"},
      {'*', "1.00000000000000000000000000050", "1", "1.000000000000000000000000000"},
      {'*', "1.00000000000000000000000000150", "1", "1.000000000000000000000000002"},
      {'*', "-2.5", "0.0", "-0.00"},
      {'*', "1E+600000000", "1E-600000000", "1"},
      {'/', "1", "3", "0.3333333333333333333333333333"},
      {'/', "1E+5", "1E+2", "1E+3"},
      {'/', "1", "0.01", "1E+2"},
      {'/', "6E+3", "2", "3E+3"},
      {'/', "0E+3", "7", "0E+3"},
      {'/', "-0.00", "5", "-0.00"},
      {'/', "1.00", "-0.5", "-2.0"},
      {'/', "2.0000000000000000000000000005", "1", "2.000000000000000000000000000"},
      {'/', "12345678901234567890123456789012345", "1", "1.234567890123456789012345679E+34"},
  };
  // Results carry 28 significant digits. 1E+50 + 1E-50 keeps a one followed by 27 zeros, and 28
  // nines + 1 carries into 1.000000000000000000000000000E+28. Exact ties round to even: 1 + 5E-28
  // stays at 1, while 1 + 5.00000000001E-28 ends in 1. Zero operands still set the exponent, so
  // 1.5 + 0E-7 gives 1.5000000. The sign of a zero sum follows the operands, as in -0 + -0.0
  // giving -0.0.
  for (const auto& c : cases) {
    const Money a = Money::of(c.a);
    const Money b = Money::of(c.b);
    Money result;
    switch (c.op) {
      case '+':
        result = a + b;
        break;
      case '-':
        result = a - b;
        break;
      case '*':
        result = a * b;
        break;
      // Every op other than '+', '-' and '*' divides.
      default:
        result = a / b;
        break;
    }
    EXPECT_EQ(result.to_string(), c.expect) << c.a << ' ' << c.op << ' ' << c.b;
  }
}

TEST(MoneyArithmetic, RefusesWhatHasNoResult) {
  // Any zero divisor throws, with 0 / 0.00 included.
  EXPECT_THROW(Money::of("1") / Money::of("0"), MoneyError);
  EXPECT_THROW(Money::of("0") / Money::of("0.00"), MoneyError);
  // A product exponent beyond 999999999, and a quotient below the smallest exponent, both throw
  // instead of saturating.
  EXPECT_THROW(Money::of("1E+999999999") * Money::of("1E+9"), MoneyError);
  EXPECT_THROW(Money::of("1E-999999999") / Money::of("1E+9"), MoneyError);
}

TEST(MoneyQuantize, RoundsToCents) {
  const struct {
    const char* a;
    Rounding rounding;
    const char* expect;
  } cases[] = {
      {"9.995", Rounding::kHalfUp, "10.00"},
      {"-2.675", Rounding::kHalfUp, "-2.68"},
      {"2.665", Rounding::kHalfEven, "2.66"},
      {"2.6650000001", Rounding::kHalfEven, "2.67"},
      {"0.004999", Rounding::kHalfUp, "0.00"},
      {"1E-400", Rounding::kHalfUp, "0.00"},
      {"-1E-999999999", Rounding::kHalfEven, "-0.00"},
      {"0E+400", Rounding::kHalfUp, "0.00"},
      {"7", Rounding::kHalfUp, "7.00"},
      {"1E+25", Rounding::kHalfUp, "10000000000000000000000000.00"},
  };
  for (const auto& c : cases) {
    // Half-up moves ties away from zero, so -2.675 gives -2.68. Half-even sends 2.665 to 2.66, but
    // any digit past the tie, as in 2.6650000001, rounds up.
    EXPECT_EQ(Money::of(c.a).quantize_cents(c.rounding).to_string(), c.expect) << c.a;
  }
  // Rounding up can carry into a 29th digit.
  EXPECT_THROW(Money::of("99999999999999999999999999.995").quantize_cents(Rounding::kHalfUp),
               MoneyError);
  // A value with this exponent cannot be written with two decimals, so quantizing it throws.
  EXPECT_THROW(Money::of("1E+999999999").quantize_cents(Rounding::kHalfEven), MoneyError);
}

TEST(MoneyCompare, OrdersByValue) {
  const struct {
    const char* a;
    const char* b;
    int expect;
  } cases[] = {
      {"-1", "0", -1},    {"1E+3", "1000.0", 0},
      {"0.1", "0.09", 1}, {"-0.1", "-0.09", -1},
      {"1E-400", "0", 1}, {"-1E-400", "-0", -1},
      {"-0", "0E+9", 0},  {"1E+3", "999.99", 1},
      {"-5", "3", -1},    {"1E-999999999", "1E+999999999", -1},
  };
  for (const auto& c : cases) {
    const Money a = Money::of(c.a);
    const Money b = Money::of(c.b);
    // Swapping the operands must negate the result, so compare always yields -1, 0 or 1 by value.
    // Scale, exponent form and the sign of zero are ignored, so -0 equals 0E+9.
    EXPECT_EQ(a.compare(b), c.expect) << c.a << " vs " << c.b;
    EXPECT_EQ(b.compare(a), -c.expect) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(Money::of("250") == Money::of("250.000"));
  EXPECT_TRUE(Money::of("2.5") < Money::of("2.51"));
  // A negative zero is not negative.
  EXPECT_FALSE(Money::of("-0.00").is_negative());
  EXPECT_TRUE(Money::of("-0.01").is_negative());
  EXPECT_TRUE(Money::of("0E+5").is_zero());
}

// The exact decimal value of an integral double, computed from its bits.
std::string exact_integer_text(double value) {
  // frexp splits the value into a fraction in [0.5, 1) and a power of two. Scaling the fraction by
  // 2^53 gives the exact integer mantissa, and shifting left by exponent-53 restores the value.
  // For 0x1p70, frexp gives 0.5 and 71, ldexp gives 2^52, and the shift of 18 gives 2^70. Every
  // input in the next test has exponent at least 53.
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);
  mpz_class integer(std::ldexp(fraction, 53));
  mpz_mul_2exp(integer.get_mpz_t(), integer.get_mpz_t(), static_cast<mp_bitcnt_t>(exponent - 53));
  return integer.get_str();
}

TEST(MoneyStored, LargeDoublesReadBackInFull) {
  // The literal 9007199254740993.0 is not representable and becomes 2^53, so this value is 2^63.
  for (double value : {1e300, DBL_MAX, 0x1p70, 1e22, 9007199254740993.0 * 1024}) {
    // fixed2 prints every integer digit of huge stored doubles, with no exponent form.
    EXPECT_EQ(Money::from_stored(value).fixed2(), exact_integer_text(value) + ".00") << value;
  }
}

TEST(MoneyStored, ReadsTwoDecimalsAndRefusesNonNumbers) {
  // -0.001 reads as -0.00, so the sign survives rounding. The smallest subnormal, 5e-324, reads as
  // 0.00.
  EXPECT_EQ(Money::from_stored(-0.001).to_string(), "-0.00");
  EXPECT_EQ(Money::from_stored(5e-324).to_string(), "0.00");
  EXPECT_EQ(Money::from_stored(-1234.5).to_string(), "-1234.50");
  EXPECT_THROW(Money::from_stored(std::numeric_limits<double>::quiet_NaN()), MoneyError);
  EXPECT_THROW(Money::from_stored(std::numeric_limits<double>::infinity()), MoneyError);
  EXPECT_THROW(Money::from_stored(-std::numeric_limits<double>::infinity()), MoneyError);
}

TEST(MoneyStored, ToDoubleIsNearest) {
  const struct {
    const char* a;
    double expect;
  } cases[] = {
      {"2.675", 2.675},
      {"0.1", 0.1},
      {"250.00", 250.0},
      {"-3.5", -3.5},
      {"1.7976931348623157E+308", DBL_MAX},
      // Just below the halfway point above the largest double.
      {"1.797693134862315807937289714053E+308", DBL_MAX},
      {"1.8E+308", std::numeric_limits<double>::infinity()},
      {"-1E+400", -std::numeric_limits<double>::infinity()},
      {"4.9E-324", 4.9e-324},
      {"2.2250738585072011E-308", 2.2250738585072011e-308},
      {"1E-400", 0.0},
      {"0E+500", 0.0},
  };
  for (const auto& c : cases) {
    // to_double picks the nearest double. Overflow goes to a signed infinity, and values below the
    // smallest subnormal go to zero.
    EXPECT_EQ(Money::of(c.a).to_double(), c.expect) << c.a;
  }
  // The exact halfway point rounds to the even side, which is infinity.
  mpz_class halfway;
  // DBL_MAX is 2^1024 - 2^971, and the next step would be 2^1024, so 2^1024 - 2^970 is the exact
  // midpoint.
  mpz_ui_pow_ui(halfway.get_mpz_t(), 2, 1024);
  halfway -= mpz_class(1) << 970;
  EXPECT_TRUE(std::isinf(Money::of(halfway.get_str()).to_double()));
  // One below the midpoint must round down to DBL_MAX.
  EXPECT_EQ(Money::of(mpz_class(halfway - 1).get_str()).to_double(), DBL_MAX);
}

TEST(MoneyText, TwoDecimalsAndGroups) {
  const struct {
    const char* a;
    const char* fixed2;
    const char* amount_text;
  } cases[] = {
      {"1234.5", "1234.50", "$1,234.50"},
      {"-5", "-5.00", "$-5.00"},
      {"-1234567.891", "-1234567.89", "$-1,234,567.89"},
      {"0.125", "0.12", "$0.12"},
      {"0.135", "0.14", "$0.14"},
      {"999.995", "1000.00", "$1,000.00"},
      {"1E+3", "1000.00", "$1,000.00"},
      {"1E-400", "0.00", "$0.00"},
      {"0.07", "0.07", "$0.07"},
      {"100000", "100000.00", "$100,000.00"},
      {"12345678901234567890123456789.999", "12345678901234567890123456790.00",
       "$12,345,678,901,234,567,890,123,456,790.00"},
  };
  // fixed2 rounds half-even: 0.125 gives 0.12 and 0.135 gives 0.14. It is not held to 28 digits,
  // as the 29-digit row shows. amount_text groups by threes and places the symbol before the minus
  // sign.
  for (const auto& c : cases) {
    const Money value = Money::of(c.a);
    EXPECT_EQ(value.fixed2(), c.fixed2) << c.a;
    EXPECT_EQ(value.amount_text("$"), c.amount_text) << c.a;
  }
}

TEST(MoneyValue, CopiesAndMovesKeepTheValue) {
  Money a = Money::of("12.50");
  Money b = a;
  // a is moved from here and then assigned anew, which must restore a usable value.
  Money c = std::move(a);
  EXPECT_EQ(b.to_string(), "12.50");
  EXPECT_EQ(c.to_string(), "12.50");
  a = c;
  EXPECT_EQ(a.to_string(), "12.50");
  // A default Money prints as "0" with no decimals.
  EXPECT_EQ(Money().to_string(), "0");
  // from_int covers both ends of the int64 range, INT64_MIN included.
  EXPECT_EQ(Money::from_int(INT64_MIN).to_string(), "-9223372036854775808");
  EXPECT_EQ(Money::from_int(INT64_MAX).to_string(), "9223372036854775807");
}

}  // namespace
}  // namespace gavel
