/*
 * Builds the close of the night as one zip. It gathers a named backup, every report CSV, an
 * invoices PDF when there are guests to bill, a reconciliation PDF and a letters PDF, each read in
 * as bytes. It then writes the archive with a README listing them under a free name in
 * data_dir/exports, through an atomic write. Closes are serialised by one mutex so that two cannot
 * choose the same name. At start-up, remove_close_leftovers deletes the temporary files that
 * interrupted writes of such packages left behind.
 */
#include "app/services/close_package.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <system_error>

#include "app/models/lookups.h"
#include "app/platform/platform.h"
#include "app/services/invoice_pdf.h"
#include "app/services/letters_pdf.h"
#include "app/services/reconciliation_pdf.h"
#include "app/services/report_csv.h"
#include "app/services/zip_archive.h"
#include "app/support/atomic_file.h"
#include "app/support/clock.h"
#include "app/support/disk_full.h"

namespace gavel {

namespace fs = std::filesystem;

namespace {

// Both the README's own list and the archive's first entry use this name.
constexpr std::string_view kReadmeName = "README.txt";

// Closes are taken one at a time, so that two at once cannot pick the same
// free name.
std::mutex closing;

// Returns the raw bytes. It throws when the file cannot be opened or a read fails part way;
// reaching the end of the file is not a failure.
std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ServiceError("Cannot read " + platform::utf8_from_path(path) + ".");
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw ServiceError("Cannot read " + platform::utf8_from_path(path) + ".");
  return bytes;
}

// The first of gavel_close_{stamp}.zip, gavel_close_{stamp}_2.zip, … that
// names no file in `folder`.
std::string free_package_name(const fs::path& folder, const std::string& stamp) {
  // The loop ends only by returning or throwing. n = 1 adds no suffix: with stamp YYYYMMDD_HHMM it
  // tries gavel_close_YYYYMMDD_HHMM.zip, then _2.zip, then _3.zip. An error while checking throws
  // rather than taking a name that could not be checked.
  for (int n = 1;; ++n) {
    std::string name = "gavel_close_" + stamp + (n == 1 ? "" : "_" + std::to_string(n)) + ".zip";
    std::error_code error;
    if (!fs::exists(folder / name, error) && !error) return name;
    if (error) throw file_failure("Cannot look in the folder", folder, error);
  }
}

// Every line ends in CR LF; called with no line, it adds just the line break, a blank line.
void add_line(std::string& text, std::string_view line = {}) {
  text += line;
  text += "\r\n";
}

}  // namespace

// The stamp is in local time to the minute, in the form YYYYMMDD_HHMM, so two closes within one
// minute differ only by the suffix free_package_name adds.
std::string close_stamp(std::chrono::system_clock::time_point when) {
  return local_time_text("%Y%m%d_%H%M", when);
}

// The README lists itself first, then each member's name with its description indented four
// spaces, one blank line before each.
std::string package_readme(const std::vector<PackageMember>& members, std::string_view organisation,
                           std::chrono::system_clock::time_point closed) {
  std::string text;
  add_line(text, "The close of the night: " + std::string(organisation));
  add_line(text, "Closed on " + local_time_text("%Y-%m-%d at %H:%M", closed) +
                     " (the time of the computer that ran Gavel).");
  add_line(text);
  add_line(text, "This zip file holds:");
  add_line(text);
  add_line(text, kReadmeName);
  add_line(text, "    This list.");
  for (const PackageMember& member : members) {
    add_line(text);
    add_line(text, member.name);
    add_line(text, "    " + member.description);
  }
  add_line(text);
  add_line(text,
           "The .csv files are spreadsheets written as UTF-8 text. To open one in Excel, use "
           "Data, From Text/CSV, so that every name comes out right.");
  add_line(text,
           "Closing the night locked nothing: late payments could still be taken afterwards, and "
           "closing again wrote a new package with the figures of that moment. The newest "
           "package is the one to keep.");
  return text;
}

ClosePackage write_close_package(const std::vector<PackageMember>& members,
                                 std::string_view organisation, const fs::path& data_dir,
                                 std::chrono::system_clock::time_point started) {
  // The whole archive is built in memory before the folder is touched, so a failure while building
  // it writes nothing to disk.
  const std::string readme = package_readme(members, organisation, started);
  std::vector<ZipMember> entries;
  entries.push_back({std::string(kReadmeName), readme});
  for (const PackageMember& member : members) entries.push_back({member.name, member.bytes});
  const std::string archive = make_zip_archive(entries, started);

  const fs::path folder = data_dir / "exports";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw file_failure("Cannot create the folder", folder, error);

  // The lock is held from choosing the name until the write finishes, so a second close sees the
  // first one's file and takes the next suffix.
  std::lock_guard lock(closing);
  ClosePackage package;
  package.file_name = free_package_name(folder, close_stamp(started));
  package.path = folder / package.file_name;
  for (const ZipMember& entry : entries) package.members.push_back(entry.name);
  try {
    write_file_atomically(package.path, archive);
  } catch (const FileWriteError& failure) {
    // A full disk gets its own message with advice; any other write failure names the path.
    if (is_disk_full(failure.code())) {
      throw ServiceError(std::string("The disk is full: the close package") + kDiskFullAdvice);
    }
    throw file_failure("Cannot write", package.path, failure.code());
  }
  return package;
}

// The backup named backup_name must already exist in data_dir/backups; if it is missing,
// read_whole_file throws before any report is written.
ClosePackage close_the_night(UnitOfWork& uow, const fs::path& data_dir,
                             const std::string& backup_name,
                             std::chrono::system_clock::time_point started) {
  const std::string stamp = close_stamp(started);
  std::vector<PackageMember> members;
  members.push_back({backup_name,
                     "A copy of the whole database as it stood at closing. To go back to it, put "
                     "it in the data/backups folder beside Gavel and press Restore beside it on "
                     "the dashboard.",
                     read_whole_file(data_dir / "backups" / backup_name)});

  // Everything below is read in one transaction, so the reports and the
  // invoices agree with each other.
  const Settings settings = settings_or_default(uow);
  for (const ReportKind& report : kEveryReport) {
    // Each report is written to disk by generate_report_csv, then read back whole as the member's
    // bytes.
    const ReportFile written = generate_report_csv(report.name, data_dir, uow);
    members.push_back(
        {written.file_name, std::string(report.lists), read_whole_file(written.path)});
  }

  // This collects the characters the PDFs reported as unprintable. It starts with the invoices,
  // and the characters from the reconciliation and the letters are merged in after them.
  std::vector<char32_t> unprintable;
  // With no winning or giving guest, the package has no invoices member at all.
  if (const std::vector<Bidder> guests = winning_or_giving_bidders(uow); !guests.empty()) {
    const std::string written = generate_invoices_pdf(
        uow, guests, settings, data_dir, InvoiceBatch::kEveryGuest, started, &unprintable);
    members.push_back({"invoices_all_" + stamp + ".pdf",
                       "Every guest's invoice in one PDF, in paddle order (" +
                           std::to_string(guests.size()) +
                           (guests.size() == 1 ? " invoice" : " invoices") +
                           "), each exactly as its own invoice prints.",
                       read_whole_file(invoices_folder(data_dir) / written)});
  }

  // The treasurer's count of the night and every guest's thank-you letter
  // (a one-page note when there is nobody to thank yet).
  std::vector<char32_t> more_unprintable;
  members.push_back({"reconciliation_" + stamp + ".pdf",
                     "The treasurer's reconciliation: each desk's payments by method, what each "
                     "cash box should hold, the voids, the checks and card payments to tick off, "
                     "and who still owes or is owed back.",
                     reconciliation_pdf(uow, settings, started, &more_unprintable)});
  members.push_back({"letters_" + stamp + ".pdf",
                     "A thank-you letter for every guest who won a lot, gave a gift or bought "
                     "something, in paddle order, with what they may deduct for their taxes.",
                     letters_pdf(uow, started, {}, &more_unprintable)});
  // Characters from the later PDFs are added only if they are not in the list yet, so each appears
  // once, in the order first met.
  for (const char32_t character : more_unprintable) {
    if (std::find(unprintable.begin(), unprintable.end(), character) == unprintable.end()) {
      unprintable.push_back(character);
    }
  }

  ClosePackage package =
      write_close_package(members, settings.organization_name, data_dir, started);
  package.unprintable = std::move(unprintable);
  return package;
}

// The whole name must match: eight digits, an underscore, four digits, then optionally an
// underscore and a number of one to nine digits without a leading zero, then .zip.
bool is_package_name(std::string_view name) {
  static const std::regex pattern(R"(gavel_close_\d{8}_\d{4}(_[1-9]\d{0,8})?\.zip)");
  return std::regex_match(name.begin(), name.end(), pattern);
}

// Only plain files in exports are removed, and only those whose name is a package name followed by
// a temporary suffix. A listing error ends the scan quietly. An exception, such as a name that
// cannot be read, stops the scan and returns the count so far.
std::size_t remove_close_leftovers(const fs::path& data_dir) {
  std::size_t removed = 0;
  try {
    std::error_code error;
    fs::directory_iterator entries(data_dir / "exports", error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::path& path = entries->path();
      const std::string name = platform::utf8_from_path(path.filename());
      const std::optional<std::string_view> target = temporary_file_target(name);
      std::error_code ignored;
      if (target && is_package_name(*target) &&
          fs::symlink_status(path, ignored).type() == fs::file_type::regular &&
          fs::remove(path, ignored)) {
        ++removed;
      }
    }
  } catch (const std::exception&) {  // a name that cannot be read: left alone
  }
  return removed;
}

}  // namespace gavel
