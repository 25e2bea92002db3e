// The reports page and the CSV downloads, through the real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::TestServer;

// The text shown for a summary figure, and its exact value when it has one.
std::string figure(const std::string& page, const std::string& name) {
  // Returns the visible text of the element whose attributes contain data-figure="name", as
  // testing::element_text finds it, so the tests compare what a reader sees, such as "$0.00",
  // rather than the stored value.
  return testing::element_text(page, "data-figure=\"" + name + "\"");
}

// Returns the data-exact value written beside data-figure. The regex needs data-exact to follow
// data-figure, separated only by whitespace. If the attributes are reordered or absent, the result
// is "(missing)", which fails any numeric comparison rather than matching by accident.
std::string exact_figure(const std::string& page, const std::string& name) {
  std::smatch found;
  // The name goes into the pattern unescaped. The figure names used here contain only letters and
  // underscores, so they add no regex metacharacters.
  std::regex pattern("data-figure=\"" + name + "\"\\s+data-exact=\"([^\"]*)\"");
  return std::regex_search(page, found, pattern) ? found[1].str() : "(missing)";
}

// The part of the page inside the table with this id.
std::string table(const std::string& page, const std::string& id) {
  // Finds the id attribute itself rather than "<table", so the slice starts at the table's opening
  // tag attributes.
  std::size_t start = page.find("id=\"" + id + "\"");
  // A missing table gives "", so every later find on it returns npos and the expectation fails.
  if (start == std::string::npos) return "";
  // If no "</table>" follows, find returns npos. npos - start is then huge, and substr clamps it,
  // so the slice runs to the end of the page.
  return page.substr(start, page.find("</table>", start) - start);
}

// The data-exact values in a piece of the page, in order.
std::vector<std::string> exact_values(const std::string& html) {
  // Compiled once and reused. [^"]* also captures an empty attribute as "", so an empty value
  // still takes its place in the sequence.
  static const std::regex attribute("data-exact=\"([^\"]*)\"");
  std::vector<std::string> values;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute);
       it != std::sregex_iterator(); ++it) {
    values.push_back((*it)[1].str());
  }
  return values;
}

// Lists only the file names in exports/reports. directory_iterator yields them in unspecified
// order, so callers should test only emptiness or membership. It throws filesystem_error if the
// folder does not exist.
std::vector<std::string> report_files(const fs::path& data_dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_dir / "exports" / "reports")) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::string read_file(const fs::path& path) {
  // Binary mode keeps the CRLF line ends exactly as written, so the file can be compared byte for
  // byte with the download. A file that cannot be opened reads as "".
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With no lots at all, the average is expected as 0.00 rather than blank or an error from dividing
// by zero sold lots.
TEST(ReportsPage, AnEmptyAuctionShowsZeroes) {
  TestServer server;
  Reply page = server.get("/reports");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(figure(page.body, "total_lots"), "0");
  EXPECT_EQ(figure(page.body, "sold_lots"), "0");
  EXPECT_EQ(figure(page.body, "unsold_lots"), "0");
  EXPECT_EQ(exact_figure(page.body, "total_hammer"), "0.00");
  EXPECT_EQ(exact_figure(page.body, "avg_price"), "0.00");
  EXPECT_EQ(figure(page.body, "total_hammer"), "$0.00");
  EXPECT_EQ(figure(page.body, "avg_price"), "$0.00");
  // Both CSV links must be present even when there is nothing to export.
  EXPECT_NE(page.body.find("href=\"/report/csv/bidder_totals\""), std::string::npos);
  EXPECT_NE(page.body.find("href=\"/report/csv/lot_results\""), std::string::npos);
}

// Lot 2 has no bidder, and lot 3 has a bidder but an amount of 0.00, so only lot 1 counts as sold.
// That gives sold 1, unsold 3 - 1 = 2, total 250.00, and average 250.00 / 1.
TEST(ReportsPage, SummaryCountsOnlySalesWithABidderAndAnAmount) {
  TestServer server;
  server.exec(
      "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES (1, 101, 'Ann', 'x');"
      "INSERT INTO lots (id, lot_number, description) VALUES (1, 1, 'Jersey'), (2, 2, 'Quilt'),"
      " (3, 3, 'Cabin');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
      " (1, 1, 250.00, 'x'), (2, NULL, 0, 'x'), (3, 1, 0.00, 'x');");
  Reply page = server.get("/reports");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(figure(page.body, "total_lots"), "3");
  EXPECT_EQ(figure(page.body, "sold_lots"), "1");
  EXPECT_EQ(figure(page.body, "unsold_lots"), "2");
  EXPECT_EQ(exact_figure(page.body, "total_hammer"), "250.00");
  EXPECT_EQ(exact_figure(page.body, "avg_price"), "250.00");
  // The chart shows the one winning bidder and both shares of the lots.
  EXPECT_NE(page.body.find("id=\"chart-top-bidders\""), std::string::npos);
  // The chart caption spells out both shares of the lots.
  EXPECT_NE(page.body.find("1 of 3 lots sold, 2 unsold"), std::string::npos);
}

// The three bids total 33 + 33 + 34 = 100. Divided over 3 sold lots, the exact average is a
// repeating 33.33…, which is rounded only for display.
TEST(ReportsPage, AverageIsShownInCentsAndKeptExact) {
  TestServer server;
  server.exec(
      "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES (1, 101, 'Ann', 'x');"
      "INSERT INTO lots (id, lot_number, description) VALUES (1, 1, 'A'), (2, 2, 'B'), (3, 3, 'C');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
      " (1, 1, 33, 'x'), (2, 1, 33, 'x'), (3, 1, 34, 'x');");
  Reply page = server.get("/reports");
  // The exact string pins the number of decimals the server keeps, so any change in its arithmetic
  // precision breaks this line.
  EXPECT_EQ(exact_figure(page.body, "avg_price"), "33.33333333333333333333333333");
  EXPECT_EQ(figure(page.body, "avg_price"), "$33.33");
  // The total is whole, so the display just adds the cents.
  EXPECT_EQ(figure(page.body, "total_hammer"), "$100.00");
}

// The page keeps the exact product of subtotal and rate (the CSV and the
// invoice round it); it shows amounts rounded to cents like the invoices.
TEST(ReportsPage, BidderTotalsCarryTheExactTaxAndTotal) {
  // One tax rate and one sale per case. "exact" lists the data-exact values of the bidder-totals
  // table in the order they appear.
  struct Case {
    const char* rate;
    const char* amount;
    std::vector<std::string> exact;  // subtotal, tax, total
    const char* tax_shown;
    const char* total_shown;
  };
  // The tax has the decimals of the subtotal plus those of rate/100. For example, 100.10 at 8.25%
  // is 100.10 × 0.0825 = 8.258250 (2 + 4 decimals), shown as $8.26, with total 108.358250 shown as
  // $108.36. 0.05 at 10% gives 0.005, shown as $0.01, so an exact half cent rounds up. An amount
  // inserted as 12000 still comes back as subtotal 12000.00, and large totals get a thousands
  // separator.
  const Case cases[] = {
      {"0", "250.00", {"250.00", "0.000", "250.000"}, "$0.00", "$250.00"},
      {"10", "100.10", {"100.10", "10.010", "110.110"}, "$10.01", "$110.11"},
      {"8.25", "100.10", {"100.10", "8.258250", "108.358250"}, "$8.26", "$108.36"},
      {"10", "0.05", {"0.05", "0.005", "0.055"}, "$0.01", "$0.06"},
      {"8.25", "12000", {"12000.00", "990.000000", "12990.000000"}, "$990.00", "$12,990.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.amount) + " at " + c.rate + " %");
    // A fresh server per case, so the tax rate and the rows of one case cannot leak into the next.
    TestServer server;
    server.exec(
        std::string("UPDATE settings SET tax_rate_percent = ") + c.rate + ";" +
        "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES (1, 101, 'Ann', 'x');"
        "INSERT INTO lots (id, lot_number, description) VALUES (1, 7, 'Jersey');"
        "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES (1, 1, " +
        c.amount + ", 'x');");
    // Searching only inside bidder-totals keeps the summary figures, which carry their own
    // data-exact values, out of the comparison.
    const std::string totals = table(server.get("/reports").body, "bidder-totals");
    EXPECT_EQ(exact_values(totals), c.exact);
    // Surrounding the amount with > and < requires it to be the whole text of a cell, so "$0.00"
    // cannot match inside "$250.00".
    EXPECT_NE(totals.find(std::string(">") + c.tax_shown + "<"), std::string::npos) << totals;
    EXPECT_NE(totals.find(std::string(">") + c.total_shown + "<"), std::string::npos) << totals;
  }
}

// The rows are inserted in the opposite order to the one expected. Bidder id 1 has paddle 102, and
// lot ids 1, 2, 3 have numbers 9, 3, 5, so the tables must sort by paddle and lot number, not by
// id or by insertion order.
TEST(ReportsPage, ListsBiddersAndLotsInOrderWithTextEscaped) {
  TestServer server;
  server.exec(
      "UPDATE settings SET currency_symbol = '\xE2\x82\xAC';"
      "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES"
      " (1, 102, '<b>Bold</b> & Co', 'x'), (2, 101, 'Ann', 'x');"
      "INSERT INTO lots (id, lot_number, description) VALUES (1, 9, '<script>alert(1)</script>'),"
      " (2, 3, 'Quilt'), (3, 5, 'Unrecorded');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
      " (1, 1, 1500, 'x'), (2, 2, 20, 'x');");
  const std::string body = server.get("/reports").body;
  // Neither raw markup string may appear anywhere on the page; the escaped form must appear
  // instead.
  EXPECT_EQ(body.find("<b>Bold</b>"), std::string::npos);
  EXPECT_EQ(body.find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(body.find("&lt;b&gt;Bold&lt;/b&gt; &amp; Co"), std::string::npos);

  const std::string totals = table(body, "bidder-totals");
  // If paddle 101 were missing, npos would exceed the other position and the check would fail. A
  // missing 102 is not caught here.
  EXPECT_LT(totals.find("<td>101</td>"), totals.find("<td>102</td>"));
  // The configured currency symbol must be written directly before the amount, with the thousands
  // separator.
  EXPECT_NE(totals.find("\xE2\x82\xAC"
                        "1,500.00"),
            std::string::npos);
  const std::string lots = table(body, "lot-results");
  EXPECT_LT(lots.find("<td>3</td>"), lots.find("<td>5</td>"));
  EXPECT_LT(lots.find("<td>5</td>"), lots.find("<td>9</td>"));
  // Lot 5 has no sale row, so it must be listed as not recorded rather than left out.
  EXPECT_NE(lots.find("not recorded"), std::string::npos);
}

// The bidder's name contains a comma, so the CSV must quote it. Rows end in CRLF. The CSV shows
// tax rounded to 0.00, where the page keeps the exact product.
TEST(ExportCsv, DownloadsTheWrittenFileAsAnAttachment) {
  TestServer server;
  server.exec(
      "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES (1, 101, 'Ann, Lee', 'x');"
      "INSERT INTO lots (id, lot_number, description) VALUES (1, 7, 'Jersey');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES (1, 1, 250, "
      "'x');");
  const std::pair<const char*, const char*> reports[] = {
      {"bidder_totals",
       "Paddle,Name,Lots Won,Subtotal,Tax,Total\r\n101,\"Ann, Lee\",1,250.00,0.00,250.00\r\n"},
      {"lot_results",
       "Lot #,Description,Status,Winning Bid,Winning Paddle\r\n7,Jersey,Sold,250.00,101\r\n"},
  };
  for (const auto& [name, bytes] : reports) {
    SCOPED_TRACE(name);
    Reply reply = server.get(std::string("/report/csv/") + name);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, bytes);
    // rfind(…, 0) == 0 is a starts-with test, so a charset parameter may follow "text/csv".
    EXPECT_EQ(reply.header("Content-Type").rfind("text/csv", 0), 0u)
        << reply.header("Content-Type");
    std::smatch found;
    const std::string disposition = reply.header("Content-Disposition");
    // The whole header must match. The capture is the saved file name, the report name followed by
    // eight digits, an underscore and six digits, and it is used below to open the copy left on
    // disk.
    ASSERT_TRUE(std::regex_match(
        disposition, found,
        std::regex(std::string("attachment; filename=\"(") + name + R"(_\d{8}_\d{6}\.csv)\")")))
        << disposition;
    // The file stays in the reports folder.
    EXPECT_EQ(read_file(server.data_dir() / "exports" / "reports" / found[1].str()), bytes);
  }
}

// One server for both cases, so the final check also proves that neither refusal left a file
// behind.
TEST(ExportCsv, UnknownReportNameReturnsToTheReportsPageWithItsOwnMessage) {
  TestServer server;
  struct Case {
    const char* target;
    const char* message;
  };
  const Case cases[] = {
      {"/report/csv/invoices", "danger: Unknown report name: invoices"},
      {"/report/csv/%3Cb%3Ex%20%26", "danger: Unknown report name: &lt;b&gt;x &amp;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply reply = server.get(c.target);
    ASSERT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), "/reports");
    // follow() loads the redirect target so the flash shown there can be read.
    EXPECT_EQ(testing::shown_flashes(server.follow(reply).body),
              std::vector<std::string>{c.message});
  }
  EXPECT_TRUE(report_files(server.data_dir()).empty());
}

TEST(ExportCsv, OtherFailuresAreReportedAsGenerationErrors) {
  TestServer server;
  const fs::path folder = server.data_dir() / "exports" / "reports";
  // Replacing the reports folder with an ordinary file makes writing the CSV fail for a reason
  // other than a bad name. The test checks that this surfaces as a flash, not as a server error.
  fs::remove_all(folder);
  std::ofstream(folder) << "a file where the folder should be";
  Reply reply = server.get("/report/csv/lot_results");
  ASSERT_EQ(reply.status, 302);
  EXPECT_EQ(reply.header("Location"), "/reports");
  const auto flashes = testing::shown_flashes(server.follow(reply).body);
  ASSERT_EQ(flashes.size(), 1u);
  // Only the prefix is fixed, because the rest is the error text, which varies with the system.
  EXPECT_EQ(flashes[0].rfind("danger: An error occurred while generating the CSV: ", 0), 0u)
      << flashes[0];
}

// An auction with a Greek, a Chinese and a Western name in every report: a
// bidder who won a lot, paid and gave, and a donated lot.
void insert_names_in_every_script(TestServer& server) {
  // All three bidders won one lot each, and the lot and donor names use the same three scripts.
  // Bidders 1 and 2 also paid and donated; bidder 3 did neither. Lot 2's description contains a
  // comma, so every report that lists it must quote it.
  server.exec(
      "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES "
      "(1, 101, 'Γιώργος Παπαδάκης', '2024-05-01 18:00:00.000000'), "
      "(2, 102, '王秀英', '2024-05-01 18:00:00.000000'), "
      "(3, 103, 'Zoë Müller', '2024-05-01 18:00:00.000000');"
      "INSERT INTO lots (id, lot_number, description) VALUES (1, 1, 'Δείπνο για δύο'), "
      "(2, 2, '茶具, tea set'), (3, 3, 'Crème brûlée');"
      "INSERT INTO lot_details (lot_id, donor, fair_market_value) VALUES (1, 'Ελένη', 100), "
      "(2, '李娜', 50), (3, 'Zoë', 20);"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES "
      "(1, 1, 250, '2024-05-01 19:00:00.000000'), (2, 2, 120, '2024-05-01 19:00:00.000000'), "
      "(3, 3, 30, '2024-05-01 19:00:00.000000');"
      "INSERT INTO payments (bidder_id, amount, method, reference, recorded_at, clerk_initials) "
      "VALUES (1, 250, 'cash', 'Απόδειξη 7', '2024-05-01 20:00:00.000000', 'ΓΠ'), "
      "(2, 120, 'check', '支票 12', '2024-05-01 20:00:00.000000', '王');"
      "INSERT INTO donations (bidder_id, amount, recorded_at, clerk_initials) VALUES "
      "(1, 500, '2024-05-01 21:00:00.000000', 'ΓΠ'), (2, 300, '2024-05-01 21:00:00.000000', "
      "'王');");
}

// Every report is UTF-8 without a byte-order mark, whatever the script of a
// name, on every system (on Windows it used to be the ANSI code page, which
// refused a Greek or Chinese name and left the treasurer with no file).
TEST(ExportCsv, EveryReportWritesGreekAndChineseNamesInUtf8) {
  TestServer server;
  insert_names_in_every_script(server);
  // The expected lines are substrings, not whole rows, where a row holds a recorded time or a
  // computed status. For example, each payments row is checked in two pieces either side of its
  // time.
  const std::pair<const char*, std::vector<std::string>> reports[] = {
      {"bidder_totals",
       {"101,Γιώργος Παπαδάκης,1,250.00,0.00,250.00\r\n", "102,王秀英,1,120.00,0.00,120.00\r\n",
        "103,Zoë Müller,1,30.00,0.00,30.00\r\n"}},
      {"lot_results",
       {"1,Δείπνο για δύο,Sold,250.00,101\r\n", "2,\"茶具, tea set\",Sold,120.00,102\r\n",
        "3,Crème brûlée,Sold,30.00,103\r\n"}},
      {"payments",
       {"101,Γιώργος Παπαδάκης,250.00,Cash,Απόδειξη 7,", ",ΓΠ\r\n",
        "102,王秀英,120.00,Check,支票 12,", ",王\r\n"}},
      {"balances", {"101,Γιώργος Παπαδάκης,", "102,王秀英,", "103,Zoë Müller,"}},
      {"catalogue",
       {"1,Δείπνο για δύο,Ελένη,100.00,Sold,250.00,101,,\r\n",
        "2,\"茶具, tea set\",李娜,50.00,Sold,120.00,102,,\r\n"}},
      {"donors",
       {"Ελένη,1,Δείπνο για δύο,100.00,250.00,101\r\n",
        "李娜,2,\"茶具, tea set\",50.00,120.00,102\r\n", "Zoë,3,Crème brûlée,20.00,30.00,103\r\n"}},
      {"donations", {"101,Γιώργος Παπαδάκης,500.00,", "102,王秀英,300.00,"}},
  };
  for (const auto& [name, lines] : reports) {
    SCOPED_TRACE(name);
    Reply reply = server.get(std::string("/report/csv/") + name);
    // Streaming Location shows where the server redirected if generating this report failed.
    ASSERT_EQ(reply.status, 200) << reply.header("Location");
    // rfind at position 0 != 0 means the body does not start with the byte-order mark.
    EXPECT_NE(reply.body.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
    for (const std::string& line : lines) {
      // Each line is searched in the whole body, so row order is not checked here.
      EXPECT_NE(reply.body.find(line), std::string::npos) << line << "\nin\n" << reply.body;
    }
  }
}

// "for Excel" (?excel=1): the same report under the same file name, its text
// after the UTF-8 byte-order mark; the file left in the reports folder is the
// plain one. An unknown name is refused as without it.
TEST(ExportCsv, TheExcelDownloadIsTheSameTextAfterAByteOrderMark) {
  TestServer server;
  insert_names_in_every_script(server);
  const fs::path folder = server.data_dir() / "exports" / "reports";
  // Both downloads of a report are made back to back, so each pair is compared against the same
  // data.
  for (const char* name : {"bidder_totals", "lot_results", "payments", "balances", "catalogue",
                           "donors", "donations"}) {
    SCOPED_TRACE(name);
    Reply plain = server.get(std::string("/report/csv/") + name);
    Reply excel = server.get(std::string("/report/csv/") + name + "?excel=1");
    ASSERT_EQ(plain.status, 200);
    ASSERT_EQ(excel.status, 200);
    // Checked first, because substr(3) on a body shorter than 3 bytes would throw out_of_range.
    ASSERT_GE(excel.body.size(), 3u);
    EXPECT_EQ(excel.body.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(excel.body.substr(3), plain.body);
    EXPECT_EQ(excel.header("Content-Type"), plain.header("Content-Type"));
    std::smatch found;
    const std::string disposition = excel.header("Content-Disposition");
    ASSERT_TRUE(std::regex_match(
        disposition, found,
        std::regex(std::string("attachment; filename=\"(") + name + R"(_\d{8}_\d{6}\.csv)\")")))
        << disposition;
    // The saved file named in the Excel reply's header holds the plain text, with no byte-order
    // mark.
    EXPECT_EQ(read_file(folder / found[1].str()), plain.body);
  }
  // The excel flag must not change how an unknown name is handled.
  Reply unknown = server.get("/report/csv/invoices?excel=1");
  ASSERT_EQ(unknown.status, 302);
  EXPECT_EQ(testing::shown_flashes(server.follow(unknown).body),
            std::vector<std::string>{"danger: Unknown report name: invoices"});
}

// Beside every CSV link of a page, a "for Excel" link to the same report.
TEST(ExportCsv, EveryCsvLinkHasAForExcelLinkBesideIt) {
  TestServer server;
  insert_names_in_every_script(server);
  // The closing quote must follow [a-z_]+ directly, so the "?excel=1" links themselves are never
  // counted as CSV links.
  static const std::regex csv_link(R"re(href="(/report/csv/[a-z_]+)")re");
  for (const char* path : {"/reports", "/lots", "/checkout"}) {
    SCOPED_TRACE(path);
    Reply page = server.get(path);
    ASSERT_EQ(page.status, 200);
    std::size_t links = 0;
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), csv_link);
         it != std::sregex_iterator(); ++it, ++links) {
      const std::string excel = "href=\"" + (*it)[1].str() + "?excel=1\">for Excel";
      // The search starts at the CSV link's own position, so the Excel link must come after it on
      // the page.
      EXPECT_NE(page.body.find(excel, it->position()), std::string::npos) << (*it)[1].str();
    }
    // Guards against a page that renders no CSV links, which would otherwise pass with zero
    // checks.
    EXPECT_GE(links, 2u);
  }
}

}  // namespace
}  // namespace gavel
