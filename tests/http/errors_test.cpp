// Failures that pages report show each layer's own safe message, never an
// SQLite text or an internal exception's words.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models/database.h"
#include "app/routes/http.h"
#include "app/services/service_error.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::TestServer;

TEST(Errors, DatabaseFailuresSayWhatHappenedAndKeepSqlitesTextAside) {
  struct Case {
    int code;
    const char* shown;
  };
  const Case cases[] = {
      {SQLITE_FULL, "the disk is full"},
      {SQLITE_IOERR_WRITE, "the database file could not be read or written"},
      {SQLITE_BUSY, "the database is busy with another program; try again in a moment"},
      {SQLITE_CORRUPT, "the database file is damaged"},
      {SQLITE_ERROR, "the database could not complete the request"},
  };
  for (const Case& c : cases) {
    const DbError error(c.code, "raw sqlite text");
    EXPECT_STREQ(error.what(), c.shown);
    EXPECT_EQ(error.detail(), "raw sqlite text");
    EXPECT_EQ(shown_text(error), c.shown);
  }
  EXPECT_EQ(shown_text(ServiceError("Cannot write x.csv: No space left on device.")),
            "Cannot write x.csv: No space left on device.");
  const std::string hidden = shown_text(std::out_of_range("map::at"));
  EXPECT_EQ(hidden.find("map::at"), std::string::npos) << hidden;
}

TEST(Errors, PagesShowTheSafeMessageOfTheLayerThatFailed) {
  TestServer server;
  // A database failure while a CSV file is gathered. (The reports page fails
  // too without its table, so the message is read on the settings page.)
  server.exec("DROP TABLE sales");
  EXPECT_EQ(server.get("/report/csv/bidder_totals").status, 302);
  EXPECT_EQ(testing::shown_flashes(server.get("/settings").body),
            std::vector<std::string>{"danger: An error occurred while generating the CSV: "
                                     "the database could not complete the request"});

  // A file-system failure while an invoice is written.
  server.exec("INSERT INTO bidders (paddle_number, name, created_at) VALUES (101, 'Ann', '')");
  const fs::path invoices = server.data_dir() / "exports" / "invoices";
  fs::remove_all(invoices);
  std::ofstream(invoices) << "not a folder";
  Reply invoice = server.get("/invoice/pdf/1");
  EXPECT_NE(invoice.body.find("Cannot create the folder " + invoices.string() + ": "),
            std::string::npos)
      << invoice.body;
  EXPECT_EQ(invoice.body.find("filesystem error"), std::string::npos) << invoice.body;
}

}  // namespace
}  // namespace gavel
