// Report CSV: writes one of the auction reports into
// DATA_DIR/exports/reports as {report_name}_{YYYYMMDD_HHMMSS}.csv.
//
// The rows come from the tallies, so a file lists the same rows as the reports
// page. Fields are separated by commas and quoted only when they hold a comma,
// a double quote, a carriage return or a line feed (inner quotes doubled);
// every row ends with CR LF; the text is UTF-8 without a byte-order mark on
// every system (the "for Excel" downloads send the same text after
// kExcelByteOrderMark, added as it is sent: the file on disk is the plain one);
// amounts have two decimals and no currency symbol or separators. A text cell
// (a name, description, donor, reference, initials) that begins with =, +, -,
// @, a tab or a carriage return is written with a leading apostrophe, so that
// a spreadsheet shows it instead of running it as a formula; numbers and
// amounts are never changed. The file is written under a temporary name and
// renamed into place, so a failure never leaves a partial report under the
// report's name.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/services/service_error.h"

namespace gavel {

class UnitOfWork;

// A value the writer refuses, such as a report name it does not know. Its text
// is meant to be shown to the user as it stands.
class InvalidValueError : public ServiceError {
 public:
  using ServiceError::ServiceError;
};

// What a "for Excel" download puts before a report's text: the UTF-8
// byte-order mark, by which Excel on Windows and macOS knows the text is UTF-8
// (without it, it reads the file in the computer's own code page).
inline constexpr std::string_view kExcelByteOrderMark = "\xEF\xBB\xBF";

struct ReportFile {
  std::filesystem::path path;  // the full path of the written file
  std::string file_name;       // its name alone
};

// The reports this writer knows: the auction's two; the checkout desk's
// `payments` (every payment, oldest first) and `balances` (every bidder with
// something due or paid, by paddle, with the figures of the billing unit's
// account_book); and the catalogue's `catalogue` (every lot with its donor,
// value and result) and `donors` (the donated lots by donor, for thank-you
// letters).
inline constexpr std::string_view kBidderTotalsReport = "bidder_totals";
inline constexpr std::string_view kLotResultsReport = "lot_results";
inline constexpr std::string_view kPaymentsReport = "payments";
inline constexpr std::string_view kBalancesReport = "balances";
inline constexpr std::string_view kCatalogueReport = "catalogue";
inline constexpr std::string_view kDonorsReport = "donors";
// Every gift of the paddle raise, by the time it was recorded.
inline constexpr std::string_view kDonationsReport = "donations";
// Every fixed-price sale, by the time it was recorded.
inline constexpr std::string_view kFixedPriceSalesReport = "fixed_price_sales";
// Who did what: every row of the activity log, oldest first.
inline constexpr std::string_view kActivityReport = "activity";

// Every report above, with what it lists in a treasurer's words (the close of
// the night writes them all and names them so in its README).
struct ReportKind {
  std::string_view name;
  std::string_view lists;
};
inline constexpr ReportKind kEveryReport[] = {
    {kBidderTotalsReport, "Each bidder's lots won, subtotal, tax and total, by paddle."},
    {kLotResultsReport,
     "Every lot with its result: sold (for how much, to which paddle) or unsold."},
    {kPaymentsReport, "Every payment taken at checkout, oldest first: amount, method, reference."},
    {kBalancesReport,
     "Every guest with something due or paid: total due, paid, balance and whether they still "
     "owe."},
    {kCatalogueReport, "The lot catalogue: donor, fair market value, result, opening bid."},
    {kDonorsReport, "The donated lots by donor, with what each sold for."},
    {kDonationsReport, "Every gift of the paddle raise, as it was recorded."},
    {kFixedPriceSalesReport, "Every sale at a set price (raffle tickets and the like)."},
    {kActivityReport, "Who did what during the night, every change with the desk that made it."},
};

// Writes report `report_name` (one of the ten above) from the
// records in `uow`, named by the local time at which generation starts (a file
// of the same name is replaced), and answers its path and name.
// Throws InvalidValueError "Unknown report name: {report_name}" for any other
// name, before anything is created. Any other failure (the folder cannot be
// written, a database failure, a tax too large to round to cents) is thrown
// with its own text, and no file is left behind.
ReportFile generate_report_csv(std::string_view report_name, const std::filesystem::path& data_dir,
                               UnitOfWork& uow);

}  // namespace gavel
