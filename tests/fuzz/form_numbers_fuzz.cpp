// Fuzz target for the form-number parsers: any bytes may arrive in a form
// field. Neither parser may crash, and every accepted text must read back from
// its own canonical text as the same value.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/support/form_numbers.h"
#include "app/support/money.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

void check_integer(std::string_view text) {
  const std::optional<std::int64_t> value = gavel::parse_form_integer(text);
  if (!value) return;
  const std::string canonical = std::to_string(*value);
  const std::optional<std::int64_t> again = gavel::parse_form_integer(canonical);
  if (!again || *again != *value) fail("integer does not read back", text);
}

void check_decimal(std::string_view text) {
  const std::optional<gavel::Money> value = gavel::parse_form_decimal(text);
  if (!value) return;
  // An accepted value fits a double, and its exponent is within the range
  // Money::parse reads, so its canonical text is itself a form decimal.
  const std::string canonical = value->to_string();
  const std::optional<gavel::Money> again = gavel::parse_form_decimal(canonical);
  if (!again) fail("canonical text of a decimal is refused", text);
  if (again->compare(*value) != 0) fail("decimal reads back as another value", text);
  if (again->to_string() != canonical) fail("decimal reads back with other digits", text);

  // The arithmetic every handler may apply must not crash either; the only
  // error it may raise is MoneyError.
  try {
    if (!(*value - *value).is_zero()) fail("x - x is not zero", text);
    if ((*value + *value).compare(*value * gavel::Money::from_int(2)) != 0) {
      fail("x + x differs from 2x", text);
    }
    (void)value->fixed2();
    (void)value->quantize_cents(gavel::Rounding::kHalfUp);
    (void)(*value / gavel::Money::of("7"));
    (void)gavel::tax_rate_of(*value);
  } catch (const gavel::MoneyError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_integer(text);
  check_decimal(text);
  return 0;
}
