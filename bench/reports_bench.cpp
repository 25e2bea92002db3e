// Time to build the reports page and to write both CSV reports for a large
// event: 5,000 bidders, 10,000 lots and 9,000 recorded results (some unsold,
// some without a bidder), in a database under a temporary folder.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models/lookups.h"
#include "app/models/unit_of_work.h"
#include "app/routes/handlers.h"
#include "app/routes/http.h"
#include "app/services/report_csv.h"
#include "app/setup/app.h"
#include "app/billing/tallies.h"

namespace {

// Sale i goes to lot i, so kSales must not exceed kLots. Lots 9,001 to 10,000 stay without a
// result.
constexpr int kBidders = 5000;
constexpr int kLots = 10000;
constexpr int kSales = 9000;

class LargeEvent {
 public:
  // mkdtemp replaces the XXXXXX in place, which is why the pattern lives in a mutable string.
  LargeEvent() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "reports_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary folder");
    folder_ = pattern;
    app_ = gavel::create_app(folder_, "bench-secret-key");
    fill();
  }
  ~LargeEvent() {
    // The app is destroyed first, while its folder still exists. Removal takes an error_code, so a
    // failure cannot throw out of the destructor.
    app_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  gavel::App& app() { return *app_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  // Everything goes into one write transaction committed at the end, with the tax rate set to 8.25
  // before any sale is added.
  void fill() {
    gavel::UnitOfWork uow(app_->pool());
    uow.begin_write();
    gavel::Settings settings = gavel::settings_or_default(uow);
    settings.tax_rate_percent = gavel::Money::of("8.25");
    gavel::update_settings(uow, settings);
    std::vector<std::int64_t> bidder_ids;
    for (int i = 0; i < kBidders; ++i) {
      gavel::Bidder bidder;
      bidder.paddle_number = 100 + i;
      bidder.name = "Bidder number " + std::to_string(i) + ", Riverside";
      add(uow, bidder);
      bidder_ids.push_back(bidder.id);
    }
    for (int i = 0; i < kLots; ++i) {
      gavel::Lot lot;
      lot.lot_number = i + 1;
      // Bidder names hold commas and descriptions hold commas and double quotes, which the CSV
      // reports have to quote.
      lot.description = "Lot " + std::to_string(i + 1) + ": dinner for two, \"chef's table\"";
      add(uow, lot);
      if (i >= kSales) continue;
      gavel::Sale sale;
      sale.lot_id = lot.id;
      // Every tenth result has no bidder, every seventh one was recorded at 0.
      if (i % 10 != 0)
        sale.bidder_id = bidder_ids[static_cast<std::size_t>(i * 7) % bidder_ids.size()];
      // The bidder index is i * 7 mod 5,000, so i = 3 goes to paddle 121 at 28.75. Sales whose i
      // is a multiple of 10 or of 7 fail the summary's sold test: 900 + 1,286 − 129 = 2,057 of
      // them, leaving 6,943 that auction_summary counts as sold.
      sale.winning_bid_amount = i % 7 == 0 ? gavel::Money::of("0")
                                           : gavel::Money::of(std::to_string(25 + i % 900) + ".75");
      add(uow, sale);
    }
    uow.commit();
  }

  std::filesystem::path folder_;
  std::unique_ptr<gavel::App> app_;
};

// The event is built on the first call and kept for the rest of the run. Filling happens once,
// before the first timed loop, and the folder is removed at program exit.
LargeEvent& event() {
  static LargeEvent instance;
  return instance;
}

// The page as the server answers it: the three tallies, the chart and the
// rendered template inside the layout.
void BM_ReportsPage(benchmark::State& state) {
  LargeEvent& large = event();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Each iteration gets a fresh request context, as each request to the server does. Only the
    // last response's size is kept for the counter.
    gavel::RequestContext ctx(large.app().config(), large.app().pool(), "GET", "/reports");
    gavel::Response response = gavel::handlers::reports(ctx);
    bytes = response.body.size();
    benchmark::DoNotOptimize(response.body.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReportsPage)->Unit(benchmark::kMillisecond);

// The tallies alone, without rendering.
void BM_ReportsTallies(benchmark::State& state) {
  LargeEvent& large = event();
  for (auto _ : state) {
    // Each iteration opens a new unit of work with no write begun, and the three tallies run one
    // after another inside it.
    gavel::UnitOfWork uow(large.app().pool());
    auto summary = gavel::auction_summary(uow);
    auto totals = gavel::bidder_totals(uow);
    auto lots = gavel::lot_results(uow);
    benchmark::DoNotOptimize(summary.sold_lots);
    benchmark::DoNotOptimize(totals.data());
    benchmark::DoNotOptimize(lots.data());
  }
}
BENCHMARK(BM_ReportsTallies)->Unit(benchmark::kMillisecond);

void BM_ReportCsv(benchmark::State& state, const char* report_name) {
  LargeEvent& large = event();
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    gavel::UnitOfWork uow(large.app().pool());
    gavel::ReportFile report = gavel::generate_report_csv(report_name, large.folder(), uow);
    // Timing pauses while the file is measured and deleted, so only the report generation is
    // timed. Deleting keeps the reports from piling up in the folder between iterations.
    state.PauseTiming();
    bytes = std::filesystem::file_size(report.path);
    std::filesystem::remove(report.path);
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
// BENCHMARK_CAPTURE passes the report name as the extra argument and registers each run under
// BM_ReportCsv with its label, so one function times both reports.
BENCHMARK_CAPTURE(BM_ReportCsv, bidder_totals, "bidder_totals")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportCsv, lot_results, "lot_results")->Unit(benchmark::kMillisecond);

}  // namespace
