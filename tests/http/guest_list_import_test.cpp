// Importing the guest list from a CSV file: the preview of rows added and
// refused, the confirmation that registers all of them or none, the files
// refused outright, and a confirmation racing a registration at the desk.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <iterator>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::Reply;
using testing::TestServer;

constexpr const char* kBoundary = testing::kMultipartBoundary;

class GuestListImportTest : public ::testing::Test {
 protected:
  Reply upload(const std::string& content, const std::string& file_name = "guests.csv") {
    return server_.request("POST", "/bidders/import", testing::multipart_file(file_name, content),
                           testing::multipart_content_type());
  }

  // Uploads a file that is expected to reach the preview; answers its address.
  std::string preview_url(const std::string& content) {
    Reply reply = upload(content);
    EXPECT_EQ(reply.status, 302);
    std::string location = reply.header("Location");
    EXPECT_TRUE(std::regex_match(location, std::regex(R"(/bidders/import/\d+)"))) << location;
    return location;
  }

  // Confirms as the preview page would; answers the flashes shown after it.
  std::vector<std::string> confirm(const std::string& url, std::string* location = nullptr) {
    std::string rows = testing::accepted_rows(server_.get(url).body);
    Reply reply = server_.post(url, {{"accepted_rows", rows}});
    EXPECT_EQ(reply.status, 302);
    if (location) *location = reply.header("Location");
    return testing::shown_flashes(server_.follow(reply).body);
  }

  // Refused uploads go back to the bidders page with one message.
  std::vector<std::string> refused_upload(const std::string& content,
                                          const std::string& file_name = "guests.csv") {
    Reply reply = upload(content, file_name);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), "/bidders");
    return testing::shown_flashes(server_.follow(reply).body);
  }

  void add_bidder(long long paddle, const std::string& name) {
    server_.exec("INSERT INTO bidders (paddle_number, name, phone, created_at) VALUES (" +
                 std::to_string(paddle) + ", '" + name + "', NULL, '2024-05-01 18:00:00.000000')");
  }

  std::string registry() {
    return server_.query_text(
        "SELECT group_concat(paddle_number || '|' || name || '|' || coalesce(phone, '<null>'), "
        "'\n') "
        "FROM (SELECT * FROM bidders ORDER BY paddle_number)");
  }
  long long bidder_count() { return server_.query_int("SELECT count(*) FROM bidders"); }

  TestServer server_;
};

TEST_F(GuestListImportTest, PreviewListsRowsToAddAndRowsRefusedWithTheirReasons) {
  add_bidder(5, "Already Here");
  const std::string url = preview_url(
      "paddle_number,name,phone\n"
      "1,Νίκος Παπαδόπουλος,555-0101\n"  // row 2: added
      "abc,Bad Paddle,\n"                // row 3
      "0,Zero,\n"                        // row 4
      "7,,\n"                            // row 5
      ",No Paddle,\n"                    // row 6
      "5,Taken,\n"                       // row 7
      "9,Twin One,\n"                    // row 8
      "0009,Twin Two,\n"                 // row 9
      "2,\"Nguyễn, Thị Minh\",\n"        // row 10: added
      "3,Анна Иванова\n");               // row 11: added, no phone field at all
  Reply page = server_.get(url);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(testing::preview_rows(page.body, "accepted-table"),
            (std::vector<std::string>{"2", "10", "11"}));
  EXPECT_EQ(testing::preview_rows(page.body, "refused-table"),
            (std::vector<std::string>{"3", "4", "5", "6", "7", "8", "9"}));
  for (const char* reason :
       {"Paddle number must be a positive integer.", "No name.", "No paddle number.",
        "Paddle number 5 is already taken.", "Paddle number 9 is on 2 rows of the file."}) {
    EXPECT_NE(page.body.find(reason), std::string::npos) << reason;
  }
  EXPECT_NE(page.body.find("Register 3 guests"), std::string::npos);
  // One bit a record (rows 2, 10 and 11 are records 0, 8 and 9), four to a digit.
  EXPECT_EQ(testing::accepted_rows(page.body), "80c");
  // Nothing is registered before the confirmation.
  EXPECT_EQ(bidder_count(), 1);

  EXPECT_EQ(confirm(url),
            std::vector<std::string>{
                "success: Imported 3 guests from \u201Cguests.csv\u201D. 7 rows left out."});
  // Stored as the registration form stores them: names as written, an empty phone empty.
  EXPECT_EQ(
      registry(),
      "1|Νίκος Παπαδόπουλος|555-0101\n2|Nguyễn, Thị Minh|\n3|Анна Иванова|\n5|Already Here|<null>");
  EXPECT_NE(server_.query_text("SELECT min(created_at) FROM bidders WHERE paddle_number = 1"), "");
  // The kept file is gone: a second confirmation imports nothing more.
  EXPECT_EQ(server_.get(url).status, 404);
  EXPECT_EQ(
      testing::shown_flashes(server_.follow(server_.post(url, {{"accepted_rows", "80c"}})).body),
      std::vector<std::string>{
          "warning: This import was already confirmed, replaced by a later file or has expired "
          "(a file waits an hour for its confirmation): nothing more was imported."});
  EXPECT_EQ(bidder_count(), 4);
}

TEST_F(GuestListImportTest, ReadsTheFilesSpreadsheetsWrite) {
  struct Case {
    const char* label;
    std::string content;
    std::string registry;
  };
  const std::vector<Case> cases = {
      {"byte-order mark and CRLF", "\xEF\xBB\xBFpaddle_number,name,phone\r\n1,Ann,555\r\n",
       "1|Ann|555"},
      {"semicolons, loosely named columns", "Name;Paddle Number;PHONE\r\nLee, Ann;1;\r\n",
       "1|Lee, Ann|"},
      {"quoted commas, doubled quotes, line break",
       "paddle_number,name\n1,\"Okafor, Margaret \"\"Maggie\"\"\"\n2,\"Two\nLines\"\n",
       "1|Okafor, Margaret \"Maggie\"|\n2|Two\nLines|"},
      {"spaces kept, paddles read as the form reads them",
       "paddle_number,name\n 007 , Ann \n1_000,Bob\n", "7| Ann |\n1000|Bob|"},
      // Only the CSV reports guard such text against spreadsheets.
      {"names that begin like a formula kept as typed",
       "paddle_number,name\n1,\"=HYPERLINK(\"\"http://evil.example\"\",\"\"x\"\")\"\n2,-Ann\n",
       "1|=HYPERLINK(\"http://evil.example\",\"x\")|\n2|-Ann|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.exec("DELETE FROM bidders");
    std::string url = preview_url(c.content);
    ASSERT_EQ(confirm(url).size(), 1u);
    EXPECT_EQ(registry(), c.registry);
  }
}

TEST_F(GuestListImportTest, FilesThatCannotBeImportedAreRefusedWithAMessage) {
  struct Case {
    const char* label;
    std::string content;
    std::string file_name;
    std::string message;
  };
  const std::string not_csv =
      "danger: Could not import \u201Cguests.xlsx\u201D. The file is not a CSV text file in UTF-8. "
      "In the "
      "spreadsheet, save it as \u201CCSV UTF-8\u201D (comma or semicolon separated) and choose "
      "that file.";
  const std::vector<Case> cases = {
      {"a spreadsheet's own file",
       std::string("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00", 14), "guests.xlsx", not_csv},
      {"Latin-1 text", "paddle_number,name\n1,Jos\xE9\n", "guests.xlsx", not_csv},
      {"larger than 1 MiB", "paddle_number,name\n1," + std::string(1 << 20, 'a') + "\n",
       "guests.csv",
       "danger: Could not import \u201Cguests.csv\u201D. The file is larger than 1 MiB. Split it "
       "into smaller "
       "files and import each."},
      {"a quote left open", "paddle_number,name\n1,\"Ann\n", "guests.csv",
       "danger: Could not import \u201Cguests.csv\u201D. The file is not well-formed CSV: a "
       "quotation mark near "
       "row 2 is not closed, or stands inside a field that does not start with one."},
      {"no paddle or name column (a first name alone is no name)", "number,first name\n1,Ann\n",
       "guests.csv",
       "danger: Could not import \u201Cguests.csv\u201D: its first row names no paddle_number and "
       "name column. The first row must name the columns: paddle_number (or Paddle), name (or "
       "Full name, or First name and Last name) and phone (optional)."},
      {"header only", "paddle_number,name\n", "guests.csv",
       "warning: Nothing to import: \u201Cguests.csv\u201D has no rows below its header."},
      {"empty file", "", "guests.csv",
       "danger: Could not import \u201Cguests.csv\u201D. The file is empty: it has no header row "
       "naming the columns."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(refused_upload(c.content, c.file_name), std::vector<std::string>{c.message});
  }
  EXPECT_EQ(bidder_count(), 0);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM csv_uploads"), 0);

  // No file chosen: a browser sends an empty part without a file name.
  const std::string empty_part =
      std::string("--") + kBoundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\r\n--" +
      kBoundary + "--\r\n";
  Reply none =
      server_.request("POST", "/bidders/import", empty_part, testing::multipart_content_type());
  EXPECT_EQ(testing::shown_flashes(server_.follow(none).body),
            std::vector<std::string>{"danger: Choose a CSV file to import."});
  // A body far beyond the limit is dropped unread, and the page says why.
  EXPECT_EQ(refused_upload("paddle_number,name\n" + std::string(3 << 20, 'a')),
            std::vector<std::string>{"danger: Could not import the chosen file. The file is "
                                     "larger than 1 MiB. Split it into smaller files and import "
                                     "each."});
  EXPECT_EQ(server_.get("/bidders/import/999").status, 404);
}

// A file of thousands of rows: the preview shows the first rows to add and
// the first rows of each reason for refusing, says how many more there are,
// and the confirmation registers every row. A row the desk takes after the
// preview is named even when the preview did not show its group's row.
TEST_F(GuestListImportTest, ALargeFileShowsItsFirstRowsAndImportsThemAll) {
  for (int paddle = 1; paddle <= 60; ++paddle) add_bidder(paddle, "Early");
  std::string content = "paddle_number,name\n";
  for (int paddle = 1; paddle <= 60; ++paddle) {  // rows 2-61: taken
    content += std::to_string(paddle) + ",Again\n";
  }
  for (int i = 0; i < 120; ++i) content += "x\n";      // rows 62-181: no name
  for (int paddle = 1001; paddle <= 2200; ++paddle) {  // rows 182-1381: added
    content += std::to_string(paddle) + ",Guest " + std::to_string(paddle) + "\n";
  }
  const std::string url = preview_url(content);
  Reply page = server_.get(url);
  ASSERT_EQ(page.status, 200);
  const std::vector<std::string> accepted = testing::preview_rows(page.body, "accepted-table");
  ASSERT_EQ(accepted.size(), 1000u);
  EXPECT_EQ(accepted.front(), "182");
  EXPECT_EQ(accepted.back(), "1181");
  const std::vector<std::string> refused = testing::preview_rows(page.body, "refused-table");
  ASSERT_EQ(refused.size(), 100u);
  EXPECT_EQ(refused[0], "2");
  EXPECT_EQ(refused[49], "51");
  EXPECT_EQ(refused[50], "62");
  EXPECT_EQ(refused[99], "111");
  for (const char* text :
       {"From \u201Cguests.csv\u201D: 1,200 guests to add, 180 rows refused.",
        "Register 1,200 guests",
        "The first 1,000 are shown; the other 200 guests are added too when you confirm.",
        "Paddle number already taken: 60 rows",
        "The first 50 are shown; 10 more rows are refused for this reason.", "No name: 120 rows",
        "The first 50 are shown; 70 more rows are refused for this reason."}) {
    EXPECT_NE(page.body.find(text), std::string::npos) << text;
  }

  const std::string rows = testing::accepted_rows(page.body);
  add_bidder(2000, "Walk-in");  // row 1181
  Reply stopped = server_.post(url, {{"accepted_rows", rows}});
  EXPECT_EQ(testing::shown_flashes(server_.follow(stopped).body),
            std::vector<std::string>{"danger: Nothing was imported from \u201Cguests.csv\u201D. "
                                     "Since the preview, rows the preview accepted are now "
                                     "refused. Row 1181: Paddle number 2000 is already taken. "
                                     "Check the preview below, then confirm again."});
  EXPECT_EQ(bidder_count(), 61);
  EXPECT_EQ(confirm(url), std::vector<std::string>{"success: Imported 1,199 guests from "
                                                   "\u201Cguests.csv\u201D. 181 rows left out."});
  EXPECT_EQ(bidder_count(), 1260);
}

// Every accepted row is registered in one transaction: a failure on the last
// row leaves the registry as it was.
TEST_F(GuestListImportTest, AFailureRegistersNoRowAtAll) {
  std::string content = "paddle_number,name\n";
  for (int paddle = 1; paddle <= 40; ++paddle)
    content += std::to_string(paddle) + ",Guest " + std::to_string(paddle) + "\n";
  const std::string url = preview_url(content);
  const std::string rows = testing::accepted_rows(server_.get(url).body);
  EXPECT_EQ(rows, "ffffffffff");
  server_.exec(
      "CREATE TRIGGER fail_at_40 BEFORE INSERT ON bidders WHEN NEW.paddle_number = 40 "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  EXPECT_EQ(server_.post(url, {{"accepted_rows", rows}}).status, 500);
  EXPECT_EQ(bidder_count(), 0);
  server_.exec("DROP TRIGGER fail_at_40");
  EXPECT_EQ(confirm(url),
            std::vector<std::string>{"success: Imported 40 guests from \u201Cguests.csv\u201D."});
  EXPECT_EQ(bidder_count(), 40);
}

// The desk registers a paddle the previewed file also holds: the confirmation
// then imports nothing and says which row changed; confirming the new preview
// imports the rest.
TEST_F(GuestListImportTest, PaddleRegisteredAfterThePreviewStopsTheWholeImport) {
  const std::string url = preview_url("paddle_number,name\n1,Ann\n2,Bob\n3,Cy\n");
  const std::string rows = testing::accepted_rows(server_.get(url).body);
  server_.post_and_follow("/bidders", {{"paddle_number", "2"}, {"name", "Walk-in"}, {"phone", ""}});

  Reply reply = server_.post(url, {{"accepted_rows", rows}});
  EXPECT_EQ(reply.header("Location"), url);
  Reply page = server_.follow(reply);
  EXPECT_EQ(testing::shown_flashes(page.body),
            std::vector<std::string>{"danger: Nothing was imported from \u201Cguests.csv\u201D. "
                                     "Since the preview, rows the preview "
                                     "accepted are now refused. Row 3: Paddle number 2 is already "
                                     "taken. Check the preview below, then "
                                     "confirm again."});
  EXPECT_EQ(registry(), "2|Walk-in|");
  EXPECT_EQ(testing::preview_rows(page.body, "refused-table"), std::vector<std::string>{"3"});

  EXPECT_EQ(confirm(url),
            std::vector<std::string>{
                "success: Imported 2 guests from \u201Cguests.csv\u201D. 1 row left out."});
  EXPECT_EQ(registry(), "1|Ann|\n2|Walk-in|\n3|Cy|");
}

// A confirmation and a registration of the same paddle at the same moment:
// one bidder holds the paddle, and the loser is told so.
TEST_F(GuestListImportTest, ConfirmationRacingARegistrationKeepsOneBidder) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    server_.exec("DELETE FROM bidders");
    const std::string url = preview_url("paddle_number,name\n77,Imported Guest\n78,Other Guest\n");
    const std::string rows = testing::accepted_rows(server_.get(url).body);

    std::latch start(2);
    std::string import_cookie;
    std::string desk_cookie;
    auto post = [&](const std::string& target, const std::string& body, std::string& cookie) {
      httplib::Client client("127.0.0.1", server_.port());
      client.set_read_timeout(30);
      start.arrive_and_wait();
      auto result = client.Post(target, body, "application/x-www-form-urlencoded");
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, 302);
      std::string header = result->get_header_value("Set-Cookie");
      cookie = header.substr(8, header.find(';') - 8);
    };
    std::thread importer(post, url, testing::form_encode({{"accepted_rows", rows}}),
                         std::ref(import_cookie));
    std::thread desk(
        post, "/bidders",
        testing::form_encode({{"paddle_number", "77"}, {"name", "Desk Guest"}, {"phone", ""}}),
        std::ref(desk_cookie));
    importer.join();
    desk.join();

    server_.set_cookie(import_cookie);
    std::vector<std::string> import_said = testing::shown_flashes(server_.get("/bidders").body);
    server_.set_cookie(desk_cookie);
    std::vector<std::string> desk_said = testing::shown_flashes(server_.get("/bidders").body);
    ASSERT_EQ(import_said.size(), 1u);
    ASSERT_EQ(desk_said.size(), 1u);
    EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders WHERE paddle_number = 77"), 1);
    if (registry() == "77|Desk Guest|") {
      EXPECT_EQ(desk_said[0], "success: Bidder Desk Guest (Paddle #77) registered successfully!");
      EXPECT_EQ(import_said[0].rfind("danger: Nothing was imported", 0), 0u) << import_said[0];
    } else {
      EXPECT_EQ(registry(), "77|Imported Guest|\n78|Other Guest|");
      EXPECT_EQ(import_said[0], "success: Imported 2 guests from \u201Cguests.csv\u201D.");
      EXPECT_EQ(desk_said[0], "danger: Paddle number 77 is already taken.");
    }
    server_.clear_cookies();
  }
}

// The headings people give a guest list's columns are understood, a first and
// a last name are joined, and the preview names the columns left out.
TEST_F(GuestListImportTest, ReadsTheHeadingsPeopleUseAndNamesTheColumnsLeftOut) {
  struct Case {
    const char* label;
    std::string content;
    std::string not_imported;  // the preview's line; "(missing)" when every column is read
    std::string registry;
  };
  const std::vector<Case> cases = {
      {"Paddle, First name + Last name, Title, Email",
       "Title,First name,Last name,Paddle,Email\nDr,Ann,Lee,7,ann@example.org\n"
       "Mr,Bob,,8,\n,,Stone,9,\n",
       "Not imported: Title, Email.", "7|Ann Lee|\n8|Bob|\n9|Stone|"},
      {"Paddle #, Full name, Mobile", "Paddle #;Full name;Mobile\n10;Γιώργος Παπαδάκης;555\n",
       "(missing)", "10|Γιώργος Παπαδάκης|555"},
      {"a name column wins over first and last names",
       "Paddle No.,Name,First name,Last name\n11,Dee Ray,Dee,Ray\n",
       "Not imported: First name, Last name.", "11|Dee Ray|"},
      {"Surname and Given name, in any order", "Surname,Given name,paddle_number\nRay,Eve,12\n",
       "(missing)", "12|Eve Ray|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.exec("DELETE FROM bidders");
    const std::string url = preview_url(c.content);
    EXPECT_EQ(testing::element_text(server_.get(url).body, "id=\"not-imported\""), c.not_imported);
    ASSERT_EQ(confirm(url).size(), 1u);
    EXPECT_EQ(registry(), c.registry);
  }
}

// What waits for the confirmation is only what the import reads, under the
// rows' own numbers; the kept file goes at the confirmation, at the next
// upload of the same kind or after an hour, and its text is overwritten in
// the database file.
TEST_F(GuestListImportTest, TheKeptFileHoldsOnlyWhatIsImportedAndDoesNotOutstayItsImport) {
  const std::string first = preview_url(
      ",,\n"                                        // row 1: blank
      "Paddle,Name,Email\n"                         // row 2
      "1,Ann,ann@example.org\n"                     // row 3
      ",,\n"                                        // row 4: blank
      "abc,\"Zebedee\nRefused\",zeb@example.org\n"  // row 5 (two lines, one row)
      "2,Bob,bob@example.org\n");                   // row 6
  Reply page = server_.get(first);
  EXPECT_EQ(testing::preview_rows(page.body, "accepted-table"),
            (std::vector<std::string>{"3", "6"}));
  EXPECT_EQ(testing::preview_rows(page.body, "refused-table"), std::vector<std::string>{"5"});
  EXPECT_EQ(testing::element_text(page.body, "id=\"not-imported\""), "Not imported: Email.");
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM csv_uploads"), 1);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM csv_uploads WHERE content LIKE '%example%'"), 0)
      << server_.query_text("SELECT content FROM csv_uploads");

  // The next guest list replaces it; a catalogue waiting beside it stays.
  Reply catalogue = server_.request(
      "POST", "/lots/import", testing::multipart_file("lots.csv", "Lot,Description\n1,Vase\n"),
      testing::multipart_content_type());
  ASSERT_EQ(catalogue.status, 302);
  const std::string second = preview_url("Paddle,Name\n3,Cy\n");
  EXPECT_EQ(server_.get(first).status, 404);
  EXPECT_EQ(server_.get(catalogue.header("Location")).status, 200);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM csv_uploads"), 2);

  // After an hour it is no longer shown nor imported, and the next upload
  // removes it (and any other file that old).
  server_.exec("UPDATE csv_uploads SET created_at = datetime('now', '-61 minutes')");
  EXPECT_EQ(server_.get(second).status, 404);
  EXPECT_EQ(
      testing::shown_flashes(server_.follow(server_.post(second, {{"accepted_rows", "8"}})).body),
      std::vector<std::string>{"warning: This import was already confirmed, replaced by a later "
                               "file or has expired (a file waits an hour for its confirmation): "
                               "nothing more was imported."});
  EXPECT_EQ(bidder_count(), 0);
  const std::string third = preview_url(
      "Paddle,Name,Email\n4,Dee,dee@example.org\nxyz,Quentin Zaphod-Refused,q@example.org\n");
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM csv_uploads"), 1);

  // Confirmed: the kept file is gone, its refused row's name with it, from the
  // database file itself.
  EXPECT_EQ(confirm(third), std::vector<std::string>{"success: Imported 1 guest from "
                                                     "\u201Cguests.csv\u201D. 1 row left out."});
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM csv_uploads"), 0);
  server_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream in(server_.data_dir() / (std::string("auction.db") + suffix), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("Zaphod-Refused"), std::string::npos) << suffix;
  }
}

}  // namespace
}  // namespace gavel
