// Closing the night through HTTP: the package's every member checked (the
// backup whole, each CSV file the same bytes as its download, the invoices
// readable, README.txt naming them all), closing twice, payments after it, and
// failures that leave no package behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/services/close_package.h"
#include "app/services/report_csv.h"
#include "app/services/zip_archive.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::TestServer;

class CloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.exec(
        "UPDATE settings SET organization_name = 'Harbour School';"
        "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES"
        "  (1, 101, 'Ann Lee', '2024-05-01 19:00:00.000000'),"
        "  (2, 102, 'Μαρία Παπαδοπούλου', '2024-05-01 19:00:00.000000'),"
        "  (3, 103, 'Cy Nobid', '2024-05-01 19:00:00.000000');"
        "INSERT INTO lots (id, lot_number, description) VALUES (1, 1, 'Quilt'), (2, 2, 'Cake'),"
        "  (3, 3, 'Boat');"
        "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
        "  (1, 1, 250, '2024-05-01 20:00:00.000000'), (2, 2, 1000, '2024-05-01 20:01:00.000000');"
        "INSERT INTO donations (bidder_id, amount, recorded_at) VALUES"
        "  (2, 500, '2024-05-01 21:00:00.000000');");
    ASSERT_EQ(pay(1, "100").status, 302);
    server_.get("/");  // takes the message
  }

  Reply pay(int bidder_id, const std::string& amount) {
    return server_.post("/checkout/" + std::to_string(bidder_id) + "/payments",
                        {{"amount", amount}, {"method", "cash"}});
  }

  // POST /close, checked to answer a zip attachment.
  Reply close_night() {
    Reply reply = server_.post("/close", {});
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    EXPECT_EQ(reply.header("Content-Type"), "application/zip");
    return reply;
  }

  // The package's name, from the answer's Content-Disposition.
  static std::string attachment_name(const Reply& reply) {
    std::smatch found;
    const std::string header = reply.header("Content-Disposition");
    return std::regex_match(header, found, std::regex("attachment; filename=\"([^\"]+)\""))
               ? found[1].str()
               : "(none: " + header + ")";
  }

  std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path exports() const { return server_.data_dir() / "exports"; }

  // A member written out as a file, for the programs that read it.
  fs::path written(const UnzippedFile& file) {
    const fs::path path = scratch_.path() / file.name;
    std::ofstream(path, std::ios::binary) << file.bytes;
    return path;
  }

  TestServer server_;
  testing::TempDir scratch_;
};

TEST_F(CloseTest, ThePackageHoldsEveryFileAndEachChecksOut) {
  const Reply reply = close_night();
  const std::string name = attachment_name(reply);
  std::smatch stamp;
  ASSERT_TRUE(std::regex_match(name, stamp, std::regex(R"(gavel_close_(\d{8}_\d{4})\.zip)")))
      << name;
  // Kept in the exports folder, whole, and nothing else left there.
  std::ifstream kept(exports() / name, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), reply.body);
  for (const std::string& file : files_in(exports())) {
    EXPECT_TRUE(file == name || file == "reports" || file == "invoices") << file;
  }

  const std::vector<UnzippedFile> files = read_zip_archive(reply.body);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.front().name, "README.txt");
  const std::string& readme = files.front().bytes;
  EXPECT_NE(readme.find("Harbour School"), std::string::npos);

  // The PDFs of the package, by the name before their stamp, and texts each
  // shows in this order. All invoices: Ann's and Maria's, in paddle order (Cy
  // won and gave nothing).
  const std::map<std::string, std::vector<std::string>> pdf_texts = {
      {"invoices_all", {"Ann Lee", "Quilt", "Μαρία Παπαδοπούλου", "Cake"}},
      {"reconciliation", {"Harbour School", "Cash", "100.00"}},
      {"letters", {"Ann Lee", "Quilt", "Μαρία Παπαδοπούλου", "Cake"}},
  };
  std::set<std::string> reports_seen;
  std::set<std::string> pdfs_seen;
  int backups = 0;
  for (const UnzippedFile& file : files) {
    SCOPED_TRACE(file.name);
    // README.txt names every member, each on a line of its own.
    EXPECT_NE(readme.find("\r\n" + file.name + "\r\n"), std::string::npos);
    std::smatch report;
    if (file.name == "README.txt") {
      continue;
    } else if (std::regex_match(file.name, std::regex(R"(backup_[-_0-9]+\.db)"))) {
      ++backups;
      EXPECT_TRUE(fs::exists(server_.data_dir() / "backups" / file.name));
      const fs::path db = written(file);
      EXPECT_EQ(testing::run_program({"sqlite3", db.string(), "PRAGMA integrity_check;"}), "ok\n");
      EXPECT_EQ(testing::run_program({"sqlite3", db.string(),
                                      "SELECT count(*) FROM bidders; SELECT sum(amount) "
                                      "FROM payments;"}),
                "3\n100\n");
    } else if (std::regex_match(file.name, report, std::regex(R"(([a-z_]+)_\d{8}_\d{6}\.csv)"))) {
      // The same bytes as the reports page's download, whose name differs
      // at most by its time.
      reports_seen.insert(report[1].str());
      const Reply download = server_.get("/report/csv/" + report[1].str());
      EXPECT_EQ(download.body, file.bytes);
      EXPECT_TRUE(std::regex_match(attachment_name(download),
                                   std::regex(report[1].str() + R"(_\d{8}_\d{6}\.csv)")));
    } else if (std::regex_match(file.name, report, std::regex(R"(([a-z_]+)_(\d{8}_\d{4})\.pdf)")) &&
               report[2] == stamp[1] && pdf_texts.count(report[1].str()) > 0) {
      // Readable, with the texts it must show in that order.
      pdfs_seen.insert(report[1].str());
      const std::string text = testing::run_program({"pdftotext", written(file).string(), "-"});
      std::size_t at = 0;
      for (const std::string& expected : pdf_texts.at(report[1].str())) {
        at = text.find(expected, at);
        EXPECT_NE(at, std::string::npos) << expected;
      }
      if (report[1] == "invoices_all") {
        EXPECT_EQ(text.find("Cy Nobid"), std::string::npos);
      }
    } else {
      ADD_FAILURE() << "a member nobody expects";
    }
  }
  EXPECT_EQ(backups, 1);
  EXPECT_EQ(pdfs_seen.size(), pdf_texts.size());
  std::set<std::string> every_report;
  for (const ReportKind& kind : kEveryReport) every_report.insert(std::string(kind.name));
  EXPECT_EQ(reports_seen, every_report);
  // The backup is in the night's log, as one taken by hand is.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM activity WHERE action = 'Backup taken'"), 1);
}

TEST_F(CloseTest, ClosingLocksNothingAndClosingAgainMakesANewPackage) {
  const std::string first = attachment_name(close_night());
  // A late payment is taken as before.
  const Reply late = pay(2, "1500");
  ASSERT_EQ(late.status, 302);
  EXPECT_EQ(testing::shown_flashes(server_.follow(late).body),
            std::vector<std::string>{"success: Payment of $1,500.00 recorded for paddle 102."});

  const Reply again = close_night();
  const std::string second = attachment_name(again);
  EXPECT_NE(second, first);
  // Both kept; within the same minute the second is told apart by "_2".
  EXPECT_TRUE(fs::exists(exports() / first));
  EXPECT_TRUE(fs::exists(exports() / second));
  if (second.substr(0, 25) == first.substr(0, 25)) {
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + "_2.zip");
  }
  // The new package's balances hold the late payment.
  for (const UnzippedFile& file : read_zip_archive(again.body)) {
    if (file.name.starts_with("balances_")) {
      EXPECT_NE(file.bytes.find("102,Μαρία Παπαδοπούλου,1500.00,1500.00,0.00,"), std::string::npos)
          << file.bytes;
    }
  }
}

// A folder that cannot be written: a clear message on the dashboard, and no
// package (nor a temporary one) anywhere.
TEST_F(CloseTest, AFailureIsAMessageAndLeavesNoPackage) {
  const struct {
    const char* blocked;  // made a plain file, under exports/
    const char* message;
  } cases[] = {
      {"reports", "Closing the night failed, no package was written: "},
      {"", "Closing the night failed, no package was written: Cannot create the folder "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    fs::remove_all(exports());
    if (*c.blocked == '\0') {
      std::ofstream(exports()) << "in the way";
    } else {
      fs::create_directories(exports());
      std::ofstream(exports() / c.blocked) << "in the way";
    }
    const Reply reply = server_.post("/close", {});
    ASSERT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), "/");
    const std::vector<std::string> shown = testing::shown_flashes(server_.follow(reply).body);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].starts_with(std::string("danger: ") + c.message)) << shown[0];
    if (fs::is_directory(exports())) {
      for (const std::string& file : files_in(exports())) {
        EXPECT_EQ(file.find("gavel_close_"), std::string::npos) << file;
      }
    }
  }
}

TEST_F(CloseTest, OnlyTheHeadDeskClosesAndOnlyByPost) {
  EXPECT_EQ(server_.get("/close").status, 405);
  // Another site's form cannot close the night.
  const Reply forged = server_.post("/close", {}, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(forged.status, 403);
  EXPECT_FALSE(fs::exists(exports()) && std::any_of(fs::directory_iterator(exports()), {},
                                                    [](const fs::directory_entry& entry) {
                                                      return entry.path().extension() == ".zip";
                                                    }));
}

// At start, the partial package a killed close left is removed; packages and
// anything else are left alone.
TEST(CloseLeftovers, OnlyPartialPackagesAreRemoved) {
  testing::TempDir data;
  fs::create_directories(data.path() / "exports" / "gavel_close_20241102_2301.zip.tmp-9-0");
  const struct {
    const char* name;
    bool removed;
  } files[] = {
      {"gavel_close_20241102_2301.zip.tmp-4242-0", true},
      {"gavel_close_20241102_2301_2.zip.tmp-4242-1", true},
      {"gavel_close_20241102_2301.zip", false},
      {"gavel_close_20241102_2301_2.zip", false},
      {"gavel_close_20241102_2301.zip.tmp-x-0", false},
      {"gavel_close_2024_2301.zip.tmp-1-0", false},
      {"notes.zip.tmp-1-0", false},
  };
  for (const auto& file : files) std::ofstream(data.path() / "exports" / file.name) << "x";
  EXPECT_EQ(remove_close_leftovers(data.path()), 2u);
  for (const auto& file : files) {
    EXPECT_EQ(fs::exists(data.path() / "exports" / file.name), !file.removed) << file.name;
  }
  // A folder of such a name is not a leftover of ours.
  EXPECT_TRUE(fs::is_directory(data.path() / "exports" / "gavel_close_20241102_2301.zip.tmp-9-0"));
  EXPECT_EQ(remove_close_leftovers(data.path() / "missing"), 0u);
}

}  // namespace
}  // namespace gavel
