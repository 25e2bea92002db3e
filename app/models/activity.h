// Activity: who did what during the night, one row per change, kept in the
// `activity` table beside the auction's four.
//
// Every handler that changes the books records one row through
// record_activity() in the same unit of work as the change itself, before it
// commits: the change and its row are stored together or not at all. A row
// names the desk that made the change ("Head desk" for the organiser's own
// laptop), what kind of change it was, and what changed in words a treasurer
// reads ("paddle 104: $1,200.00 cash"). Rows are never changed or deleted,
// except by the seed command, which empties the table.
//
// Every function works inside the caller's UnitOfWork; database failures are
// thrown as DbError. SQL is always parameterised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gavel {

class UnitOfWork;

// The desk of the organiser's own laptop. A payment or gift stored without a
// desk (every one from before desks existed) counts as this desk's.
inline constexpr std::string_view kHeadDesk = "Head desk";

// The kinds of change the night records. The stored and shown word of each is
// action_text(); a new kind of change is added here and there.
enum class ActivityAction {
  kBidderRegistered,
  kBidderCorrected,
  kBidderDeleted,
  kResultRecorded,
  kResultCorrected,
  kPaymentTaken,
  kPaymentVoided,
  kGiftRecorded,
  kGiftDeleted,
  kLotAdded,
  kLotEdited,
  kLotDeleted,
  kImportConfirmed,
  kSettingsSaved,
  kBackupTaken,
  kBackupRestored,
  // The desks on the venue's network, recorded by the head desk as it opens
  // and closes to them and approves, refuses or revokes a desk; the detail
  // names the desk (and its address and role where there is one).
  kDesksOpened,
  kDesksClosed,
  kDeskApproved,
  kDeskRefused,
  kDeskRevoked,
  // Fixed-price sales: an item priced, a sale recorded or deleted.
  kItemAdded,
  kPurchaseRecorded,
  kPurchaseDeleted,
  // The paper fallback pack made for printing (the guest list, with phones,
  // leaves the laptop on paper); the detail counts its guests and lots.
  kPaperPackPrinted,
};

// The words stored in `activity.action` for `action`: "Payment taken".
std::string_view action_text(ActivityAction action);

// One row of the table.
struct ActivityEntry {
  std::int64_t id = 0;
  std::string at;  // UTC, "YYYY-MM-DD HH:MM:SS.ffffff"
  std::string desk;
  std::string action;
  std::string detail;
};

// Creates the activity table and its index on `desk` when the table is
// missing; an existing table is left as it is.
void create_activity_table(UnitOfWork& uow);

// Adds the row "`desk` did `action`: `detail`" at the current UTC time,
// pending in `uow` like the change it describes.
void record_activity(UnitOfWork& uow, std::string_view desk, ActivityAction action,
                     std::string_view detail);

// Up to `limit` rows, newest first (rows are numbered in the order their
// changes were committed), of the desk `desk` only unless it is empty, and
// older than the row `before` when given: one page of the activity list.
std::vector<ActivityEntry> activity_entries(UnitOfWork& uow, std::string_view desk,
                                            std::optional<std::int64_t> before, int limit);

// Every desk named in the table, each once, in alphabetical order.
std::vector<std::string> activity_desks(UnitOfWork& uow);

// The newest row of the paper pack printed and the newest of an import
// confirmed, by id, which orders rows as their changes were committed; none
// where there is no such row. Two small indexes, each of one action's rows,
// find both without reading the rest of the night.
struct PrintAndImport {
  std::optional<std::int64_t> printed;
  std::optional<std::int64_t> imported;
};
PrintAndImport last_print_and_import(UnitOfWork& uow);

// Whether any row exists.
bool any_activity(UnitOfWork& uow);

// Every row, oldest first.
std::vector<ActivityEntry> all_activity(UnitOfWork& uow);

// Every row of `action` (the voided payments, say), oldest first.
std::vector<ActivityEntry> activity_of(UnitOfWork& uow, ActivityAction action);

// The changes of a correction in words, for a row's detail: each added field
// that differs reads "what before → after" (an empty value reads "(none)"),
// and the fields are joined with "; ".
class ChangeList {
 public:
  void add(std::string_view what, std::string_view before, std::string_view after);
  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace gavel
