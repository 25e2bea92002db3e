// Invoice PDF: writes one bidder's invoice into the invoices folder
// (DATA_DIR/exports/invoices). This unit owns that folder: it makes it, names
// the files written there and reads their names back.
//
// The document is US Letter with one text column, a title, the bidder's
// details, a table of the lots won and the totals; pages of a longer invoice
// carry "Paddle N — page k of n". Text that Windows-1252 holds is set in the
// standard Helvetica fonts (not embedded); an invoice with any other character
// is set in the embedded fonts throughout (DejaVu Sans, and the CJK fonts for
// the characters it lacks). Files are written to a temporary name and renamed
// into place, so an invoice's name never holds a partial file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/accounts.h"
#include "app/models/records.h"
#include "app/services/service_error.h"
#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// An invoice that could not be drawn or written, with a message fit to show.
class InvoiceError : public ServiceError {
 public:
  using ServiceError::ServiceError;
};

// Everything the document shows, gathered before any drawing starts: a
// bidder's finished account (invoice_content() takes it from the account
// builder), drawn as it is; nothing is read or worked out while drawing.
struct InvoiceContent {
  Bidder bidder;
  Settings settings;
  std::vector<ChargeLine> lines;  // the lots won, ordered by lot number
  // The lots' totals: the lines added as read, and the tax row's amount
  // (shown when `taxed`).
  Money subtotal = Money::of("0.00");
  bool taxed = false;
  Money tax = Money::of("0.00");
  // Other purchases (things sold at a set price), after the lots' tax: their
  // lines, and their own tax row's amount (shown when `purchases_taxed`);
  // none for a bidder who bought nothing.
  std::vector<ChargeLine> purchases;
  bool purchases_taxed = false;
  Money purchases_tax = Money::of("0.00");
  // The bidder's gifts in the paddle raise, untaxed, shown after the tax and
  // counted in the grand total; none for a bidder who gave nothing.
  std::vector<DonationLine> donations;
  Money total_due = Money::of("0.00");  // the grand total
  std::string date_text;                // local time, "%Y-%m-%d %H:%M"
  // When the bidder has paid something: what was paid and the balance, shown
  // after the grand total.
  std::optional<Settlement> settlement;
  // The tax statement, drawn under the totals, one paragraph an entry; empty
  // when the bidder has none.
  std::vector<std::string> statement;
};

// What the invoice of `account` shows, dated `date_text`.
InvoiceContent invoice_content(const BidderAccount& account, const Settings& settings,
                               std::string date_text);

// What a written invoice could not show: characters no font has, drawn as
// U+FFFD, each once, in the order first met.
struct InvoiceWritten {
  std::vector<char32_t> unprintable;
};

// Draws `content` and writes it to `path` (through a temporary file in the same
// folder). Throws on any failure with a message fit to show (InvoiceError when
// the file cannot be written, PdfError when the document cannot be drawn); the
// temporary file is removed and nothing is left under `path`.
InvoiceWritten write_invoice_pdf(const InvoiceContent& content, const std::filesystem::path& path);

// Draws every invoice of `contents`, in that order, into one document written
// to `path`: each starts on a new page and is drawn exactly as
// write_invoice_pdf() draws it alone (its fonts, its page footers). Throws as
// write_invoice_pdf() does.
InvoiceWritten write_invoices_pdf(const std::vector<InvoiceContent>& contents,
                                  const std::filesystem::path& path);

// A sentence naming `characters` (each itself and its code point) for the
// user, as printed on `document`, or "" when there are none.
std::string unprintable_note(const std::vector<char32_t>& characters,
                             std::string_view document = "invoice");

// The folder every invoice is written to: data_dir/exports/invoices.
std::filesystem::path invoices_folder(const std::filesystem::path& data_dir);

// The invoices folder as the organiser finds it beside the program:
// "data/exports/invoices".
std::string invoices_folder_text();

// Makes the invoices folder when it is missing (a folder removed while the
// program runs is made again rather than failing every invoice until a
// restart). Throws ServiceError when it cannot be made.
void make_invoices_folder(const std::filesystem::path& data_dir);

// Takes the bidder's account from the account builder, computes the file name
// invoice_paddle_{paddle}_{YYYYMMDD_HHMM}.pdf from the local time, and writes
// the file into the invoices folder, made when missing. Returns the file name
// (without folder); `unprintable`, when given, receives the characters that
// could not be printed. Throws on any failure.
std::string generate_invoice_pdf(UnitOfWork& uow, const Bidder& bidder, const Settings& settings,
                                 const std::filesystem::path& data_dir,
                                 std::vector<char32_t>* unprintable = nullptr);

// Which invoices a batch holds: those of every guest with something to pay
// (a lot won or a gift given), or only those of the guests who still owe.
enum class InvoiceBatch { kEveryGuest, kStillOwing };

// The name of a batch started at `started`: invoices_all_{YYYYMMDD_HHMMSS}.pdf
// for every guest, invoices_owing_{YYYYMMDD_HHMMSS}.pdf for those who still
// owe, in local time to the second.
std::string batch_file_name(InvoiceBatch batch, std::chrono::system_clock::time_point started);

// When the batch of every guest named `name` was started, read from its name
// (local time; a name to the minute, as batches were named before, reads as
// the minute's start): a moment no later than the one its content was read
// at. None for any other name, a batch of those who still owe included.
std::optional<std::chrono::system_clock::time_point> every_guest_batch_time(std::string_view name);

// Writes the invoices of `bidders`, in the order given, into one PDF named
// batch_file_name(batch, started) in the invoices folder (made when missing), for printing
// them all at once; every invoice is dated `started`. `started` must be taken
// before `bidders` was chosen, so that the name tells which results and gifts
// the batch may hold. Returns the file name (without folder); `unprintable`
// as for generate_invoice_pdf(). Throws on any failure.
std::string generate_invoices_pdf(UnitOfWork& uow, const std::vector<Bidder>& bidders,
                                  const Settings& settings, const std::filesystem::path& data_dir,
                                  InvoiceBatch batch, std::chrono::system_clock::time_point started,
                                  std::vector<char32_t>* unprintable = nullptr);

// The invoices written in the invoices folder, read from their names, as UTC
// times in the database's form.
struct InvoicesOnDisk {
  // The newest invoice file of each paddle (invoice_paddle_{paddle}_{time}.pdf),
  // as the time it was written.
  std::map<std::int64_t, std::string> newest;
  // When the newest batch of every guest's invoices (invoices_all_{time}.pdf)
  // was started, read from its name; empty when there is none. Its content
  // is read after that moment, while the file is written seconds later for a
  // large event: results recorded meanwhile are not in it, so the batch holds
  // what was recorded before the moment its name gives, not before its
  // modification time.
  std::string newest_batch;
};

// The invoices in data_dir's invoices folder; none when it is missing.
InvoicesOnDisk invoices_on_disk(const std::filesystem::path& data_dir);

}  // namespace gavel
