// Form numbers: every row of the reference vectors, then bad UTF-8, the white
// space Unicode does and does not count, and the edges of the double range.

#include "app/support/form_numbers.h"

#include <gtest/gtest.h>

#include "tests/support/vectors.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace gavel {
namespace {

using nlohmann::json;
using testing::load_vectors;

std::string integer_result(std::string_view text) {
  std::optional<std::int64_t> value = parse_form_integer(text);
  return value ? std::to_string(*value) : "invalid";
}

std::string decimal_result(std::string_view text) {
  std::optional<Money> value = parse_form_decimal(text);
  return value ? value->to_string() : "invalid";
}

TEST(FormNumberVectors, EveryRowMatches) {
  const std::vector<json> rows = load_vectors("form-numbers.jsonl");
  ASSERT_FALSE(rows.empty());
  for (const json& row : rows) {
    const std::string kind = row.at("kind");
    const std::string text = row.at("text");
    const std::string expect = row.at("expect");
    if (kind == "int") {
      EXPECT_EQ(integer_result(text), expect) << row.dump();
    } else if (kind == "decimal") {
      EXPECT_EQ(decimal_result(text), expect) << row.dump();
    } else {
      ADD_FAILURE() << "unknown kind in " << row.dump();
    }
  }
}

struct Case {
  std::string_view text;
  const char* expect;
};

// Both syntaxes share the decoding and the trimming.
TEST(FormNumbers, DecodingAndWhiteSpace) {
  const Case cases[] = {
      {"\xff"
       "5",
       "invalid"},              // not UTF-8 at all
      {"5\xc3", "invalid"},     // truncated sequence
      {"\xc0\xb5", "invalid"},  // overlong encoding of '5'
      {"\xed\xa0\x80"
       "5",
       "invalid"},  // encoded surrogate
      {std::string_view("1\0", 2), "invalid"},
      {"\xc2\xa0"
       "5\xe2\x80\x83",
       "5"},  // no-break space, em space
      {"\xe3\x80\x80"
       "5",
       "5"},  // ideographic space
      {"\xe2\x80\xa8"
       "5\xc2\x85",
       "5"},  // line separator, next line
      {"\xe2\x80\x8b"
       "5",
       "invalid"},  // zero width space is not white space
      {"\xef\xbb\xbf"
       "5",
       "invalid"},  // byte order mark neither
      {"\x1c"
       "5",
       "invalid"},                         // information separator neither
      {"\xf0\x9d\x9f\x97", "9"},           // mathematical bold digit nine
      {"\xe0\xa5\xa8\xe0\xa5\xa6", "20"},  // Devanagari two zero
      {"\xe2\x91\xa0", "invalid"},         // circled one is not a decimal digit
      {"\xc2\xb2", "invalid"},             // superscript two neither
  };
  for (const Case& c : cases) {
    EXPECT_EQ(integer_result(c.text), c.expect) << "integer: " << c.text;
    EXPECT_EQ(decimal_result(c.text), c.expect) << "decimal: " << c.text;
  }
}

TEST(FormNumbers, IntegerEdges) {
  const Case cases[] = {
      {"+0", "0"},
      {"0000000000000000000000000000001", "1"},
      {"-0009223372036854775808", "-9223372036854775808"},
      {"99999999999999999999999", "invalid"},
      {"18446744073709551616", "invalid"},
      {"-18446744073709551615", "invalid"},
      {"9_223_372_036_854_775_807", "9223372036854775807"},
      {"+-1", "invalid"},
      {"1-", "invalid"},
      {"_", "invalid"},
      {"1_ 0", "invalid"},
      {"-", "invalid"},
      {"\xef\xbc\x91_\xef\xbc\x92", "12"},  // full-width digits around an underscore
  };
  for (const Case& c : cases) {
    EXPECT_EQ(integer_result(c.text), c.expect) << c.text;
  }
}

TEST(FormNumbers, DecimalEdges) {
  const Case cases[] = {
      {"+_1", "1"},
      {"_-_5_", "-5"},
      {"_ 5 _", "5"},
      {"1_e_+_5", "1E+5"},
      {"1e_", "invalid"},
      {"5 5", "invalid"},
      {"\xd9\xa1"
       "e"
       "\xd9\xa3",
       "1E+3"},  // Arabic-Indic digits in the exponent
      {"\xef\xbc\x95"
       "e-1",
       "0.5"},
      {"1.7976931348623158e308", "1.7976931348623158E+308"},  // rounds to the largest double
      {"179769313486231580793728971405303415079934132710037826936173778980444968292764750946"
       "649017977587207096330286416692887910946555547851940402630657488671505820681908902000"
       "708383676273854845817711531764475730270069855571366959622842914819860834936475292719"
       "074168444365510704342711559699508093042880177904174497792",
       "invalid"},  // exactly halfway above the largest double: rounds to infinity
      {"-1.8e308", "invalid"},
      {"0e500", "0E+500"},
      {"0.000e-9999", "0E-10002"},
      {"1e-9999", "1E-9999"},
      {"4.9e-324", "4.9E-324"},
      {"-infinity", "invalid"},
      {"INF", "invalid"},
      {"1e5.5", "invalid"},
      {"1.2.3", "invalid"},
      {"++1", "invalid"},
      {"0x1p3", "invalid"},
      {"١٢٣.٤٥", "123.45"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimal_result(c.text), c.expect) << c.text;
  }
}

// A scanned paddle card or bid sheet reads as its number in its own field
// and is refused, naming what to scan, in the other.
TEST(FormNumbers, ScannedCodes) {
  struct Case {
    const char* text;
    CodedNumber field;
    std::optional<std::int64_t> number;
    const char* refusal;
  };
  const std::string lot12 = "That is lot 12's code: scan the paddle card.";
  const std::string paddle104 = "That is paddle 104's code: scan the bid sheet.";
  const Case cases[] = {
      {"P104", CodedNumber::kPaddle, 104, ""},
      {"p104", CodedNumber::kPaddle, 104, ""},
      {"104", CodedNumber::kPaddle, 104, ""},
      {" P104 ", CodedNumber::kPaddle, 104, ""},
      {"\tP104\r\n", CodedNumber::kPaddle, 104, ""},
      {"P007", CodedNumber::kPaddle, 7, ""},
      {"L12", CodedNumber::kPaddle, std::nullopt, lot12.c_str()},
      {" l12", CodedNumber::kPaddle, std::nullopt, lot12.c_str()},
      {"L12", CodedNumber::kLot, 12, ""},
      {"l12 ", CodedNumber::kLot, 12, ""},
      {"12", CodedNumber::kLot, 12, ""},
      {"P104", CodedNumber::kLot, std::nullopt, paddle104.c_str()},
      // Neither a number nor a code.
      {"P", CodedNumber::kPaddle, std::nullopt, ""},
      {"L", CodedNumber::kLot, std::nullopt, ""},
      {"", CodedNumber::kPaddle, std::nullopt, ""},
      {"P 104", CodedNumber::kPaddle, std::nullopt, ""},
      {"P-5", CodedNumber::kPaddle, std::nullopt, ""},
      {"PP104", CodedNumber::kPaddle, std::nullopt, ""},
      {"P104x", CodedNumber::kPaddle, std::nullopt, ""},
      {"Q104", CodedNumber::kPaddle, std::nullopt, ""},
      {"P99999999999999999999", CodedNumber::kPaddle, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text +
                 (c.field == CodedNumber::kLot ? "\" as a lot" : "\" as a paddle"));
    const FieldNumber read = parse_coded_number(c.text, c.field);
    EXPECT_EQ(read.number, c.number);
    EXPECT_EQ(read.refusal, c.refusal);
  }
}

}  // namespace
}  // namespace gavel
