/*
 * Replaces the database's content with a sample auction in two units of work. The first empties
 * every table and adds the settings, bidders and lots, then commits. The second looks those lots
 * and bidders up by number and records sales against their ids, so it must run after the first has
 * committed.
 */
#include "app/setup/seed.h"

#include <iostream>
#include <vector>

#include "app/models/lookups.h"
#include "app/models/schema.h"
#include "app/models/unit_of_work.h"
#include "app/setup/app.h"

namespace gavel {

namespace {

struct SampleBidder {
  std::int64_t paddle;
  const char* name;
  const char* phone;
};

struct SampleSale {
  std::int64_t lot_number;
  std::optional<std::int64_t> paddle;
  const char* amount;
};

constexpr SampleBidder kBidders[] = {
    {101, "Margaret Okafor", "555-1111"},
    {102, "Daniel Brennan", "555-2222"},
    {103, "Sofia Lindqvist", "555-3333"},
};
constexpr const char* kLots[] = {"Signed jersey", "Weekend cabin stay", "Gourmet dinner for two"};

}  // namespace

int seed_command(App& app) {
  std::cout << "Seeding database..." << std::endl;
  {
    UnitOfWork uow(app.pool());
    empty_all_tables(uow);
    Settings settings;
    settings.organization_name = "Riverside Community Foundation";
    settings.tax_rate_percent = Money::from_int(0);
    settings.currency_symbol = "$";
    add(uow, settings);
    for (const auto& sample : kBidders) {
      Bidder bidder;
      bidder.paddle_number = sample.paddle;
      bidder.name = sample.name;
      bidder.phone = sample.phone;
      add(uow, bidder);
    }
    // Lots are numbered 1, 2, 3 in kLots order, which the sale list below relies on.
    std::int64_t number = 1;
    for (const char* description : kLots) {
      Lot lot;
      lot.lot_number = number++;
      lot.description = description;
      add(uow, lot);
    }
    uow.commit();
  }
  {
    // Lot 3 has no paddle and 0.00, so its sale is stored with no bidder: a passed lot.
    const std::vector<SampleSale> sales = {{1, 101, "250.00"}, {2, 103, "900.00"}, {3, {}, "0.00"}};
    UnitOfWork uow(app.pool());
    uow.begin_write();
    for (const auto& sample : sales) {
      Sale sale;
      // value() throws std::bad_optional_access when a lot number or paddle here was not added
      // above, so this list must stay in step with kLots and kBidders.
      sale.lot_id = find_lot_by_number(uow, sample.lot_number).value().id;
      if (sample.paddle) sale.bidder_id = find_bidder_by_paddle(uow, *sample.paddle).value().id;
      sale.winning_bid_amount = Money::of(sample.amount);
      sale.clerk_initials = "AB";
      add(uow, sale);
    }
    uow.commit();
  }
  std::cout << "Database seeded successfully." << std::endl;
  return 0;
}

}  // namespace gavel
