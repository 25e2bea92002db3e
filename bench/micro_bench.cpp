// Micro-benchmarks of the hot helpers: Money arithmetic as the reports and
// invoices use it (sums of cents, tax products, averages, rounding to cents,
// reading stored doubles) and the two form-number parsers.

#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "app/routes/views.h"
#include "app/support/form_numbers.h"
#include "app/support/money.h"

namespace {

using gavel::Money;

// A column of amounts in cents, like a report's sales.
std::vector<Money> sample_amounts() {
  // Builds 1,000 amounts stepping by 37.13 from 12.5 (12.5, 49.63, 86.76, …) and reads them
  // through from_stored as stored doubles would be. Reserving first keeps reallocation out of the
  // setup.
  std::vector<Money> amounts;
  amounts.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    amounts.push_back(Money::from_stored(12.5 + i * 37.13));
  }
  return amounts;
}

void BM_MoneyAdd(benchmark::State& state) {
  const std::vector<Money> amounts = sample_amounts();
  for (auto _ : state) {
    // The total restarts at 0.00 on each iteration, so every pass does the same 1,000 additions.
    Money total = Money::of("0.00");
    for (const Money& amount : amounts) total = total + amount;
    benchmark::DoNotOptimize(total);
  }
  // Reported per amount added, so the rate stays comparable whatever the sample size.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(amounts.size()));
}
BENCHMARK(BM_MoneyAdd);

void BM_MoneyMultiply(benchmark::State& state) {
  // Both operands are built before the loop, so only the multiplication is timed. The large
  // subtotal makes the product carry many digits.
  const Money subtotal = Money::of("573090080755.60");
  const Money rate = gavel::tax_rate_of(Money::of("8.25"));
  for (auto _ : state) benchmark::DoNotOptimize(subtotal * rate);
}
BENCHMARK(BM_MoneyMultiply);

void BM_MoneyDivide(benchmark::State& state) {
  // 1,000,000 / 7 = 142,857.142857… never terminates. The next benchmark's 250 / 2 = 125 is exact,
  // so the pair shows what an inexact quotient costs.
  const Money total = Money::of("1000000.00");
  const Money count = Money::from_int(7);
  for (auto _ : state) benchmark::DoNotOptimize(total / count);
}
BENCHMARK(BM_MoneyDivide);

void BM_MoneyDivideExact(benchmark::State& state) {
  const Money total = Money::of("250.00");
  const Money count = Money::from_int(2);
  for (auto _ : state) benchmark::DoNotOptimize(total / count);
}
BENCHMARK(BM_MoneyDivideExact);

void BM_MoneyQuantizeCents(benchmark::State& state) {
  // The value has seven decimal places, so rounding to cents has five digits to drop.
  const Money tax = Money::of("40832668253.8365000");
  for (auto _ : state) benchmark::DoNotOptimize(tax.quantize_cents(gavel::Rounding::kHalfUp));
}
BENCHMARK(BM_MoneyQuantizeCents);

void BM_MoneyFromStored(benchmark::State& state) {
  double stored = 566413606.643;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Money::from_stored(stored));
    // ClobberMemory acts as a compiler barrier, so one iteration's conversion is not folded into
    // the next.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MoneyFromStored);

void BM_MoneyCompare(benchmark::State& state) {
  // The same value written at two different scales.
  const Money a = Money::of("250");
  const Money b = Money::of("250.000");
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_MoneyCompare);

void BM_ParseFormInteger(benchmark::State& state) {
  // The inputs cover plain digits, spaces with an underscore separator, the smallest 64-bit
  // integer, full-width digits and trailing letters. The 5 given to SetItemsProcessed must match
  // the number of inputs.
  const std::string_view inputs[] = {"42", " 1_000 ", "-9223372036854775808", "１２", "12abc"};
  for (auto _ : state) {
    for (std::string_view text : inputs) benchmark::DoNotOptimize(gavel::parse_form_integer(text));
  }
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_ParseFormInteger);

void BM_ParseFormDecimal(benchmark::State& state) {
  // Adds an exponent far beyond the range of a double to the separator and full-width cases.
  const std::string_view inputs[] = {"250.00", " 12.345 ", "1_000.5", "１２.５", "1e400"};
  for (auto _ : state) {
    for (std::string_view text : inputs) benchmark::DoNotOptimize(gavel::parse_form_decimal(text));
  }
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_ParseFormDecimal);

// The bidders page's table of 5,000 rows through its row template, as the page
// builds it (one small data object per row, rendered into one buffer).
void BM_RenderBidderRows5000(benchmark::State& state) {
  for (auto _ : state) {
    // One data object is reused, with its five keys set again before each add. The name mixes
    // non-ASCII text with the apostrophe and ampersand that HTML treats specially.
    gavel::RowWriter rows("rows/bidder_row.html", 5000);
    gavel::data row;
    for (int i = 0; i < 5000; ++i) {
      row.set("paddle_number", std::to_string(100 + i));
      row.set("name", "Zoë O'Brien & family " + std::to_string(i));
      row.set("phone", "555-1234");
      row.set("newest", gavel::flag(false));
      row.set("delete_url", "/bidders/delete/" + std::to_string(i + 1));
      rows.add(row);
    }
    // take hands back the rendered buffer, and DoNotOptimize keeps the whole render from being
    // discarded.
    benchmark::DoNotOptimize(rows.take());
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_RenderBidderRows5000)->Unit(benchmark::kMillisecond);

}  // namespace

// BENCHMARK_MAIN supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
