#include "app/services/next_steps.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/billing/accounts.h"
#include "app/models/activity.h"
#include "app/models/lookups.h"
#include "app/services/backup.h"
#include "app/services/invoice_pdf.h"
#include "app/support/clock.h"

namespace gavel {

namespace fs = std::filesystem;

namespace {

// "1 winner", "3 winners".
std::string count_of(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::vector<NextStep> next_steps(UnitOfWork& uow, const Settings& settings,
                                 const DashboardFigures& figures,
                                 const std::optional<CheckoutSummary>& checkout,
                                 const fs::path& data_dir,
                                 std::chrono::system_clock::time_point now) {
  std::vector<NextStep> steps;
  const std::int64_t bidders = figures.bidder_count;
  const std::int64_t lots = figures.summary.total_lots;

  // Nothing written yet but data that is not in any backup: the most urgent.
  if (bidders > 0 || lots > 0) {
    const auto last = last_backup_time(data_dir / "backups");
    if (!last) {
      steps.push_back({StepTone::kWarning,
                       "No backup yet: " + count_of(bidders, "bidder", "bidders") + " and " +
                           count_of(lots, "lot", "lots") + " are only in the database file.",
                       "", "", true});
    } else {
      const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *last);
      const ChangesSince changes = changes_since(uow, utc_timestamp(*last));
      if (minutes >= kBackupReminder && changes.bidders + changes.results > 0) {
        std::string since;
        if (changes.results > 0) since = count_of(changes.results, "result", "results");
        if (changes.bidders > 0) {
          since += (since.empty() ? "" : " and ") + count_of(changes.bidders, "bidder", "bidders");
        }
        steps.push_back({StepTone::kWarning,
                         "No backup for " + count_of(minutes.count(), "minute", "minutes") + ": " +
                             since + " recorded since.",
                         "", "", true});
      }
    }
  }

  if (bidders == 0) {
    steps.push_back({StepTone::kInfo, "No bidders registered yet — register the first at the door.",
                     "Register bidders", "main.bidders"});
  } else if (lots == 0) {
    steps.push_back({StepTone::kInfo,
                     "No lots recorded yet — record each result as the auctioneer calls it.",
                     "Record lots", "main.clerking"});
  }

  // The paper pack, for the door and the clerk if the laptop fails: while
  // lots wait to be offered, until it is printed, and again after an import
  // of guests or lots changed what it lists.
  if (bidders > 0 && lots > 0) {
    const auto [printed, imported] = last_print_and_import(uow);
    const bool reprint = printed && imported && *imported > *printed;
    if ((!printed || reprint) && any_lot_without_result(uow)) {
      steps.push_back({StepTone::kInfo,
                       reprint
                           ? std::string("Guests or lots were imported since the paper pack was "
                                         "printed: print it again.")
                           : std::string("Print the paper pack: the guest lists, the lots and "
                                         "blank clerking sheets, for the door and the clerk "
                                         "if this laptop fails."),
                       "Print the paper pack", "main.paper_pack"});
    }
  }

  if (const std::int64_t orphans = results_without_bidder(uow); orphans > 0) {
    steps.push_back({StepTone::kWarning,
                     count_of(orphans, "result has", "results have") +
                         " a winning bid but no paddle: nobody is invoiced for " +
                         (orphans == 1 ? "it." : "them."),
                     "Correct on the clerking page", "main.clerking"});
  }

  // Guests with something to pay but no invoice, and invoices made before a
  // later result or gift. A guest is in the newest batch of every guest's
  // invoices when one of the rows that make them owe was recorded before it
  // began: that row stood then as it stands now.
  const InvoicesOnDisk invoices = invoices_on_disk(data_dir);
  std::int64_t missing = 0;
  std::int64_t stale = 0;
  for (const GuestChanges& guest : guests_changes(uow)) {
    std::string invoiced;
    if (auto found = invoices.newest.find(guest.paddle_number); found != invoices.newest.end()) {
      invoiced = found->second;
    }
    if (!invoices.newest_batch.empty() && guest.first_due_at < invoices.newest_batch) {
      invoiced = std::max(invoiced, invoices.newest_batch);
    }
    if (invoiced.empty()) {
      ++missing;
    } else if (!(guest.latest_at < invoiced)) {
      ++stale;
    }
  }
  if (missing > 0) {
    steps.push_back(
        {StepTone::kInfo,
         count_of(missing, "guest with something to pay has", "guests with something to pay have") +
             " no invoice yet.",
         "Make invoices", "main.invoices"});
  }
  if (stale > 0) {
    steps.push_back({StepTone::kWarning,
                     count_of(stale, "invoice was", "invoices were") +
                         " made before the guest's latest result or gift: make " +
                         (stale == 1 ? "it" : "them") + " again.",
                     "Make invoices", "main.invoices"});
  }

  // After the auction: the checkout desk is at work. Everyone who has not
  // paid in full is counted as owing, so closing is offered with them.
  if (figures.summary.sold_lots > 0) {
    if (checkout) {
      if (checkout->owing > 0) {
        steps.push_back({StepTone::kInfo,
                         count_of(checkout->owing, "guest still owes ", "guests still owe ") +
                             checkout->outstanding.amount_text(settings.currency_symbol),
                         "Show who owes", "main.checkout", false, "?owing=1"});
      }
      steps.push_back(
          {StepTone::kInfo,
           "When the last guest has left, close the night: one zip file to take home, with a "
           "backup and every file of the night. Late payments can still be taken "
           "afterwards.",
           "", "", false, "", true});
    }
  }

  if (settings.organization_name == "My Organization") {
    steps.push_back(
        {StepTone::kInfo,
         "The organisation's name is still “My Organization”: set it, the tax rate and the "
         "currency before invoices are printed.",
         "Open settings", "main.settings"});
  }
  return steps;
}

}  // namespace gavel
