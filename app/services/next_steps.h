// Next steps: the dashboard's short list of what to do now, worked out from the
// state of the auction (bidders, results, backups and invoices on disk).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/billing/accounts.h"
#include "app/billing/billing.h"
#include "app/models/records.h"

namespace gavel {

class UnitOfWork;

enum class StepTone { kInfo, kWarning };

// One thing to do: what is the matter, and where to go to do it.
struct NextStep {
  StepTone tone = StepTone::kInfo;
  std::string text;        // "3 guests with something to pay have no invoice yet."
  std::string action;      // the link's text ("Make invoices"); empty for the backup button
  std::string route;       // the route the link leads to; empty for the backup button
  bool backup = false;     // done with the dashboard's own "Back up now" button
  std::string query = {};  // added to the route's path ("?owing=1")
  bool close = false;      // done with the dashboard's "Close the night" button
};

// How long after the last backup unsaved work becomes a step of its own.
inline constexpr std::chrono::minutes kBackupReminder{30};

// The steps that matter now, most urgent first; empty when nothing is waiting.
// Once the auction is over (a lot sold and the checkout desk has taken a
// payment) the last steps are the guests who still owe, if any ("3 guests
// still owe $1,250.00"), then closing the night.
// `checkout` is the checkout desk's summary the page shows (none before the
// first payment), so the accounts are added up once per page.
// `data_dir` holds backups/ and the invoices folder (invoice_pdf.h).
std::vector<NextStep> next_steps(
    UnitOfWork& uow, const Settings& settings, const DashboardFigures& figures,
    const std::optional<CheckoutSummary>& checkout, const std::filesystem::path& data_dir,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace gavel
