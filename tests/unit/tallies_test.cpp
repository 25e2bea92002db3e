// Tests of the tallies shared by the reports page and the CSV reports: which
// sales count, in what order rows come, and that sums are the database's sums
// read back once.

#include "app/billing/tallies.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/lookups.h"
#include "app/models/unit_of_work.h"
#include "app/setup/app.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

class TalliesTest : public ::testing::Test {
 protected:
  // Fields are built in declaration order: dir_, then app_ on dir_'s path, then uow_ on app_'s
  // pool; reordering the fields would use one before it exists.
  TalliesTest() : app_(create_app(dir_.path(), "test-secret-key")), uow_(app_->pool()) {}

  std::int64_t add_bidder(std::int64_t paddle, const std::string& name) {
    Bidder bidder;
    bidder.paddle_number = paddle;
    bidder.name = name;
    add(uow_, bidder);
    // Returns the id that add leaves in the bidder; the tests pass it on as the sale's bidder.
    return bidder.id;
  }

  std::int64_t add_lot(std::int64_t number, const std::string& description = "Item") {
    Lot lot;
    lot.lot_number = number;
    lot.description = description;
    add(uow_, lot);
    return lot.id;
  }

  // Stores the amount as the clerking page does: the typed decimal as a double.
  void add_sale(std::int64_t lot_id, std::optional<std::int64_t> bidder_id, const char* amount) {
    Sale sale;
    sale.lot_id = lot_id;
    sale.bidder_id = bidder_id;
    // Money::of parses the decimal text, so amounts such as "2.675" and "0.004" keep the digits
    // the tests rely on.
    sale.winning_bid_amount = Money::of(amount);
    add(uow_, sale);
  }

  testing::TempDir dir_;
  std::unique_ptr<App> app_;
  UnitOfWork uow_;
};

std::string text_of(const std::optional<Money>& amount) {
  // "none" keeps a missing amount apart from a stored zero, which prints "0.00".
  return amount ? amount->to_string() : "none";
}

TEST_F(TalliesTest, LotsWithoutSalesGiveNoBidderTotalsAndEmptyResults) {
  // Lots are added out of number order, so the ascending order checked below must come from the
  // query.
  add_lot(2, "Quilt");
  add_lot(1, "Signed jersey");

  EXPECT_TRUE(bidder_totals(uow_).empty());
  const auto results = lot_results(uow_);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].lot_number, 1);
  EXPECT_EQ(results[0].description, "Signed jersey");
  EXPECT_EQ(results[1].lot_number, 2);
  for (const auto& row : results) {
    EXPECT_FALSE(row.winning_bid_amount.has_value()) << row.lot_number;
    EXPECT_FALSE(row.paddle_number.has_value()) << row.lot_number;
    EXPECT_FALSE(is_sold(row)) << row.lot_number;
  }
}

TEST_F(TalliesTest, BidderTotalsCountOnlyStoredAmountsAboveZeroAndSumInTheDatabase) {
  // Registered out of paddle order, so the order must come from the query.
  const auto b102 = add_bidder(102, "Daniel Brennan");
  const auto b101 = add_bidder(101, "Margaret Okafor");
  const auto b103 = add_bidder(103, "Sofia Lindqvist");
  add_bidder(104, "No Sales");
  const auto b105 = add_bidder(105, "Only Zero");
  // Each 2.675 reads back as 2.67; their stored sum reads back as 5.35.
  add_sale(add_lot(1), b101, "2.675");
  add_sale(add_lot(2), b101, "2.675");
  add_sale(add_lot(3), b101, "0.00");  // recorded at zero: not won
  add_sale(add_lot(4), b102, "900");
  add_sale(add_lot(5), b103, "0.004");  // above zero as stored, 0.00 as read
  // Zero and negative amounts count as nothing, so paddle 105, like 104, gets no total row.
  add_sale(add_lot(6), b105, "0");
  add_sale(add_lot(7), b105, "-5.00");
  add_sale(add_lot(8), std::nullopt, "300.00");  // no bidder: counts for nobody

  const auto totals = bidder_totals(uow_);
  ASSERT_EQ(totals.size(), 3u);
  struct Expected {
    std::int64_t paddle;
    const char* name;
    std::int64_t lots_won;
    const char* subtotal;
  };
  // Adding the two read-back 2.67s would give 5.34, so 5.35 shows the database summed the stored
  // amounts; 103's 0.004 counts as a lot won although it prints as 0.00.
  const Expected expected[] = {
      {101, "Margaret Okafor", 2, "5.35"},
      {102, "Daniel Brennan", 1, "900.00"},
      {103, "Sofia Lindqvist", 1, "0.00"},
  };
  for (std::size_t i = 0; i < totals.size(); ++i) {
    SCOPED_TRACE("paddle " + std::to_string(expected[i].paddle));
    EXPECT_EQ(totals[i].paddle_number, expected[i].paddle);
    EXPECT_EQ(totals[i].name, expected[i].name);
    EXPECT_EQ(totals[i].lots_won, expected[i].lots_won);
    EXPECT_EQ(text_of(totals[i].subtotal), expected[i].subtotal);
  }
}

TEST_F(TalliesTest, LotResultsListEveryLotWithItsSaleAndBidderByLotNumber) {
  const auto b101 = add_bidder(101, "Margaret Okafor");
  const auto b0 = add_bidder(0, "Paddle Zero");
  add_sale(add_lot(30, "Weekend cabin stay"), b101, "250");
  add_lot(10, "Gourmet dinner");                             // no sale
  add_sale(add_lot(20, "Signed jersey"), b101, "0.00");      // bidder, nothing paid
  add_sale(add_lot(5, "Painting"), std::nullopt, "250.00");  // amount, no bidder
  add_sale(add_lot(40, "Quilt"), b101, "0.004");             // reads back as 0.00
  add_sale(add_lot(50, "Paddle zero"), b0, "75.00");

  struct Expected {
    std::int64_t lot;
    const char* amount;
    std::optional<std::int64_t> paddle;
    const char* name;
    bool sold;
  };
  // Lots are added as 30, 10, 20, 5, 40, 50 and must come back sorted; a lot without a bidder has
  // an empty name rather than none.
  const Expected expected[] = {
      {5, "250.00", std::nullopt, "", false},      {10, "none", std::nullopt, "", false},
      {20, "0.00", 101, "Margaret Okafor", false}, {30, "250.00", 101, "Margaret Okafor", true},
      {40, "0.00", 101, "Margaret Okafor", false}, {50, "75.00", 0, "Paddle Zero", false},
  };
  const auto results = lot_results(uow_);
  ASSERT_EQ(results.size(), std::size(expected));
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("lot " + std::to_string(expected[i].lot));
    EXPECT_EQ(results[i].lot_number, expected[i].lot);
    EXPECT_EQ(text_of(results[i].winning_bid_amount), expected[i].amount);
    EXPECT_EQ(results[i].paddle_number, expected[i].paddle);
    EXPECT_EQ(results[i].bidder_name, expected[i].name);
    // Only lot 30 counts as sold: lot 40's 0.004 reads as 0.00 and does not, and neither does lot
    // 50, though paddle 0 paid 75.00.
    EXPECT_EQ(is_sold(results[i]), expected[i].sold);
  }
}

TEST_F(TalliesTest, SummaryOfAnEmptyAuctionIsAllZero) {
  const AuctionSummary summary = auction_summary(uow_);
  EXPECT_EQ(summary.total_lots, 0);
  EXPECT_EQ(summary.sold_lots, 0);
  EXPECT_EQ(summary.unsold_lots, 0);
  EXPECT_EQ(summary.total_hammer.to_string(), "0.00");
  // With no sold lots the average is 0.00, not a division by zero.
  EXPECT_EQ(summary.avg_price.to_string(), "0.00");
}

TEST_F(TalliesTest, SummaryCountsASaleAsSoldOnlyWithABidderAndAnAmountAboveZero) {
  const auto b101 = add_bidder(101, "Margaret Okafor");
  add_sale(add_lot(1), b101, "250.00");
  add_sale(add_lot(2), std::nullopt, "100.00");  // no bidder
  add_sale(add_lot(3), b101, "0.00");            // nothing paid

  const AuctionSummary summary = auction_summary(uow_);
  // Lot 2 has no bidder and lot 3 paid nothing, so one of three is sold and the hammer total is
  // 250.00, not 350.00.
  EXPECT_EQ(summary.total_lots, 3);
  EXPECT_EQ(summary.sold_lots, 1);
  EXPECT_EQ(summary.unsold_lots, 2);
  EXPECT_EQ(summary.total_hammer.to_string(), "250.00");
  EXPECT_EQ(summary.avg_price.to_string(), "250.00");
}

// The average is the exact quotient: two decimals when it divides evenly, 28
// significant digits when it does not, never rounded to cents.
TEST_F(TalliesTest, SummaryAveragePriceIsTheUnroundedQuotient) {
  struct Case {
    std::vector<const char*> amounts;
    const char* total;
    const char* average;
  };
  const Case cases[] = {
      {{"125.00", "125.00"}, "250.00", "125.00"},
      {{"33.00", "33.00", "34.00"}, "100.00", "33.33333333333333333333333333"},
      {{"12.50", "12.50", "12.50", "12.50", "12.50", "12.50", "12.50", "12.50"}, "100.00", "12.50"},
      {{"0.10", "0.15"}, "0.25", "0.125"},
  };
  // Each case gets a new paddle number, so each bidder is new.
  std::int64_t paddle = 100;
  for (const Case& c : cases) {
    // Each case starts from empty tables; sales go first because they point at lots and bidders.
    uow_.db().exec("DELETE FROM sales; DELETE FROM lots; DELETE FROM bidders;");
    const auto bidder = add_bidder(++paddle, "Bidder");
    std::int64_t lot = 0;
    for (const char* amount : c.amounts) add_sale(add_lot(++lot), bidder, amount);

    const AuctionSummary summary = auction_summary(uow_);
    SCOPED_TRACE(std::string("total ") + c.total);
    EXPECT_EQ(summary.sold_lots, static_cast<std::int64_t>(c.amounts.size()));
    EXPECT_EQ(summary.total_hammer.to_string(), c.total);
    // For example 100.00 / 3 gives 33. followed by 26 threes, 28 significant digits, and 0.25 / 2
    // stays 0.125 rather than becoming 0.13.
    EXPECT_EQ(summary.avg_price.to_string(), c.average);
  }
}

}  // namespace
}  // namespace gavel
