#include "app/services/report_csv.h"

#include <algorithm>
#include <cassert>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "app/billing/accounts.h"
#include "app/models/activity.h"
#include "app/models/donations.h"
#include "app/models/fixed_price.h"
#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/payments.h"
#include "app/platform/platform.h"
#include "app/support/atomic_file.h"
#include "app/support/clock.h"
#include "app/support/csv_field.h"
#include "app/support/disk_full.h"
#include "app/support/money.h"

namespace gavel {

namespace {

// What a column holds, which decides how its cells are written.
enum class ColumnKind {
  // Numbers and amounts: written as they are, so a negative amount stays -5.00.
  kNumber,
  // Text: names, descriptions, donors, references, initials, and the words and
  // times the program writes itself. A text that begins with =, +, -, @, a tab
  // or a carriage return would be run by a spreadsheet as a formula
  // (=HYPERLINK(...)), so it is written with a leading apostrophe, which
  // spreadsheets show as text; any other text keeps exactly its bytes.
  kText,
};

struct Column {
  std::string_view heading;
  ColumnKind kind;
};

bool begins_like_a_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

// A report's CSV text: the header row, then one row per call of row(), each
// cell written as its column's kind says.
class ReportWriter {
 public:
  explicit ReportWriter(std::span<const Column> columns) : columns_(columns) {
    bool first = true;
    for (const Column& column : columns_) {
      if (!first) out_.push_back(',');
      append_csv_field(out_, column.heading);
      first = false;
    }
    out_ += "\r\n";
  }

  // REQUIRES: one cell per column.
  void row(std::initializer_list<std::string_view> cells) {
    assert(cells.size() == columns_.size());
    const Column* column = columns_.data();
    for (std::string_view cell : cells) {
      if (column != columns_.data()) out_.push_back(',');
      if (column->kind == ColumnKind::kText && begins_like_a_formula(cell)) {
        append_csv_field(out_, "'" + std::string(cell));
      } else {
        append_csv_field(out_, cell);
      }
      ++column;
    }
    out_ += "\r\n";
  }

  std::string take() { return std::move(out_); }

 private:
  std::span<const Column> columns_;
  std::string out_;
};

using enum ColumnKind;

std::string bidder_totals_csv(UnitOfWork& uow) {
  static constexpr Column kColumns[] = {{"Paddle", kNumber},   {"Name", kText},
                                        {"Lots Won", kNumber}, {"Subtotal", kNumber},
                                        {"Tax", kNumber},      {"Total", kNumber}};
  const Settings settings = settings_or_default(uow);
  ReportWriter out(kColumns);
  // The file rounds the tax to cents before adding it; the reports page does not.
  for (const BidderFigures& row : bidder_figures(uow, settings, TaxRounding::kToCents)) {
    out.row({std::to_string(row.paddle_number), row.name, std::to_string(row.lots_won),
             row.subtotal.fixed2(), row.tax.fixed2(), row.total.fixed2()});
  }
  return out.take();
}

std::string lot_results_csv(UnitOfWork& uow) {
  static constexpr Column kColumns[] = {{"Lot #", kNumber},
                                        {"Description", kText},
                                        {"Status", kText},
                                        {"Winning Bid", kNumber},
                                        {"Winning Paddle", kNumber}};
  ReportWriter out(kColumns);
  for (const LotResultRow& row : lot_results(uow)) {
    const bool has_amount = row.winning_bid_amount && !row.winning_bid_amount->is_zero();
    const bool has_paddle = row.paddle_number && *row.paddle_number != 0;
    out.row({std::to_string(row.lot_number), row.description, is_sold(row) ? "Sold" : "Unsold",
             has_amount ? row.winning_bid_amount->fixed2() : "0.00",
             has_paddle ? std::to_string(*row.paddle_number) : ""});
  }
  return out.take();
}

std::string payments_csv(UnitOfWork& uow) {
  static constexpr Column kColumns[] = {
      {"Paddle Number", kNumber}, {"Name", kText},        {"Amount", kNumber}, {"Method", kText},
      {"Reference", kText},       {"Recorded At", kText}, {"Clerk", kText}};
  ReportWriter out(kColumns);
  for (const PaymentEntry& entry : payment_log(uow)) {
    const Payment& payment = entry.payment;
    const std::optional<PaymentMethod> method = payment_method(payment.method);
    out.row({std::to_string(entry.paddle_number), entry.name, payment.amount.fixed2(),
             method ? method->label : std::string_view(payment.method),
             payment.reference.value_or(""),
             stored_time_in_local(payment.recorded_at, "%Y-%m-%d %H:%M:%S"),
             payment.clerk_initials.value_or("")});
  }
  return out.take();
}

std::string optional_amount(const std::optional<Money>& amount) {
  return amount ? amount->fixed2() : std::string();
}

// The paddle of a result, empty when it has none (or 0).
std::string paddle_text(const CatalogueEntry& entry) {
  return entry.paddle_number && *entry.paddle_number != 0 ? std::to_string(*entry.paddle_number)
                                                          : std::string();
}

// Every lot as the catalogue page lists it, by lot number.
std::string catalogue_csv(UnitOfWork& uow) {
  static constexpr Column kColumns[] = {
      {"Lot Number", kNumber},        {"Description", kText},   {"Donor", kText},
      {"Fair Market Value", kNumber}, {"Status", kText},        {"Winning Bid", kNumber},
      {"Paddle Number", kNumber},     {"Opening Bid", kNumber}, {"Minimum Raise", kNumber}};
  ReportWriter out(kColumns);
  for (const CatalogueEntry& entry : catalogue(uow)) {
    const char* status = !entry.offered ? "Not yet offered" : entry.sold ? "Sold" : "Passed";
    out.row({std::to_string(entry.lot.lot_number), entry.lot.description,
             entry.details.donor.value_or(""), optional_amount(entry.details.fair_market_value),
             status, optional_amount(entry.amount), paddle_text(entry),
             optional_amount(entry.details.opening_bid),
             optional_amount(entry.details.minimum_raise)});
  }
  return out.take();
}

std::string donations_csv(UnitOfWork& uow) {
  static constexpr Column kColumns[] = {{"Paddle Number", kNumber},
                                        {"Name", kText},
                                        {"Amount", kNumber},
                                        {"Recorded At", kText},
                                        {"Clerk", kText}};
  ReportWriter out(kColumns);
  for (const DonationView& view : all_donations(uow)) {
    const Donation& donation = view.donation;
    out.row({std::to_string(view.paddle_number), view.name, donation.amount.fixed2(),
             stored_time_in_local(donation.recorded_at, "%Y-%m-%d %H:%M:%S"),
             donation.clerk_initials.value_or("")});
  }
  return out.take();
}

std::string fixed_price_sales_csv(UnitOfWork& uow) {
  static constexpr Column kColumns[] = {
      {"Paddle Number", kNumber}, {"Name", kText},         {"Item", kText},
      {"Quantity", kNumber},      {"Unit Price", kNumber}, {"Amount", kNumber},
      {"Recorded At", kText},     {"Clerk", kText}};
  ReportWriter out(kColumns);
  for (const FixedPriceSaleView& view : all_fixed_price_sales(uow)) {
    const FixedPriceSale& sale = view.sale;
    out.row({std::to_string(view.paddle_number), view.name, view.item,
             std::to_string(sale.quantity), sale.unit_price.fixed2(),
             line_amount(sale.unit_price, sale.quantity).fixed2(),
             stored_time_in_local(sale.recorded_at, "%Y-%m-%d %H:%M:%S"),
             sale.clerk_initials.value_or("")});
  }
  return out.take();
}

// Every row of the activity log, oldest first, the details as the page shows
// them ("lot 12: paddle 131 → 113").
std::string activity_csv(UnitOfWork& uow) {
  static constexpr Column kColumns[] = {
      {"Time", kText}, {"Desk", kText}, {"Action", kText}, {"Detail", kText}};
  ReportWriter out(kColumns);
  for (const ActivityEntry& entry : all_activity(uow)) {
    out.row({stored_time_in_local(entry.at, "%Y-%m-%d %H:%M:%S"), entry.desk, entry.action,
             entry.detail});
  }
  return out.take();
}

std::string balances_csv(UnitOfWork& uow) {
  const Settings settings = settings_or_default(uow);
  static constexpr Column kColumns[] = {{"Paddle Number", kNumber}, {"Name", kText},
                                        {"Total Due", kNumber},     {"Paid", kNumber},
                                        {"Balance", kNumber},       {"Status", kText}};
  ReportWriter out(kColumns);
  for (const AccountRow& row : account_book(uow, settings).rows) {
    const Settlement& settlement = row.settlement;
    out.row({std::to_string(row.paddle_number), row.name, settlement.total_due.fixed2(),
             settlement.paid.fixed2(), settlement.balance.fixed2(), status_text_plain(settlement)});
  }
  return out.take();
}

// The lots that name a donor, by donor (letters compared without regard to
// case, so one donor's lots stay together) then lot number; the winning bid
// and paddle only for a lot that sold.
std::string donors_csv(UnitOfWork& uow) {
  std::vector<CatalogueEntry> donated;
  for (CatalogueEntry& entry : catalogue(uow)) {
    if (entry.details.donor) donated.push_back(std::move(entry));
  }
  // Each donor's name is folded once, and the sort moves pointers, not rows.
  struct Keyed {
    std::string folded;
    const CatalogueEntry* entry;
  };
  std::vector<Keyed> order;
  order.reserve(donated.size());
  for (const CatalogueEntry& entry : donated) {
    std::string lower = *entry.details.donor;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    order.push_back({std::move(lower), &entry});
  }
  std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
    if (a.folded != b.folded) return a.folded < b.folded;
    return *a.entry->details.donor < *b.entry->details.donor;  // the list is already by lot number
  });
  static constexpr Column kColumns[] = {{"Donor", kText},         {"Lot Number", kNumber},
                                        {"Description", kText},   {"Fair Market Value", kNumber},
                                        {"Winning Bid", kNumber}, {"Paddle Number", kNumber}};
  ReportWriter out(kColumns);
  for (const Keyed& keyed : order) {
    const CatalogueEntry& entry = *keyed.entry;
    out.row({*entry.details.donor, std::to_string(entry.lot.lot_number), entry.lot.description,
             optional_amount(entry.details.fair_market_value),
             entry.sold ? optional_amount(entry.amount) : std::string(),
             entry.sold ? paddle_text(entry) : std::string()});
  }
  return out.take();
}

// Writes `content` to `path` through a temporary file in the same folder, so
// `path` names either its old content or the whole new report.
void write_file(const std::filesystem::path& path, const std::string& content) {
  try {
    write_file_atomically(path, content);
  } catch (const FileWriteError& failure) {
    if (is_disk_full(failure.code())) {
      throw ServiceError(std::string("The disk is full: the report") + kDiskFullAdvice);
    }
    const std::string reason = failure.code().message();
    switch (failure.step()) {
      case FileWriteError::Step::kCreate:
        throw ServiceError("cannot create " + platform::utf8_from_path(path) + ": " + reason);
      case FileWriteError::Step::kWrite:
        throw ServiceError("cannot write " + platform::utf8_from_path(path) + ": " + reason);
      case FileWriteError::Step::kCommit:
        break;
    }
    throw file_failure("Cannot write", path, failure.code());
  }
}

}  // namespace

ReportFile generate_report_csv(std::string_view report_name, const std::filesystem::path& data_dir,
                               UnitOfWork& uow) {
  const std::string stamp = local_time_text("%Y%m%d_%H%M%S");
  std::string (*build)(UnitOfWork&) = nullptr;
  if (report_name == kBidderTotalsReport) build = bidder_totals_csv;
  if (report_name == kLotResultsReport) build = lot_results_csv;
  if (report_name == kPaymentsReport) build = payments_csv;
  if (report_name == kBalancesReport) build = balances_csv;
  if (report_name == kCatalogueReport) build = catalogue_csv;
  if (report_name == kDonorsReport) build = donors_csv;
  if (report_name == kDonationsReport) build = donations_csv;
  if (report_name == kActivityReport) build = activity_csv;
  if (report_name == kFixedPriceSalesReport) build = fixed_price_sales_csv;
  if (build == nullptr) {
    throw InvalidValueError("Unknown report name: " + std::string(report_name));
  }
  ReportFile report;
  report.file_name = std::string(report_name) + "_" + stamp + ".csv";
  const std::filesystem::path folder = data_dir / "exports" / "reports";
  report.path = folder / report.file_name;

  // The whole report is gathered before the file is created, so a failing
  // tally (or a tax too large to round) leaves nothing behind. The text is
  // UTF-8 on every system, so every name is written and the same records give
  // the same bytes on Windows, macOS and Linux.
  const std::string content = build(uow);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw file_failure("Cannot create the folder", folder, error);
  try {
    write_file(report.path, content);
  } catch (const std::filesystem::filesystem_error& failure) {
    throw file_failure("Cannot write", report.path, failure.code());
  }
  return report;
}

}  // namespace gavel
