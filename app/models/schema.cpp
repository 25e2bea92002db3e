#include "app/models/schema.h"

#include <array>
#include <string>
#include <vector>

#include "app/models/activity.h"
#include "app/models/csv_uploads.h"
#include "app/models/desks.h"
#include "app/models/fixed_price.h"
#include "app/models/letter_settings.h"
#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/unit_of_work.h"

namespace gavel {

namespace {

struct TableDefinition {
  const char* name;
  const char* create_sql;  // the table and its unique index, if any
};

// The tables in creation order; `sales` refers to `lots` and `bidders`. The
// auction's four tables come first; the tables after them hold what the
// checkout desk and the paddle raise add, and a database made before they
// existed simply gains them, empty, at the next start.
constexpr std::array<TableDefinition, 6> kTables{{
    {"bidders",
     "CREATE TABLE bidders (\n"
     "\tid INTEGER NOT NULL, \n"
     "\tpaddle_number INTEGER NOT NULL, \n"
     "\tname VARCHAR(150) NOT NULL, \n"
     "\tphone VARCHAR(50), \n"
     "\tcreated_at DATETIME, \n"
     "\tPRIMARY KEY (id)\n"
     ");\n"
     "CREATE UNIQUE INDEX ix_bidders_paddle_number ON bidders (paddle_number);"},
    {"lots",
     "CREATE TABLE lots (\n"
     "\tid INTEGER NOT NULL, \n"
     "\tlot_number INTEGER NOT NULL, \n"
     "\tdescription VARCHAR(255) NOT NULL, \n"
     "\tPRIMARY KEY (id)\n"
     ");\n"
     "CREATE UNIQUE INDEX ix_lots_lot_number ON lots (lot_number);"},
    {"sales",
     "CREATE TABLE sales (\n"
     "\tid INTEGER NOT NULL, \n"
     "\tlot_id INTEGER NOT NULL, \n"
     "\tbidder_id INTEGER, \n"
     "\twinning_bid_amount NUMERIC(12, 2) NOT NULL, \n"
     "\trecorded_at DATETIME, \n"
     "\tclerk_initials VARCHAR(10), \n"
     "\tPRIMARY KEY (id), \n"
     "\tFOREIGN KEY(lot_id) REFERENCES lots (id), \n"
     "\tFOREIGN KEY(bidder_id) REFERENCES bidders (id)\n"
     ");"},
    {"settings",
     "CREATE TABLE settings (\n"
     "\tid INTEGER NOT NULL, \n"
     "\torganization_name VARCHAR(255), \n"
     "\ttax_rate_percent NUMERIC(5, 2), \n"
     "\tcurrency_symbol VARCHAR(5), \n"
     "\tPRIMARY KEY (id)\n"
     ");"},
    {"payments",
     "CREATE TABLE payments (\n"
     "\tid INTEGER NOT NULL, \n"
     "\tbidder_id INTEGER NOT NULL, \n"
     "\tamount NUMERIC(12, 2) NOT NULL, \n"
     "\tmethod VARCHAR(10) NOT NULL, \n"
     "\treference VARCHAR(100), \n"
     "\trecorded_at DATETIME, \n"
     "\tclerk_initials VARCHAR(10), \n"
     "\tPRIMARY KEY (id), \n"
     "\tFOREIGN KEY(bidder_id) REFERENCES bidders (id)\n"
     ");\n"
     "CREATE INDEX ix_payments_bidder_id ON payments (bidder_id);"},
    {"donations",
     "CREATE TABLE donations (\n"
     "\tid INTEGER NOT NULL, \n"
     "\tbidder_id INTEGER NOT NULL, \n"
     "\tamount NUMERIC(12, 2) NOT NULL, \n"
     "\trecorded_at DATETIME, \n"
     "\tclerk_initials VARCHAR(10), \n"
     "\tPRIMARY KEY (id), \n"
     "\tFOREIGN KEY(bidder_id) REFERENCES bidders (id)\n"
     ");\n"
     "CREATE INDEX ix_donations_bidder_id ON donations (bidder_id);"},
}};

// Tables that features beyond the auction's records create through their own
// model units. Every table the schema makes is named either in kTables or
// here, so that emptying the database reaches them all.
struct FeatureTable {
  const char* name;
  void (*create)(UnitOfWork& uow);
};
constexpr std::array<FeatureTable, 8> kFeatureTables{{
    {"csv_uploads", create_csv_uploads_table},
    {"lot_details", create_lot_details_table},
    {"activity", create_activity_table},
    {"desks", create_desks_table},
    {"desk_venue", create_desk_venue_table},
    // One unit makes both (the second call finds them there).
    {"fixed_price_items", create_fixed_price_tables},
    {"fixed_price_sales", create_fixed_price_tables},
    {"letter_settings", create_letter_settings_table},
}};

// Columns that features add to the extension tables above (never to the
// auction's four), added at start to a table made before they existed. Each
// allows NULL and has no default, so the rows already there hold NULL, which
// each feature reads as its own "before this existed" value.
struct ExtensionColumn {
  const char* table;
  const char* column;
  const char* type;
};
constexpr std::array<ExtensionColumn, 4> kExtensionColumns{{
    // The desk that took the payment or the gift; NULL: the head desk.
    {"payments", "desk", "VARCHAR(100)"},
    {"donations", "desk", "VARCHAR(100)"},
    // A lot's opening bid and minimum raise; NULL: not stated.
    {"lot_details", "opening_bid", "NUMERIC(12, 2)"},
    {"lot_details", "minimum_raise", "NUMERIC(12, 2)"},
}};

bool table_exists(Connection& db, const char* name) {
  auto query = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, name);
  return query.step();
}

bool column_exists(Connection& db, const char* table, const char* column) {
  auto query = db.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  query.bind(1, table).bind(2, column);
  return query.step();
}

}  // namespace

void create_schema(UnitOfWork& uow) {
  Connection& db = uow.begin_write();
  for (const auto& table : kTables) {
    if (!table_exists(db, table.name)) db.exec(table.create_sql);
  }
  // The feature tables first: some extension columns belong to them.
  for (const auto& table : kFeatureTables) table.create(uow);
  for (const auto& extension : kExtensionColumns) {
    if (column_exists(db, extension.table, extension.column)) continue;
    db.exec(std::string("ALTER TABLE ") + extension.table + " ADD COLUMN " + extension.column +
            " " + extension.type);
  }
  if (!get_settings(uow)) {
    Settings defaults;
    defaults.organization_name = kDefaultOrganizationName;
    defaults.tax_rate_percent = Money::from_int(0);
    defaults.currency_symbol = "$";
    add(uow, defaults);
  }
  uow.commit();
}

std::vector<std::string> schema_tables() {
  std::vector<std::string> names;
  for (const auto& table : kTables) names.emplace_back(table.name);
  for (const auto& table : kFeatureTables) names.emplace_back(table.name);
  return names;
}

void empty_all_tables(UnitOfWork& uow) {
  Connection& db = uow.begin_write();
  // Those that refer to others first, the reverse of the order of creation.
  const std::vector<std::string> names = schema_tables();
  for (auto name = names.rbegin(); name != names.rend(); ++name) db.exec("DELETE FROM " + *name);
}

}  // namespace gavel
