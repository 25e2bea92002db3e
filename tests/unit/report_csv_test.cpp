// Tests of the CSV report writer: the exact bytes of both reports for small
// auctions, the file's name and place, and the refusals.

#include "app/services/report_csv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/models/donations.h"
#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/payments.h"
#include "app/models/unit_of_work.h"
#include "app/setup/app.h"
#include "app/setup/seed.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ReportCsvTest : public ::testing::Test {
 protected:
  // dir_ is declared before app_, so the temporary folder exists before the app is created in it,
  // and the app is destroyed before the folder is removed.
  ReportCsvTest() : app_(create_app(dir_.path(), "test-secret-key")) {}

  fs::path reports_dir() const { return dir_.path() / "exports" / "reports"; }

  // Every entry in the reports folder (none when it does not exist yet).
  std::vector<std::string> report_files() const {
    std::vector<std::string> names;
    // If the folder is missing, the result is an empty list rather than a directory_iterator
    // error, so tests can check "no file" even when nothing was ever created.
    if (!fs::exists(reports_dir())) return names;
    for (const auto& entry : fs::directory_iterator(reports_dir())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Writes the report in a unit of work of its own and returns its bytes.
  std::string generate(const std::string& name) {
    // Each report reads through a fresh unit of work that is never committed, so it sees only what
    // earlier helpers committed.
    UnitOfWork uow(app_->pool());
    ReportFile report = generate_report_csv(name, dir_.path(), uow);
    // Every generated report must land directly in exports/reports under the name it returns.
    EXPECT_EQ(report.path, reports_dir() / report.file_name);
    return read_file(report.path);
  }

  // The percent is given as text, so "8.25" becomes exactly 8.25 percent. The commit makes it
  // visible to the unit that generate opens later.
  void set_tax_rate(const char* percent) {
    UnitOfWork uow(app_->pool());
    Settings settings = get_settings(uow).value();
    settings.tax_rate_percent = Money::of(percent);
    update_settings(uow, settings);
    uow.commit();
  }

  // Records a result in its own committed unit; creates the lot and, when a
  // paddle is given and unknown, the bidder.
  void record(std::int64_t lot_number, const std::string& description,
              std::optional<std::int64_t> paddle, const char* amount,
              const std::string& bidder_name = "Bidder") {
    // Looking up the paddle first lets two calls with the same paddle share one bidder; paddle 104
    // then wins two lots.
    UnitOfWork uow(app_->pool());
    Lot lot;
    lot.lot_number = lot_number;
    lot.description = description;
    add(uow, lot);
    Sale sale;
    sale.lot_id = lot.id;
    // With no paddle, the sale gets no bidder at all, which is the "No paddle" case in the lot
    // results.
    if (paddle) {
      auto bidder = find_bidder_by_paddle(uow, *paddle);
      if (!bidder) {
        bidder = Bidder{};
        bidder->paddle_number = *paddle;
        bidder->name = bidder_name;
        add(uow, *bidder);
      }
      sale.bidder_id = bidder->id;
    }
    sale.winning_bid_amount = Money::of(amount);
    add(uow, sale);
    uow.commit();
  }

  // A lot with no sale is listed as Unsold, with 0.00 and an empty paddle.
  void add_lot_without_sale(std::int64_t lot_number, const std::string& description) {
    UnitOfWork uow(app_->pool());
    Lot lot;
    lot.lot_number = lot_number;
    lot.description = description;
    add(uow, lot);
    uow.commit();
  }

  testing::TempDir dir_;
  std::unique_ptr<App> app_;
};

TEST_F(ReportCsvTest, SampleAuctionReportsByteForByte) {
  // The seed command prints to std::cout, so its output goes into a string stream. The old buffer
  // is put back before any check runs.
  std::ostringstream quiet;
  auto* old = std::cout.rdbuf(quiet.rdbuf());
  seed_command(*app_);
  std::cout.rdbuf(old);

  EXPECT_EQ(generate("bidder_totals"),
            "Paddle,Name,Lots Won,Subtotal,Tax,Total\r\n"
            "101,Margaret Okafor,1,250.00,0.00,250.00\r\n"
            "103,Sofia Lindqvist,1,900.00,0.00,900.00\r\n");
  EXPECT_EQ(generate("lot_results"),
            "Lot #,Description,Status,Winning Bid,Winning Paddle\r\n"
            "1,Signed jersey,Sold,250.00,101\r\n"
            "2,Weekend cabin stay,Sold,900.00,103\r\n"
            "3,Gourmet dinner for two,Unsold,0.00,\r\n");
}

// Both report names are written in turn. Because each file name starts with its report name, the
// two cannot collide even within one second.
TEST_F(ReportCsvTest, FileIsNamedByReportAndLocalTimeInTheReportsFolder) {
  for (const char* name : {"bidder_totals", "lot_results"}) {
    UnitOfWork uow(app_->pool());
    ReportFile report = generate_report_csv(name, dir_.path(), uow);
    EXPECT_TRUE(
        std::regex_match(report.file_name, std::regex(std::string(name) + R"(_\d{8}_\d{6}\.csv)")))
        << report.file_name;
    EXPECT_EQ(report.path, reports_dir() / report.file_name);
    EXPECT_TRUE(fs::is_regular_file(report.path));
  }
  // Only the two reports: no temporary file is left beside them.
  EXPECT_EQ(report_files().size(), 2u);
}

// Only a comma, a double quote, LF or CR causes quoting, and inner quotes are doubled. Non-ASCII
// letters, apostrophes, semicolons and edge spaces are written unchanged.
TEST_F(ReportCsvTest, FieldsAreQuotedOnlyWhenTheyNeedIt) {
  struct Case {
    const char* description;
    const char* written;
  };
  const Case cases[] = {
      {"Plain words", "Plain words"},
      {"Dinner, wine and dessert", "\"Dinner, wine and dessert\""},
      {"The \"big\" prize", "\"The \"\"big\"\" prize\""},
      {"Two\nlines", "\"Two\nlines\""},
      {"Carriage\rreturn", "\"Carriage\rreturn\""},
      {"Caf\u00e9 cr\u00e8me \u2013 'single' ; semi",
       "Caf\u00e9 cr\u00e8me \u2013 'single' ; semi"},
      {" padded ", " padded "},
  };
  std::string expected = "Lot #,Description,Status,Winning Bid,Winning Paddle\r\n";
  std::int64_t number = 0;
  for (const Case& c : cases) {
    // The lot number counts from 1, so row n of the expected text matches the lot made for case n.
    add_lot_without_sale(++number, c.description);
    expected += std::to_string(number) + "," + c.written + ",Unsold,0.00,\r\n";
  }
  // UTF-8 on every system.
  EXPECT_EQ(generate("lot_results"), expected);
}

// The expected rows show the Sold rule. The winning bid must read back above zero and the paddle
// must be non-zero. Lot 4's 0.004 reads as 0.00, and paddle 0 is left blank.
TEST_F(ReportCsvTest, LotResultsStatusAmountAndPaddleRules) {
  record(1, "Sold outright", 101, "250.00");
  record(2, "Recorded at zero", 101, "0.00");
  record(3, "No paddle", std::nullopt, "250.00");
  record(4, "Stored as 0.004", 101, "0.004");
  add_lot_without_sale(5, "Not recorded");
  record(6, "Paddle zero", 0, "80.00");
  record(7, "Read back as 2.67", 102, "2.675");

  EXPECT_EQ(generate("lot_results"),
            "Lot #,Description,Status,Winning Bid,Winning Paddle\r\n"
            "1,Sold outright,Sold,250.00,101\r\n"
            "2,Recorded at zero,Unsold,0.00,101\r\n"
            "3,No paddle,Unsold,250.00,\r\n"
            "4,Stored as 0.004,Unsold,0.00,101\r\n"
            "5,Not recorded,Unsold,0.00,\r\n"
            "6,Paddle zero,Unsold,80.00,\r\n"
            "7,Read back as 2.67,Sold,2.67,102\r\n");
}

// Worked numbers: 100.10 × 8.25% = 8.25825 gives tax 8.26 and total 108.36. For Di, 5.35 × 8.25% =
// 0.441375 gives 0.44 and 5.79. Bo's 0.004 reads as 0.00, and his name is quoted for its comma and
// quotes.
TEST_F(ReportCsvTest, BidderTotalsRoundTheTaxToCentsHalfUp) {
  set_tax_rate("8.25");
  record(1, "Lot", 101, "100.10", "Ann Lee");
  record(2, "Lot", 102, "0.004", "Bo, the \"Younger\"");
  // 8.25 % of 0.12 is 0.0099: rounds to 0.01.
  record(3, "Lot", 103, "0.12", "Cy");
  // Stored twice as 2.675 (each reads 2.67); the database's sum reads 5.35.
  record(4, "Lot", 104, "2.675", "Di");
  record(5, "Lot", 104, "2.675", "Di");

  EXPECT_EQ(generate("bidder_totals"),
            "Paddle,Name,Lots Won,Subtotal,Tax,Total\r\n"
            "101,Ann Lee,1,100.10,8.26,108.36\r\n"
            "102,\"Bo, the \"\"Younger\"\"\",1,0.00,0.00,0.00\r\n"
            "103,Cy,1,0.12,0.01,0.13\r\n"
            "104,Di,2,5.35,0.44,5.79\r\n");
}

TEST_F(ReportCsvTest, ExactHalfCentOfTaxRoundsUp) {
  // 10 % of 0.05 is exactly 0.005: half up gives 0.01 (half even would give 0.00).
  set_tax_rate("10");
  record(1, "Lot", 101, "0.05");
  record(2, "Lot", 102, "0.25");  // 0.025 -> 0.03
  EXPECT_EQ(generate("bidder_totals"),
            "Paddle,Name,Lots Won,Subtotal,Tax,Total\r\n"
            "101,Bidder,1,0.05,0.01,0.06\r\n"
            "102,Bidder,1,0.25,0.03,0.28\r\n");
}

// The settings row is deleted in a committed unit of its own, after the sale is recorded, so the
// report's unit finds no row.
TEST_F(ReportCsvTest, WithoutASettingsRowTheTaxRateIsZero) {
  record(1, "Lot", 101, "250.00");
  {
    UnitOfWork uow(app_->pool());
    uow.db().exec("DELETE FROM settings");
    uow.commit();
  }
  EXPECT_EQ(generate("bidder_totals"),
            "Paddle,Name,Lots Won,Subtotal,Tax,Total\r\n"
            "101,Bidder,1,250.00,0.00,250.00\r\n");
}

TEST_F(ReportCsvTest, UnknownReportNameIsRefusedBeforeAnyFileIsCreated) {
  // The folder is removed first, so that finding it still absent at the end shows each refusal
  // came before any folder or file was made.
  fs::remove_all(reports_dir());
  // These cover an unrelated name, the empty name, a case variant, an added extension and a
  // relative path. Each must be refused with the exact message.
  for (const char* name :
       {"invoices", "", "Bidder_Totals", "bidder_totals.csv", "../lot_results"}) {
    UnitOfWork uow(app_->pool());
    try {
      generate_report_csv(name, dir_.path(), uow);
      ADD_FAILURE() << "no refusal for '" << name << "'";
    } catch (const InvalidValueError& refused) {
      EXPECT_EQ(std::string(refused.what()), std::string("Unknown report name: ") + name);
    }
  }
  EXPECT_FALSE(fs::exists(reports_dir()));
}

TEST_F(ReportCsvTest, AFailedReportLeavesNoFileBehind) {
  // A tax near 10^26 cannot be rounded to cents within 28 digits.
  set_tax_rate("10");
  // 1e27 × 10% = 1e26, the tax the existing comment refers to.
  record(1, "Lot", 101, "1e27");
  // The folder exists beforehand, so an empty listing afterwards shows the failed write left no
  // partial or temporary file.
  fs::create_directories(reports_dir());
  UnitOfWork uow(app_->pool());
  EXPECT_THROW(generate_report_csv("bidder_totals", dir_.path(), uow), MoneyError);
  EXPECT_TRUE(report_files().empty());

  // A folder that cannot be created is reported with its own text.
  fs::remove(reports_dir());
  // A regular file now sits where the reports folder belongs, so creating the folder must fail.
  // That failure must surface as some other exception with a non-empty message. The same unit of
  // work is reused after the earlier MoneyError.
  std::ofstream(reports_dir()) << "not a folder";
  try {
    generate_report_csv("lot_results", dir_.path(), uow);
    ADD_FAILURE() << "writing into a file succeeded";
  } catch (const InvalidValueError&) {
    ADD_FAILURE() << "a file-system failure was reported as a refused value";
  } catch (const std::exception& failure) {
    EXPECT_NE(std::string(failure.what()), "");
  }
}

// Text people typed that begins like a spreadsheet formula is written with a
// leading apostrophe in every report, so that a spreadsheet shows it as text
// instead of running it; amounts, negative ones included, are written as they
// are, and text that begins otherwise keeps exactly its bytes.
TEST_F(ReportCsvTest, TextThatBeginsLikeAFormulaIsWrittenAsText) {
  struct Case {
    const char* label;
    const char* lead;   // the first characters of every text typed
    const char* open;   // what the file writes before such a text ...
    const char* close;  // ... and after it
  };
  // The first six leads get an apostrophe. The CR case is also quoted, because the CR alone forces
  // quoting. A letter, a digit, a space before "=" or an apostrophe already present leave the text
  // untouched.
  const Case cases[] = {
      {"equals", "=", "'", ""},
      {"plus", "+", "'", ""},
      {"minus", "-", "'", ""},
      {"at", "@", "'", ""},
      {"tab", "\t", "'", ""},
      {"carriage return (quoted for the CR)", "\r", "\"'", "\""},
      {"a letter", "A", "", ""},
      {"a digit", "0", "", ""},
      {"a space before the equals sign", " =", "", ""},
      {"an apostrophe already", "'=", "", ""},
  };
  // Each report, with {name} for the text typed as `name`. The guest bought a
  // lot for 10.00, gave 25.00 and paid 40.00: a balance of -5.00.
  const std::vector<std::pair<const char*, std::string>> reports = {
      {"bidder_totals",
       "Paddle,Name,Lots Won,Subtotal,Tax,Total\r\n101,{Ann},1,10.00,0.00,10.00\r\n"},
      {"lot_results",
       "Lot #,Description,Status,Winning Bid,Winning Paddle\r\n1,{Vase},Sold,10.00,101\r\n"},
      {"payments",
       "Paddle Number,Name,Amount,Method,Reference,Recorded At,Clerk\r\n"
       "101,{Ann},40.00,Cash,{Ref},<time>,{BM}\r\n"},
      {"balances",
       "Paddle Number,Name,Total Due,Paid,Balance,Status\r\n"
       "101,{Ann},35.00,40.00,-5.00,Overpaid by 5.00 \u2014 refund due\r\n"},
      {"catalogue",
       "Lot Number,Description,Donor,Fair Market Value,Status,Winning Bid,Paddle Number,"
       "Opening Bid,Minimum Raise\r\n"
       "1,{Vase},{Donor},20.00,Sold,10.00,101,,\r\n"},
      {"donors",
       "Donor,Lot Number,Description,Fair Market Value,Winning Bid,Paddle Number\r\n"
       "{Donor},1,{Vase},20.00,10.00,101\r\n"},
      {"donations",
       "Paddle Number,Name,Amount,Recorded At,Clerk\r\n101,{Ann},25.00,<time>,{BM}\r\n"},
  };
  // Recorded-at timestamps vary from run to run, so they are replaced by <time> before comparing.
  const std::regex time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      // Every case starts from empty tables, deleting rows that refer to others before the rows
      // they refer to. Then exactly one bidder, lot, sale, payment and donation is rebuilt, all
      // using the same lead.
      UnitOfWork uow(app_->pool());
      uow.db().exec(
          "DELETE FROM donations; DELETE FROM payments; DELETE FROM lot_details;"
          "DELETE FROM sales; DELETE FROM lots; DELETE FROM bidders");
      const std::string lead = c.lead;
      Bidder bidder;
      bidder.paddle_number = 101;
      bidder.name = lead + "Ann";
      add(uow, bidder);
      Lot lot;
      lot.lot_number = 1;
      lot.description = lead + "Vase";
      add(uow, lot);
      // No opening bid and no minimum raise are given, so the catalogue row ends with two empty
      // fields (",,").
      save_lot_details(uow, lot.id, {lead + "Donor", Money::of("20"), std::nullopt, std::nullopt});
      Sale sale;
      sale.lot_id = lot.id;
      sale.bidder_id = bidder.id;
      sale.winning_bid_amount = Money::of("10.00");
      add(uow, sale);
      Payment payment;
      payment.bidder_id = bidder.id;
      payment.amount = Money::of("40.00");
      // The method is stored as "cash" but expected as "Cash" in the payments report.
      payment.method = "cash";
      payment.reference = lead + "Ref";
      payment.clerk_initials = lead + "BM";
      add(uow, payment);
      Donation donation;
      donation.bidder_id = bidder.id;
      donation.amount = Money::of("25.00");
      donation.clerk_initials = lead + "BM";
      add(uow, donation);
      uow.commit();
    }
    // Each report's template is filled in for this case. For example, with lead "=" the text {Ann}
    // becomes '=Ann. Amounts such as -5.00 are not placeholders, so they must appear unchanged.
    for (const auto& [report, shape] : reports) {
      SCOPED_TRACE(report);
      std::string expected = shape;
      for (const char* name : {"Ann", "Vase", "Donor", "Ref", "BM"}) {
        const std::string placeholder = std::string("{") + name + "}";
        const std::string written = c.open + std::string(c.lead) + name + c.close;
        // The variable at is assigned in the condition before each use. Every occurrence of the
        // placeholder is replaced, so a name used twice in one row is handled.
        for (std::size_t at; (at = expected.find(placeholder)) != std::string::npos;) {
          expected.replace(at, placeholder.size(), written);
        }
      }
      const std::string bytes = std::regex_replace(generate(report), time, "<time>");
      EXPECT_EQ(bytes, expected);
    }
  }
}

}  // namespace
}  // namespace gavel
