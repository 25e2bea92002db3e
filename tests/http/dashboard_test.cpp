// The dashboard and the backup action, through the real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::TestServer;

// The text inside the element with this id ("(missing)" when there is none).
std::string element_text(const std::string& page, const std::string& id) {
  return testing::element_text(page, "id=\"" + id + "\"");
}

std::vector<std::string> backup_files(const fs::path& data_dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_dir / "backups")) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(Dashboard, ShowsWhereTheDataLivesAndWhatToDoNext) {
  TestServer server;
  Reply page = server.get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(element_text(page.body, "db-path"), (server.data_dir() / "auction.db").string());
  EXPECT_EQ(element_text(page.body, "last-backup"), "Never");
  EXPECT_EQ(element_text(page.body, "bidder-count"), "0");
  EXPECT_EQ(element_text(page.body, "lots-recorded"), "0");
  EXPECT_EQ(element_text(page.body, "lots-sold"), "0");
  EXPECT_EQ(element_text(page.body, "total-raised"), "$0.00");
  for (const char* link : {"/bidders", "/clerking", "/invoices", "/reports", "/settings"}) {
    EXPECT_NE(page.body.find(std::string("href=\"") + link + "\""), std::string::npos) << link;
  }
  EXPECT_TRUE(std::regex_search(page.body, std::regex(R"(<form method="post" action="/backup">)")));
}

TEST(Dashboard, CountsBiddersLotsAndSalesLikeTheReports) {
  TestServer server;
  server.exec(
      "UPDATE settings SET organization_name = '<b>Hall & Co</b>';"
      "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES"
      "  (1, 101, 'Ann', '2024-05-01 19:00:00.000000'), (2, 102, 'Bo', '2024-05-01 19:00:00.000000');"
      "INSERT INTO lots (id, lot_number, description) VALUES"
      "  (1, 1, 'Quilt'), (2, 2, 'Cake'), (3, 3, 'Boat trip'), (4, 4, 'Print'), (5, 5, 'Not yet sold');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
      "  (1, 1, 1000.5, '2024-05-01 19:00:00.000000'),"     // sold
      "  (2, NULL, 0, '2024-05-01 19:00:00.000000'),"       // no buyer
      "  (3, 2, 0, '2024-05-01 19:00:00.000000'),"          // a bidder at 0: not sold
      "  (4, 2, 250, '2024-05-01 19:00:00.000000');");      // sold
  Reply page = server.get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(element_text(page.body, "bidder-count"), "2");
  EXPECT_EQ(element_text(page.body, "lots-recorded"), "5");
  EXPECT_EQ(element_text(page.body, "lots-sold"), "2");
  EXPECT_EQ(element_text(page.body, "total-raised"), "$1,250.50");
  EXPECT_NE(page.body.find("&lt;b&gt;Hall &amp; Co&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>Hall"), std::string::npos) << "the organisation's name is escaped";
}

TEST(Dashboard, BackupReportsTheFileAndTheLabelShowsIt) {
  TestServer server;
  Reply answer = server.post("/backup", {});
  ASSERT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("Location"), "/");

  std::vector<std::string> files = backup_files(server.data_dir());
  ASSERT_EQ(files.size(), 1u);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(files[0], parts,
                               std::regex(R"(backup_(\d{4})-(\d\d)-(\d\d)_(\d\d)-(\d\d)-(\d\d)\.db)")))
      << files[0];

  Reply page = server.follow(answer);
  EXPECT_EQ(testing::shown_flashes(page.body),
            std::vector<std::string>{"success: Database successfully backed up to " + files[0]});
  EXPECT_EQ(element_text(page.body, "last-backup"), parts[1].str() + ":" + parts[2].str() + ":" +
                                                        parts[3].str() + " at " + parts[4].str() + ":" +
                                                        parts[5].str() + ":" + parts[6].str());
  EXPECT_TRUE(testing::shown_flashes(server.get("/").body).empty()) << "the message is shown once";
}

TEST(Dashboard, AFailedBackupIsAMessageNotAnErrorPage) {
  TestServer server;
  // The database file goes missing (the open connections keep their file).
  fs::path db = server.data_dir() / "auction.db";
  fs::path away = server.data_dir() / "auction.db.away";
  fs::rename(db, away);
  Reply answer = server.post("/backup", {});
  fs::rename(away, db);
  ASSERT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("Location"), "/");
  EXPECT_TRUE(backup_files(server.data_dir()).empty());
  Reply page = server.follow(answer);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(testing::shown_flashes(page.body),
            std::vector<std::string>{"danger: Backup failed: Database file not found."});
  EXPECT_EQ(element_text(page.body, "last-backup"), "Never");
}

TEST(Dashboard, ARemovedBackupsFolderShowsNeverAndIsMadeAgain) {
  TestServer server;
  fs::remove_all(server.data_dir() / "backups");
  EXPECT_EQ(element_text(server.get("/").body, "last-backup"), "Never");
  Reply page = server.post_and_follow("/backup", {});
  ASSERT_EQ(testing::shown_flashes(page.body).size(), 1u);
  EXPECT_EQ(testing::shown_flashes(page.body)[0].rfind("success: ", 0), 0u) << testing::shown_flashes(page.body)[0];
  EXPECT_EQ(backup_files(server.data_dir()).size(), 1u);
  EXPECT_NE(element_text(page.body, "last-backup"), "Never");
}

}  // namespace
}  // namespace gavel
