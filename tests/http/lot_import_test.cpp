// Importing the lot catalogue from a CSV file: the preview of rows added and
// refused with their reasons, the confirmation that adds all of them or none,
// the files spreadsheets write, and files refused outright.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::Reply;
using testing::TestServer;

// Each test drives the import flow in order: upload the CSV, read the preview it redirects to,
// then confirm by posting back the accepted rows; the fresh TestServer starts with no lots.
class LotImportTest : public ::testing::Test {
 protected:
  // The file goes up as a multipart form; its file name reappears in the messages.
  Reply upload(const std::string& content, const std::string& file_name = "lots.csv") {
    return server_.request("POST", "/lots/import", testing::multipart_file(file_name, content),
                           testing::multipart_content_type());
  }

  // A readable upload must redirect to /lots/import/<digits>, the preview page, and the path is
  // returned for later GETs and POSTs.
  std::string preview_url(const std::string& content) {
    Reply reply = upload(content);
    EXPECT_EQ(reply.status, 302);
    std::string location = reply.header("Location");
    EXPECT_TRUE(std::regex_match(location, std::regex(R"(/lots/import/\d+)"))) << location;
    return location;
  }

  // The rows are read from the preview itself, so whatever the preview accepts is what gets
  // posted; the redirect is followed so the messages can be collected.
  std::vector<std::string> confirm(const std::string& url) {
    std::string rows = testing::accepted_rows(server_.get(url).body);
    Reply reply = server_.post(url, {{"accepted_rows", rows}});
    EXPECT_EQ(reply.status, 302);
    return testing::shown_flashes(server_.follow(reply).body);
  }

  // Every lot: "number|description|donor|value", by number; NULLs as "-".
  std::string catalogue() {
    // The LEFT JOIN keeps lots that have no details, which show "-", and printf forces two
    // decimals, so 45.5 reads "45.50".
    return server_.query_text(
        "SELECT group_concat(line, char(10)) FROM (SELECT l.lot_number || '|' || l.description || "
        "'|' || "
        "coalesce(d.donor, '-') || '|' || CASE WHEN d.fair_market_value IS NULL THEN '-' "
        "ELSE printf('%.2f', d.fair_market_value) END AS line FROM lots l "
        "LEFT JOIN lot_details d ON d.lot_id = l.id ORDER BY l.lot_number)");
  }

  // The reason the preview gives for refusing spreadsheet row `row`.
  static std::string refusal_of(const std::string& page, const std::string& row) {
    std::smatch found;
    // Starting at the row's tr, the pattern never crosses "</tr>", so the captured danger cell
    // belongs to that row. Rows are numbered as in a spreadsheet, so the header is row 1 and the
    // first data row is row 2.
    const std::regex pattern("<tr data-row=\"" + row +
                             "\">(?:(?!</tr>)[\\s\\S])*<td class=\"text-danger-emphasis "
                             "fw-semibold\">([^<]*)</td>");
    return std::regex_search(page, found, pattern) ? found[1].str() : "(not refused)";
  }

  TestServer server_;
};

TEST_F(LotImportTest, PreviewListsRowsToAddAndRowsRefusedWithTheirReasons) {
  // Lot 5 exists before the import, so row 5 must be refused as taken.
  server_.post_and_follow("/lots", {{"lot_number", "5"}, {"description", "Already here"}});
  const std::string url = preview_url(
      "lot_number,description,donor,fair_market_value\n"
      "1,Γεύμα για δύο,Ελένη Παπαδοπούλου,120\n"  // row 2: added
      "abc,Bad number,,\n"                        // row 3
      ",No number,,\n"                            // row 4
      "5,Taken,,\n"                               // row 5
      "9,Twin one,,\n"                            // row 6
      "0009,Twin two,,\n"                         // row 7
      "10,,Nobody,\n"                             // row 8
      "11,Negative,,-5\n"                         // row 9
      "12,Word,,cheap\n"                          // row 10
      "2,\"Weekend in Hội An, two nights\",,\n"   // row 11: added
      "3,Картина\n");                             // row 12: added, no donor or value fields
  Reply page = server_.get(url);
  ASSERT_EQ(page.status, 200);
  // Only rows 2, 11 and 12 are accepted; row 11's quoted comma stays inside the description, and
  // row 12 lacks its last two fields.
  EXPECT_EQ(testing::preview_rows(page.body, "accepted-table"),
            (std::vector<std::string>{"2", "11", "12"}));
  EXPECT_EQ(testing::preview_rows(page.body, "refused-table"),
            (std::vector<std::string>{"3", "4", "5", "6", "7", "8", "9", "10"}));
  // Rows 6 and 7 both read as lot 9, because 0009 is 9, so both rows are refused with the same
  // reason.
  for (const char* reason :
       {"Lot number must be a whole number.", "No lot number.", "Lot #5 already exists.",
        "Lot #9 is on 2 rows of the file.", "No description.",
        "\u201C-5\u201D is below 0: a fair market value is 0 or more.",
        "\u201Ccheap\u201D is not an amount: write it as a plain number such as 1200.00."}) {
    EXPECT_NE(page.body.find(reason), std::string::npos) << reason;
  }
  // Only the lot added before the preview exists at this point.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lots"), 1)
      << "nothing is added before the confirmation";

  EXPECT_EQ(confirm(url),
            std::vector<std::string>{
                "success: Imported 3 lots from \u201Clots.csv\u201D. 8 rows left out."});
  // Lots come back ordered by number: the three imported lots, then the one already there.
  EXPECT_EQ(catalogue(),
            "1|Γεύμα για δύο|Ελένη Παπαδοπούλου|120.00\n2|Weekend in Hội An, two nights|-|-\n"
            "3|Картина|-|-\n5|Already here|-|-");
  // Once confirmed, the preview is gone.
  EXPECT_EQ(server_.get(url).status, 404);
}

TEST_F(LotImportTest, ReadsTheFilesSpreadsheetsWrite) {
  struct Case {
    const char* label;
    std::string content;
    std::string catalogue;
  };
  // The first case combines a byte-order mark, semicolons and CRLF line ends; the second quotes
  // separators, doubled quotes and a line break; the third reads headings in any order and case,
  // and "1_000" as lot 1000.
  const std::vector<Case> cases = {
      {"byte-order mark, semicolons, decimal point",
       "\xEF\xBB\xBFLot Number;Description;Donor;Fair Market Value\r\n7;Tea set;Trần Thị "
       "Hương;45.5\r\n",
       "7|Tea set|Trần Thị Hương|45.50"},
      {"quoted separators, doubled quotes, line breaks",
       "lot_number,description,donor\n1,\"Hamper, \"\"deluxe\"\"\nwith wine\",\"Bakery, Ltd.\"\n",
       "1|Hamper, \"deluxe\"\nwith wine|Bakery, Ltd.|-"},
      {"columns in any order and case", "DESCRIPTION,fair market value,LotNumber\nVase,0,1_000\n",
       "1000|Vase|-|0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both tables are emptied so each case's catalogue stands alone.
    server_.exec("DELETE FROM lot_details; DELETE FROM lots");
    // A successful import shows exactly one message.
    ASSERT_EQ(confirm(preview_url(c.content)).size(), 1u);
    EXPECT_EQ(catalogue(), c.catalogue);
  }
}

TEST_F(LotImportTest, FilesThatAreNotCsvOrTooLargeAreRefused) {
  // Binary content under an .xlsx name, and a CSV whose single description of 1<<20 bytes puts the
  // file just past 1 MiB; each one redirects to /lots with an error that names the file.
  for (const auto& [content, name] :
       {std::pair<std::string, std::string>{std::string("PK\x03\x04\x14\x00\x06\x00", 8),
                                            "lots.xlsx"},
        {"lot_number,description\n1," + std::string(1 << 20, 'a') + "\n", "lots.csv"}}) {
    Reply reply = upload(content, name);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), "/lots");
    const std::vector<std::string> shown = testing::shown_flashes(server_.follow(reply).body);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("danger: Could not import \u201C" + name + "\u201D", 0), 0u)
        << shown[0];
  }
  // A body far beyond the limit is dropped unread, and the page says why.
  Reply huge = upload("lot_number,description\n" + std::string(3 << 20, 'a'));
  EXPECT_EQ(huge.header("Location"), "/lots");
  EXPECT_EQ(testing::shown_flashes(server_.follow(huge).body),
            std::vector<std::string>{"danger: Could not import the chosen file. The file is "
                                     "larger than 1 MiB. Split it into smaller files and import "
                                     "each."});
  // Headings with no lot number column are refused, and the message names lot_number.
  Reply columns = upload("number,title\n1,Vase\n");
  EXPECT_NE(testing::shown_flashes(server_.follow(columns).body)[0].find("lot_number"),
            std::string::npos);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lots"), 0);
}

// All or nothing: a failure on the last row adds no lot at all, and a number
// taken at the desk after the preview stops the whole import.
TEST_F(LotImportTest, TheConfirmationAddsEveryRowOrNone) {
  std::string content = "lot_number,description,donor,fair_market_value\n";
  for (int lot = 1; lot <= 30; ++lot) {
    content += std::to_string(lot) + ",Lot " + std::to_string(lot) + ",Donor,10\n";
  }
  const std::string url = preview_url(content);
  // The accepted rows are read before the trigger exists, so the preview itself is not affected by
  // it.
  const std::string rows = testing::accepted_rows(server_.get(url).body);
  // The trigger aborts only the insert of lot 30, the last row, after lots 1–29 and their details
  // have gone in.
  server_.exec(
      "CREATE TRIGGER fail_at_30 BEFORE INSERT ON lots WHEN NEW.lot_number = 30 "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  // The 500 and the zero counts show the whole import rolled back, details included.
  EXPECT_EQ(server_.post(url, {{"accepted_rows", rows}}).status, 500);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lots"), 0);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lot_details"), 0);
  server_.exec("DROP TRIGGER fail_at_30");

  // Selling lot 4 at the clerking desk takes its number after the preview was made.
  server_.post_and_follow("/clerking", {{"lot_number", "4"},
                                        {"description", "Sold at the desk"},
                                        {"winning_bid_amount", "20"},
                                        {"paddle_number", ""},
                                        {"clerk_initials", ""}});
  // The stale confirmation redirects back to the preview and adds nothing; the single lot is the
  // desk's.
  Reply stopped = server_.post(url, {{"accepted_rows", rows}});
  EXPECT_EQ(stopped.header("Location"), url);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lots"), 1);
  // The preview read again now refuses lot 4's row, so 29 lots go in and 1 row is left out.
  EXPECT_EQ(confirm(url),
            std::vector<std::string>{
                "success: Imported 29 lots from \u201Clots.csv\u201D. 1 row left out."});
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lot_details"), 29);
}

// Amounts as spreadsheets write them: the organisation's currency symbol and
// commas grouping exact thousands are read; anything else is refused with a
// reason that says what is wrong.
TEST_F(LotImportTest, FairMarketValuesAreReadAsSpreadsheetsWriteThem) {
  struct Case {
    const char* cell;
    const char* stored;  // the value stored, or "" when the row is refused
    const char* reason;  // the refusal, when refused
  };
  // The shared tail of the refusal for a cell that is not a plain amount.
  const char* const kPlain = " is not an amount: write it as a plain number such as 1200.00.";
  // Commas are read only as groups of exactly three digits after a leading group, so "1,20",
  // "12,00,000", "1234,567" and ",200" are refused. The symbol may come before or after the
  // number, with spaces around it, and "-0" is stored as 0.
  const std::vector<Case> cases = {
      {"1200", "1200.00", ""},
      {"1,200", "1200.00", ""},
      {"$1,200.00", "1200.00", ""},
      {"1,234,567.89", "1234567.89", ""},
      {" $ 45.5 ", "45.50", ""},
      {"45.50 $", "45.50", ""},
      {"999", "999.00", ""},
      {"-0", "0.00", ""},
      {"1,20", "", kPlain},
      {"12,00,000", "", kPlain},
      {"1234,567", "", kPlain},
      {",200", "", kPlain},
      {"1,200.00,5", "", kPlain},
      {"priceless", "", kPlain},
      {"$", "", kPlain},
      {"\u20AC1,200", "", " is not an amount in $: write it as a plain number such as 1200.00."},
      {"-5", "", " is below 0: a fair market value is 0 or more."},
      {"-$1,200", "", " is below 0: a fair market value is 0 or more."},
      {"$10,000,000,000", "", " is too large: a fair market value must be below 10,000,000,000."},
  };
  std::string content = "lot_number,description,fair_market_value\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each cell is quoted so its commas stay in the field; case i is lot i+1 on spreadsheet row
    // i+2.
    content +=
        std::to_string(i + 1) + ",Lot " + std::to_string(i + 1) + ",\"" + cases[i].cell + "\"\n";
  }
  const std::string url = preview_url(content);
  const std::string page = server_.get(url).body;
  std::string expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.cell);
    const std::string row = std::to_string(i + 2);
    // An empty stored value marks a row the preview must refuse.
    if (*c.stored == '\0') {
      EXPECT_EQ(refusal_of(page, row), "\u201C" + std::string(c.cell) + "\u201D" + c.reason);
    } else {
      EXPECT_EQ(refusal_of(page, row), "(not refused)");
      // Lot numbers rise with i, so the expected lines match the catalogue's order by number.
      if (!expected.empty()) expected += "\n";
      expected += std::to_string(i + 1) + "|Lot " + std::to_string(i + 1) + "|-|" + c.stored;
    }
  }
  // The preview shows a value as read.
  EXPECT_NE(page.find("<td>1234567.89</td>"), std::string::npos);
  ASSERT_EQ(confirm(url).size(), 1u);
  EXPECT_EQ(catalogue(), expected);
}

TEST_F(LotImportTest, OpeningBidsAndMinimumRaisesAreReadUnderTheirHeadings) {
  // Like catalogue(), but it lists each lot's opening bid and minimum raise, with "-" when the
  // value is NULL.
  auto ladder = [&] {
    return server_.query_text(
        "SELECT group_concat(line, char(10)) FROM (SELECT l.lot_number || '|' || "
        "CASE WHEN d.opening_bid IS NULL THEN '-' ELSE printf('%.2f', d.opening_bid) END || '|' || "
        "CASE WHEN d.minimum_raise IS NULL THEN '-' ELSE printf('%.2f', d.minimum_raise) END AS "
        "line FROM lots l "
        "LEFT JOIN lot_details d ON d.lot_id = l.id ORDER BY l.lot_number)");
  };
  // Each heading pair a file may use: the columns' own names, the catalogue
  // report's, and "Increment".
  const std::vector<std::string> headings = {"opening_bid,minimum_raise",
                                             "Opening Bid,Minimum Raise", "Opening Bid,Increment"};
  for (std::size_t i = 0; i < headings.size(); ++i) {
    SCOPED_TRACE(headings[i]);
    // Each pass uses lots 10, 20 and 30, plus lot+"1" (101, 201, 301), whose empty cells store
    // NULL.
    const std::string lot = std::to_string(10 * (i + 1));
    const std::string url = preview_url("Lot,Description," + headings[i] + "\n" + lot +
                                        ",Vase,\"$1,000\",25.5\n" + lot + "1,Kite,,\n");
    ASSERT_EQ(confirm(url).size(), 1u);
  }
  EXPECT_EQ(ladder(),
            "10|1000.00|25.50\n20|1000.00|25.50\n30|1000.00|25.50\n101|-|-\n201|-|-\n"
            "301|-|-");

  // A row with an amount that cannot be stored is refused with its reason.
  const std::string url = preview_url(
      "Lot,Description,Opening Bid,Minimum Raise\n"
      "1,A,12.345,\n2,B,-1,\n3,C,,lots\n4,D,10,\"$10,000,000,000\"\n5,E,0,0\n");
  const std::string page = server_.get(url).body;
  EXPECT_EQ(refusal_of(page, "2"),
            "\u201C12.345\u201D: Opening bid must be in whole cents (at most two decimals).");
  EXPECT_EQ(refusal_of(page, "3"), "\u201C-1\u201D: Opening bid must be 0 or more.");
  EXPECT_EQ(refusal_of(page, "4"),
            "\u201Clots\u201D is not an amount: write it as a plain number such as 1200.00.");
  EXPECT_EQ(refusal_of(page, "5"),
            "\u201C$10,000,000,000\u201D: Minimum raise must be less than 10,000,000,000.");
  EXPECT_EQ(refusal_of(page, "6"), "(not refused)");
}

// The symbol read is the organisation's own; in a file separated by
// semicolons the comma is the decimal mark, so it is never read as thousands.
TEST_F(LotImportTest, AmountsFollowTheCurrencySymbolAndTheFilesSeparator) {
  // With € as the currency symbol, € is read before or after the number and $ is refused.
  server_.exec("UPDATE settings SET currency_symbol = '\u20AC'");
  const std::string url = preview_url(
      "lot_number,description,fair_market_value\n"
      "1,Vase,\"\u20AC1,200\"\n"
      "2,Bowl,\"1,200.50 \u20AC\"\n"
      "3,Cup,$5\n");
  const std::string page = server_.get(url).body;
  EXPECT_EQ(refusal_of(page, "4"),
            "\u201C$5\u201D is not an amount in \u20AC: write it as a plain number such as "
            "1200.00.");
  ASSERT_EQ(confirm(url).size(), 1u);
  EXPECT_EQ(catalogue(), "1|Vase|-|1200.00\n2|Bowl|-|1200.50");

  server_.exec("DELETE FROM lot_details; DELETE FROM lots");
  // In a semicolon file, "1,200" is ambiguous and refused, so only Bowl is imported.
  const std::string semicolons =
      preview_url("lot_number;description;fair_market_value\n1;Vase;1,200\n2;Bowl;45.5\n");
  EXPECT_EQ(refusal_of(server_.get(semicolons).body, "2"),
            "\u201C1,200\u201D is not an amount: in a file separated by semicolons a comma may "
            "mark decimals or thousands; write it as a plain number such as 1200.00.");
  ASSERT_EQ(confirm(semicolons).size(), 1u);
  EXPECT_EQ(catalogue(), "2|Bowl|-|45.50");
}

// The headings people give the catalogue's columns are understood, and the
// preview names the columns it leaves out.
TEST_F(LotImportTest, ReadsTheHeadingsPeopleUseAndNamesTheColumnsLeftOut) {
  struct Case {
    const char* label;
    std::string content;
    std::string not_imported;  // the preview's line, or "" when every column is read
    std::string catalogue;
  };
  // In the third case the exact column names lot_number and Description, and the closest value
  // heading, win over Item and Value, which the preview then names as not imported.
  const std::vector<Case> cases = {
      {"Lot, FMV", "Lot,Description,FMV,Notes\n4,Vase,\"$1,200.00\",fragile\n",
       "Not imported: Notes.", "4|Vase|-|1200.00"},
      {"Lot #, Item, Donated by, Value", "Lot #;Item;Donated by;Value\n5;Bowl;Ann;12.5\n", "",
       "5|Bowl|Ann|12.50"},
      {"own names win over other headings",
       "Description,Item,lot_number,Value,Fair market value ($)\nVase,Old,6,1,2\n",
       "Not imported: Item, Value.", "6|Vase|-|2.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.exec("DELETE FROM lot_details; DELETE FROM lots");
    const std::string url = preview_url(c.content);
    const std::string page = server_.get(url).body;
    // element_text gives "(missing)" when there is no such element, which is how the preview looks
    // when every column is read.
    EXPECT_EQ(testing::element_text(page, "id=\"not-imported\""),
              c.not_imported.empty() ? "(missing)" : c.not_imported);
    ASSERT_EQ(confirm(url).size(), 1u);
    EXPECT_EQ(catalogue(), c.catalogue);
  }
}

}  // namespace
}  // namespace gavel
