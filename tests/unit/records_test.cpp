// Records, schema and the unit of work against a real database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app/models/lookups.h"
#include "app/models/schema.h"
#include "app/models/unit_of_work.h"
#include "app/setup/app.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::TempDir;

// Each test gets a fresh temporary folder and an App started on it. dir_ is declared before app_,
// so it is built first, which lets the constructor use its path, and it is destroyed after the
// App.
class RecordsTest : public ::testing::Test {
 protected:
  RecordsTest() : app_(create_app(dir_.path(), "key")) {}

  // Joins the SQL text of every schema object into one string, so tests can search it for
  // fragments.
  std::string schema() {
    UnitOfWork uow(app_->pool());
    auto query = uow.db().prepare("SELECT group_concat(sql, ';') FROM sqlite_master");
    query.step();
    return query.get_text(0);
  }

  // Stores a new lot with a sale at the given amount, commits, and returns the sale as read back
  // from the database, not as entered. The lot id set by add is what the sale refers to.
  Sale stored_sale(const char* amount) {
    UnitOfWork uow(app_->pool());
    uow.begin_write();
    Lot lot{0, next_lot_++, "Lot"};
    add(uow, lot);
    Sale sale;
    sale.lot_id = lot.id;
    sale.winning_bid_amount = Money::of(amount);
    add(uow, sale);
    uow.commit();
    return find_sale_by_lot(uow, lot.id).value();
  }

  TempDir dir_;
  std::unique_ptr<App> app_;
  // Goes up by one on each stored_sale, so cases in one test never collide on the unique lot
  // number.
  std::int64_t next_lot_ = 1;
};

TEST_F(RecordsTest, FirstStartCreatesTablesIndexesAndDefaultSettings) {
  std::string sql = schema();
  // The fragments must match the stored CREATE text exactly, tabs and newlines included.
  for (const char* expected :
       {"CREATE TABLE bidders (\n\tid INTEGER NOT NULL, \n\tpaddle_number INTEGER NOT NULL, "
        "\n\tname "
        "VARCHAR(150) NOT NULL, \n\tphone VARCHAR(50), \n\tcreated_at DATETIME, \n\tPRIMARY KEY "
        "(id)\n)",
        "CREATE UNIQUE INDEX ix_bidders_paddle_number ON bidders (paddle_number)",
        "CREATE UNIQUE INDEX ix_lots_lot_number ON lots (lot_number)",
        "winning_bid_amount NUMERIC(12, 2) NOT NULL",
        "FOREIGN KEY(lot_id) REFERENCES lots (id), \n\tFOREIGN KEY(bidder_id) REFERENCES bidders "
        "(id)",
        "tax_rate_percent NUMERIC(5, 2)"}) {
    EXPECT_NE(sql.find(expected), std::string::npos) << expected;
  }
  // No column has a DEFAULT clause; the default settings arrive as a row instead.
  EXPECT_EQ(sql.find("DEFAULT"), std::string::npos);
  UnitOfWork uow(app_->pool());
  auto settings = get_settings(uow);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->organization_name, "My Organization");
  EXPECT_EQ(settings->tax_rate_percent.to_string(), "0.00");
  EXPECT_EQ(settings->currency_symbol, "$");
  auto count = uow.db().prepare("SELECT count(*) FROM settings");
  count.step();
  EXPECT_EQ(count.get_int(0), 1);
}

// Emptying the database (the seed command) walks the schema's list of tables:
// a table made at start but missing from that list would keep its rows.
TEST_F(RecordsTest, TheSchemaListsEveryTableMadeAtStart) {
  UnitOfWork uow(app_->pool());
  // Names beginning with sqlite are SQLite's own tables. Both lists are sorted, so their order
  // does not matter.
  auto query = uow.db().prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY "
      "name");
  std::vector<std::string> made;
  while (query.step()) made.push_back(query.get_text(0));
  std::vector<std::string> listed = schema_tables();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, made);
}

TEST_F(RecordsTest, LaterStartLeavesDataAndSettingsAlone) {
  {
    UnitOfWork uow(app_->pool());
    // The settings change is committed, so a later start-up sees it.
    uow.begin_write().exec(
        "UPDATE settings SET organization_name = 'Gala', tax_rate_percent = 8.25");
    uow.commit();
  }
  // The assignment creates the new App on the same folder before the old one is released, and
  // start-up runs again.
  app_ = create_app(dir_.path(), "key");
  UnitOfWork uow(app_->pool());
  EXPECT_EQ(get_settings(uow)->organization_name, "Gala");
  EXPECT_EQ(get_settings(uow)->tax_rate_percent.to_string(), "8.25");
}

TEST_F(RecordsTest, EmptiedSettingsGetTheDefaultRowAgain) {
  {
    UnitOfWork uow(app_->pool());
    uow.begin_write().exec("DELETE FROM settings");
    uow.commit();
    // With no row in the table, get_settings answers empty; the next start-up puts the default row
    // back.
    EXPECT_FALSE(get_settings(uow));
  }
  app_ = create_app(dir_.path(), "key");
  UnitOfWork uow(app_->pool());
  EXPECT_EQ(get_settings(uow)->organization_name, "My Organization");
}

TEST_F(RecordsTest, ExistingTableWithoutItsIndexIsNotAltered) {
  // The fixture's App is released, and the test builds its own database in another folder.
  app_.reset();
  testing::TempDir other;
  {
    // The connection lives in an inner scope, so the file is closed before create_app opens it.
    Connection db(other.path() / "auction.db");
    db.exec(
        "CREATE TABLE lots (id INTEGER NOT NULL, lot_number INTEGER NOT NULL, "
        "description VARCHAR(255) NOT NULL, PRIMARY KEY (id))");
  }
  app_ = create_app(other.path(), "key");
  UnitOfWork uow(app_->pool());
  auto index =
      uow.db().prepare("SELECT count(*) FROM sqlite_master WHERE name = 'ix_lots_lot_number'");
  index.step();
  // The existing lots table is left without its unique index, while the missing bidders table is
  // created with its own index.
  EXPECT_EQ(index.get_int(0), 0);
  auto bidders = uow.db().prepare(
      "SELECT count(*) FROM sqlite_master WHERE name = 'ix_bidders_paddle_number'");
  bidders.step();
  EXPECT_EQ(bidders.get_int(0), 1);
}

TEST_F(RecordsTest, EmptyTextIsBoundAsTextNotNull) {
  UnitOfWork uow(app_->pool());
  const std::string empty_string;
  // These are a default view with a null data pointer, one over an empty string, and one over a
  // literal with length zero. sqlite3_bind_text stores NULL when given a null pointer, so the
  // first case must still reach the database as ''.
  for (std::string_view empty :
       {std::string_view(), std::string_view(empty_string), std::string_view("", 0)}) {
    // Both uses of ?1 are the same parameter, so one bind fills them both.
    auto query = uow.db().prepare("SELECT ?1 IS NULL, ?1 = ''");
    query.bind(1, empty);
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.get_int(0), 0);
    EXPECT_EQ(query.get_int(1), 1);
  }
}

TEST_F(RecordsTest, AmountsReadBackAsTheirStoredDoubleToTwoDecimals) {
  struct Case {
    const char* entered;
    const char* read_back;
    const char* stored_type;
  };
  // Whole amounts are stored as integers and others as reals, rounded when read back. The double
  // for 2.675 lies just below it and gives 2.67, while 12.345 lies just above and gives 12.35.
  // 0.125 and 0.375 are exact in binary, and their ties go to the even digit: 0.12 and 0.38.
  const Case cases[] = {
      {"250", "250.00", "integer"}, {"250.00", "250.00", "integer"}, {"2.675", "2.67", "real"},
      {"12.345", "12.35", "real"},  {"0.125", "0.12", "real"},       {"0.375", "0.38", "real"},
      {"0.004", "0.00", "real"},    {"-3.5", "-3.50", "real"},
  };
  for (const Case& c : cases) {
    // stored_sale commits through its own unit of work, so the stored type is read here through a
    // fresh one.
    Sale sale = stored_sale(c.entered);
    EXPECT_EQ(sale.winning_bid_amount.to_string(), c.read_back) << c.entered;
    UnitOfWork uow(app_->pool());
    auto type = uow.db().prepare("SELECT typeof(winning_bid_amount) FROM sales WHERE id = ?");
    type.bind(1, sale.id);
    type.step();
    EXPECT_EQ(type.get_text(0), c.stored_type) << c.entered;
  }
}

TEST_F(RecordsTest, TimestampsAreStoredAsUtcTextWithMicroseconds) {
  UnitOfWork uow(app_->pool());
  uow.begin_write();
  Bidder bidder;
  bidder.paddle_number = 7;
  bidder.name = "Ada";
  add(uow, bidder);
  uow.commit();
  // The stored text is a date, a space, the time and six fraction digits, with no zone suffix.
  EXPECT_TRUE(std::regex_match(find_bidder(uow, bidder.id)->created_at,
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})")));
}

TEST_F(RecordsTest, UncommittedWorkIsDiscardedButVisibleToItsOwnQueries) {
  {
    UnitOfWork uow(app_->pool());
    uow.begin_write();
    Lot lot{0, 42, "Quilt"};
    add(uow, lot);
    EXPECT_TRUE(find_lot_by_number(uow, 42));
  }
  UnitOfWork uow(app_->pool());
  EXPECT_FALSE(find_lot_by_number(uow, 42));
}

TEST_F(RecordsTest, DuplicatePaddleOrLotNumberIsAUniqueViolation) {
  UnitOfWork uow(app_->pool());
  uow.begin_write();
  // Two bidders share paddle 5 inside one write; the unique index makes the second add throw.
  Bidder first{0, 5, "A", std::nullopt, ""};
  add(uow, first);
  Bidder second{0, 5, "B", std::nullopt, ""};
  try {
    add(uow, second);
    FAIL() << "second paddle 5 was stored";
  } catch (const DbError& error) {
    EXPECT_TRUE(error.is_unique_violation());
  }
  // After the refused bidder, the same write still accepts a lot, and a repeated lot number is
  // refused as well.
  Lot lot{0, 9, "x"};
  add(uow, lot);
  Lot again{0, 9, "y"};
  EXPECT_THROW(add(uow, again), DbError);
}

TEST_F(RecordsTest, RecordedAtChangesOnlyWhenAValueChangesAsReadBack) {
  struct Case {
    const char* stored;
    const char* resent;
    bool changes;
  };
  // New amounts are compared with the amount as read back. "250" equals the stored 250.00, so
  // nothing changes. 2.675 reads back as 2.67, so resending 2.675 is a change. 12.35 reads back
  // unchanged, so resending it is not.
  const Case cases[] = {
      {"250.00", "250", false},   {"250.00", "250.000", false}, {"2.675", "2.675", true},
      {"12.345", "12.345", true}, {"12.35", "12.35", false},    {"10.00", "10.01", true},
  };
  for (const Case& c : cases) {
    Sale sale = stored_sale(c.stored);
    UnitOfWork uow(app_->pool());
    uow.begin_write();
    std::string before = sale.recorded_at;
    bool changed = update_sale(uow, sale, sale.bidder_id, Money::of(c.resent), sale.clerk_initials);
    uow.commit();
    EXPECT_EQ(changed, c.changes) << c.stored << " <- " << c.resent;
    // recorded_at, read after the commit, moves only when update_sale reported a change.
    EXPECT_EQ(find_sale_by_lot(uow, sale.lot_id)->recorded_at != before, c.changes) << c.stored;
  }
  // Initials: none stored and empty sent is a change; the same text is not.
  Sale sale = stored_sale("1.00");
  UnitOfWork uow(app_->pool());
  uow.begin_write();
  EXPECT_TRUE(update_sale(uow, sale, std::nullopt, Money::of("1.00"), std::string("")));
  EXPECT_FALSE(update_sale(uow, sale, std::nullopt, Money::of("1.00"), std::string("")));
  // Setting a bidder where there was none also counts as a change.
  EXPECT_TRUE(update_sale(uow, sale, std::int64_t{3}, Money::of("1.00"), std::string("")));
}

TEST_F(RecordsTest, HandMadeDatabaseWithTheStoredFormsReadsBack) {
  app_.reset();
  testing::TempDir other;
  {
    // The tables are made by hand in the stored forms: an integer amount, timestamps with
    // microseconds, and a non-ASCII currency symbol.
    Connection db(other.path() / "auction.db");
    db.exec(
        "CREATE TABLE bidders (id INTEGER NOT NULL, paddle_number INTEGER NOT NULL, name "
        "VARCHAR(150) "
        "NOT NULL, phone VARCHAR(50), created_at DATETIME, PRIMARY KEY (id));"
        "CREATE UNIQUE INDEX ix_bidders_paddle_number ON bidders (paddle_number);"
        "CREATE TABLE lots (id INTEGER NOT NULL, lot_number INTEGER NOT NULL, description "
        "VARCHAR(255) "
        "NOT NULL, PRIMARY KEY (id));"
        "CREATE UNIQUE INDEX ix_lots_lot_number ON lots (lot_number);"
        "CREATE TABLE sales (id INTEGER NOT NULL, lot_id INTEGER NOT NULL, bidder_id INTEGER, "
        "winning_bid_amount NUMERIC(12, 2) NOT NULL, recorded_at DATETIME, clerk_initials "
        "VARCHAR(10), "
        "PRIMARY KEY (id), FOREIGN KEY(lot_id) REFERENCES lots (id), FOREIGN KEY(bidder_id) "
        "REFERENCES "
        "bidders (id));"
        "CREATE TABLE settings (id INTEGER NOT NULL, organization_name VARCHAR(255), "
        "tax_rate_percent "
        "NUMERIC(5, 2), currency_symbol VARCHAR(5), PRIMARY KEY (id));"
        "INSERT INTO settings VALUES (1, 'Gala', 8.25, '€');"
        "INSERT INTO bidders VALUES (1, 101, 'Zoë', NULL, '2026-12-01 18:00:00.000000');"
        "INSERT INTO lots VALUES (1, 7, 'Quilt');"
        "INSERT INTO sales VALUES (1, 1, 1, 250, '2026-12-01 19:00:00.123456', 'AB');");
  }
  // Start-up finds every table and index already present and leaves the rows as they are.
  app_ = create_app(other.path(), "key");
  UnitOfWork uow(app_->pool());
  auto settings = get_settings(uow);
  EXPECT_EQ(settings->tax_rate_percent.to_string(), "8.25");
  EXPECT_EQ(settings->currency_symbol, "€");
  auto bidder = find_bidder_by_paddle(uow, 101);
  ASSERT_TRUE(bidder);
  EXPECT_EQ(bidder->name, "Zoë");
  // A NULL phone reads back as an empty optional.
  EXPECT_FALSE(bidder->phone);
  auto sale = find_sale_by_lot(uow, find_lot_by_number(uow, 7)->id);
  EXPECT_EQ(sale->winning_bid_amount.to_string(), "250.00");
  EXPECT_EQ(sale->recorded_at, "2026-12-01 19:00:00.123456");
}

TEST_F(RecordsTest, SearchTreatsPercentAndUnderscoreAsWildcardsAndMatchesPaddleText) {
  UnitOfWork uow(app_->pool());
  uow.begin_write();
  for (auto [paddle, name] :
       {std::pair{10, "Ann Smith"}, {101, "BOB JONES"}, {210, "Émile"}, {5, "a_b"}}) {
    Bidder bidder{0, paddle, name, std::nullopt, ""};
    add(uow, bidder);
  }
  auto paddles = [&](std::string_view q) {
    std::vector<std::int64_t> found;
    for (const auto& b : search_bidders(uow, q, SearchOrder::kByPaddle))
      found.push_back(b.paddle_number);
    return found;
  };
  // "10" matches the paddle number as text, so 101 and 210 match and 5 does not. The results come
  // in paddle order.
  EXPECT_EQ(paddles("10"), (std::vector<std::int64_t>{10, 101, 210}));
  EXPECT_EQ(paddles("smith"), (std::vector<std::int64_t>{10}));
  EXPECT_EQ(paddles("jones"), (std::vector<std::int64_t>{101}));
  // "%" acts as a wildcard and matches every bidder.
  EXPECT_EQ(paddles("%"), (std::vector<std::int64_t>{5, 10, 101, 210}));
  // "_" matches any one character, but here only the name "a_b" fits the pattern.
  EXPECT_EQ(paddles("a_b").size(), 1u);
  EXPECT_EQ(paddles("émile"), (std::vector<std::int64_t>{}));  // only ASCII folds case
  // The quotes and semicolons match no name and drop nothing; the search still reads the bidders
  // table.
  EXPECT_EQ(paddles("'; DROP TABLE bidders; --"), (std::vector<std::int64_t>{}));
  // An empty query with a limit of 2 returns two of the four bidders.
  EXPECT_EQ(search_bidders(uow, "", SearchOrder::kUnordered, 2).size(), 2u);
}

}  // namespace
}  // namespace gavel
