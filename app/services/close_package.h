// Close package: the one zip file that closes the night, to take home on a USB
// stick. It holds README.txt (naming each file in plain words), the backup
// taken at closing under its own backup_….db name, every CSV report under the
// name its download gets, all invoices in one PDF, the treasurer's
// reconciliation and the thank-you letters. It is kept in the data
// folder's exports/ as gavel_close_YYYYMMDD_HHMM.zip.
//
// Closing locks nothing: payments can still be taken afterwards, and closing
// again writes a new package beside the first (a second one within the same
// minute gets "_2" before ".zip", and so on: no package is ever replaced).
//
// The package is a list of members, each with its name, its description for
// the README and its bytes, gathered whole before anything is packed; the zip
// is made in memory and written through AtomicFile, so a failure part-way
// (the disk full, a report that cannot be written) leaves no package, or half
// of one, under any name.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/service_error.h"

namespace gavel {

class UnitOfWork;

// One file of the package.
struct PackageMember {
  std::string name;         // its file name in the zip ("payments_20241102_231507.csv")
  std::string description;  // what README.txt says it holds, in whole sentences
  std::string bytes;
};

// A package written.
struct ClosePackage {
  std::string file_name;              // gavel_close_YYYYMMDD_HHMM.zip
  std::filesystem::path path;         // data_dir/exports/{file_name}
  std::vector<std::string> members;   // the names in the zip, README.txt first
  std::vector<char32_t> unprintable;  // characters no invoice font has (invoice_pdf.h)
};

// "YYYYMMDD_HHMM" of `when` in local time: the package's and its invoices' stamp.
std::string close_stamp(std::chrono::system_clock::time_point when);

// The package's README.txt for `members` (README.txt itself aside): a heading
// naming `organisation` and the moment `closed`, then each member's name and
// description in order, then what closing means for the rest of the night.
// Lines end with CR LF, so that Notepad shows them on any Windows.
std::string package_readme(const std::vector<PackageMember>& members, std::string_view organisation,
                           std::chrono::system_clock::time_point closed);

// Closes the night of the database in `uow` and answers the package written:
// the members are the backup `backup_name` (already taken, in
// data_dir/backups), every report of kEveryReport (each also written into
// exports/reports, as its download is) and, when any guest has an invoice,
// invoices_all_{stamp}.pdf (every guest with an invoice, in paddle order,
// each invoice drawn exactly as its own PDF; the batch is also written into
// the invoices folder), then reconciliation_{stamp}.pdf and letters_{stamp}.pdf.
// Everything is read in one transaction of `uow`, begun
// here. `started` names the package and dates the invoices.
//
// Throws ServiceError with a message fit to show (a report, the invoices or
// the zip that could not be made; "The disk is full: the close package was not
// written. …"); no package file is left behind then.
ClosePackage close_the_night(UnitOfWork& uow, const std::filesystem::path& data_dir,
                             const std::string& backup_name,
                             std::chrono::system_clock::time_point started);

// Packs README.txt and `members` into a zip file and writes it, through a
// temporary file, as data_dir/exports/gavel_close_{stamp}.zip (with "_2",
// "_3"… when that name is taken). Throws as close_the_night() does.
ClosePackage write_close_package(const std::vector<PackageMember>& members,
                                 std::string_view organisation,
                                 const std::filesystem::path& data_dir,
                                 std::chrono::system_clock::time_point started);

// Whether `name` has the form of a package's file name:
// gavel_close_YYYYMMDD_HHMM.zip, or with "_2", "_3"… before ".zip".
bool is_package_name(std::string_view name);

// Removes what a close killed part-way left behind: the partial packages in
// data_dir/exports (a package's name followed by an AtomicFile's temporary
// suffix). Plain files of those names only; a package is never touched.
// Answers how many files were removed. For the start of the program, before
// any close can run. Never throws.
std::size_t remove_close_leftovers(const std::filesystem::path& data_dir);

}  // namespace gavel
