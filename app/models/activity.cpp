/*
 * Keeps the append-only activity log. It creates the table, maps each ActivityAction to the words
 * stored in the action column, inserts a row per change, and reads rows back by page, desk or
 * action. Actions are stored as text, so every write or filter by action goes through action_text,
 * and the partial indexes name the literal words that must stay equal to the table's entries.
 * ChangeList builds a correction's detail text one field at a time.
 */
#include "app/models/activity.h"

#include <array>
#include <utility>

#include "app/models/database.h"
#include "app/models/unit_of_work.h"
#include "app/support/clock.h"

namespace gavel {

namespace {

// One script with the desk index; it runs only when the table is missing, so editing it never
// alters an existing table.
constexpr const char* kCreateActivity =
    "CREATE TABLE activity (\n"
    "\tid INTEGER NOT NULL, \n"
    "\tat DATETIME NOT NULL, \n"
    "\tdesk VARCHAR(100) NOT NULL, \n"
    "\taction VARCHAR(40) NOT NULL, \n"
    "\tdetail TEXT NOT NULL, \n"
    "\tPRIMARY KEY (id)\n"
    ");\n"
    "CREATE INDEX ix_activity_desk ON activity (desk);";

struct ActionName {
  ActivityAction action;
  std::string_view text;
};

// A linear scan of this table maps an action to its words. The words are the stored values:
// renaming one here stops older rows from matching activity_of and the partial indexes.
constexpr std::array<ActionName, 25> kActionNames{{
    {ActivityAction::kBidderRegistered, "Bidder registered"},
    {ActivityAction::kBidderCorrected, "Bidder corrected"},
    {ActivityAction::kBidderDeleted, "Bidder deleted"},
    {ActivityAction::kResultRecorded, "Result recorded"},
    {ActivityAction::kResultCorrected, "Result corrected"},
    {ActivityAction::kPaymentTaken, "Payment taken"},
    {ActivityAction::kPaymentVoided, "Payment voided"},
    {ActivityAction::kGiftRecorded, "Gift recorded"},
    {ActivityAction::kGiftDeleted, "Gift deleted"},
    {ActivityAction::kLotAdded, "Lot added"},
    {ActivityAction::kLotEdited, "Lot edited"},
    {ActivityAction::kLotDeleted, "Lot deleted"},
    {ActivityAction::kImportConfirmed, "Import confirmed"},  // and in last_print_and_import()
    {ActivityAction::kSettingsSaved, "Settings saved"},
    {ActivityAction::kBackupTaken, "Backup taken"},
    {ActivityAction::kBackupRestored, "Backup restored"},
    {ActivityAction::kDesksOpened, "Desks opened"},
    {ActivityAction::kDesksClosed, "Desks closed"},
    {ActivityAction::kDeskApproved, "Desk approved"},
    {ActivityAction::kDeskRefused, "Desk refused"},
    {ActivityAction::kDeskRevoked, "Desk revoked"},
    {ActivityAction::kItemAdded, "Item added"},
    {ActivityAction::kPurchaseRecorded, "Purchase recorded"},
    {ActivityAction::kPurchaseDeleted, "Purchase deleted"},
    {ActivityAction::kPaperPackPrinted, "Paper pack printed"},  // and there
}};

// Column order matches the SELECT lists of activity_entries, all_activity and activity_of.
ActivityEntry read_entry(const Statement& row) {
  ActivityEntry entry;
  entry.id = row.get_int(0);
  entry.at = row.get_text(1);
  entry.desk = row.get_text(2);
  entry.action = row.get_text(3);
  entry.detail = row.get_text(4);
  return entry;
}

}  // namespace

std::string_view action_text(ActivityAction action) {
  for (const ActionName& name : kActionNames) {
    if (name.action == action) return name.text;
  }
  // Reached only for an action with no entry in kActionNames.
  return "Change";
}

void create_activity_table(UnitOfWork& uow) {
  Connection& db = uow.db();
  // Checking sqlite_master first lets the whole creation script, desk index included, run only
  // when the table is absent.
  bool exists = false;
  {
    auto query =
        db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'activity'");
    exists = query.step();
  }
  if (!exists) db.exec(kCreateActivity);
  // last_print_and_import()'s rows, each action's few; added to a table made
  // before them.
  db.exec(
      "CREATE INDEX IF NOT EXISTS ix_activity_paper_pack ON activity (id) "
      "WHERE action = 'Paper pack printed';\n"
      "CREATE INDEX IF NOT EXISTS ix_activity_import ON activity (id) "
      "WHERE action = 'Import confirmed';");
}

void record_activity(UnitOfWork& uow, std::string_view desk, ActivityAction action,
                     std::string_view detail) {
  auto insert =
      uow.db().prepare("INSERT INTO activity (at, desk, action, detail) VALUES (?, ?, ?, ?)");
  // bind returns the statement, so the four bindings chain; the action is stored as its words, not
  // its enum number.
  insert.bind(1, utc_timestamp()).bind(2, desk).bind(3, action_text(action)).bind(4, detail);
  insert.run();
}

std::vector<ActivityEntry> activity_entries(UnitOfWork& uow, std::string_view desk,
                                            std::optional<std::int64_t> before, int limit) {
  // ?1 and ?2 are each used twice: an empty desk matches every desk, and a null `before` drops the
  // id bound. Passing a page's smallest id as the next `before` gives the following page with no
  // row repeated, for example ids 1200 downward after a page ending at 1201.
  auto query = uow.db().prepare(
      "SELECT id, at, desk, action, detail FROM activity "
      "WHERE (?1 = '' OR desk = ?1) AND (?2 IS NULL OR id < ?2) ORDER BY id DESC LIMIT ?3");
  // The limit is widened to 64 bits for binding; in SQLite a negative LIMIT means no upper bound.
  query.bind(1, desk).bind(2, before).bind(3, static_cast<std::int64_t>(limit));
  std::vector<ActivityEntry> entries;
  while (query.step()) entries.push_back(read_entry(query));
  return entries;
}

std::vector<std::string> activity_desks(UnitOfWork& uow) {
  auto query = uow.db().prepare("SELECT DISTINCT desk FROM activity ORDER BY desk");
  std::vector<std::string> desks;
  while (query.step()) desks.push_back(query.get_text(0));
  return desks;
}

PrintAndImport last_print_and_import(UnitOfWork& uow) {
  // The actions written out, as in the indexes' conditions: a partial index
  // serves only a query that names its rows the same way.
  auto query = uow.db().prepare(
      "SELECT (SELECT MAX(id) FROM activity WHERE action = 'Paper pack printed'), "
      "(SELECT MAX(id) FROM activity WHERE action = 'Import confirmed')");
  PrintAndImport marks;
  // The scalar subqueries always yield one row; MAX over no rows is null, which leaves that mark
  // empty.
  if (query.step()) {
    if (!query.is_null(0)) marks.printed = query.get_int(0);
    if (!query.is_null(1)) marks.imported = query.get_int(1);
  }
  return marks;
}

bool any_activity(UnitOfWork& uow) {
  auto query = uow.db().prepare("SELECT 1 FROM activity LIMIT 1");
  // step() reports whether a first row exists, and LIMIT 1 ends the scan there.
  return query.step();
}

std::vector<ActivityEntry> all_activity(UnitOfWork& uow) {
  auto query = uow.db().prepare("SELECT id, at, desk, action, detail FROM activity ORDER BY id");
  std::vector<ActivityEntry> entries;
  while (query.step()) entries.push_back(read_entry(query));
  return entries;
}

std::vector<ActivityEntry> activity_of(UnitOfWork& uow, ActivityAction action) {
  auto query = uow.db().prepare(
      "SELECT id, at, desk, action, detail FROM activity WHERE action = ? ORDER BY id");
  // Matched on the stored words, so only rows written with the action's current text are found.
  query.bind(1, action_text(action));
  std::vector<ActivityEntry> entries;
  while (query.step()) entries.push_back(read_entry(query));
  return entries;
}

void ChangeList::add(std::string_view what, std::string_view before, std::string_view after) {
  // An unchanged field adds nothing, so a correction that changes no field leaves the list empty,
  // which empty() reports.
  if (before == after) return;
  if (!text_.empty()) text_ += "; ";
  text_ += what;
  text_ += ' ';
  // add("Phone", "", "555") followed by add("Name", "Al", "Alan") gives "Phone (none) → 555; Name
  // Al → Alan".
  text_ += before.empty() ? std::string_view("(none)") : before;
  text_ += " \u2192 ";
  text_ += after.empty() ? std::string_view("(none)") : after;
}

}  // namespace gavel
