// Writes a large, realistic event into a data folder through the program's own
// records code, so every stored form is what the program itself writes:
// 5,000 bidders, 10,000 lots, 9,000 sales spread over 3,000 winning bidders
// (paddle 100 holds a 1,000-line invoice), 5,000 payments at the checkout
// desk touching every bidder (two thirds of the winners among them), 300
// donations in the paddle raise at four levels, and a donor and fair market
// value for every lot.
//
//   make_event DATA_DIR
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "app/models/donations.h"
#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/payments.h"
#include "app/models/unit_of_work.h"
#include "app/setup/app.h"

namespace {

const std::vector<std::string> kFirst = {"Margaret", "José", "Zoë", "Liam", "Aoife", "Søren", "Chloé", "Mateo",
                                         "Priya", "Björn", "Amélie", "Noah", "Fatima", "Łukasz", "Hannah", "Yusuf",
                                         "Olivia", "Hiroshi", "Ingrid", "Rafael"};
const std::vector<std::string> kLast = {"Smith", "Okafor", "García", "Müller", "O'Brien", "Nguyen", "Kowalski",
                                        "Johansson", "Smithson", "Dubois", "Rossi", "Patel", "Fernández",
                                        "Brennan", "Lindqvist", "Yamamoto", "Novák", "Hernández", "Walsh", "Côté"};
const std::vector<std::string> kItems = {"Signed jersey", "Weekend cabin stay", "Gourmet dinner for two",
                                         "Hand-thrown ceramic vase", "Week at a lakeside chalet",
                                         "Crème brûlée cooking class", "Vintage wine collection (six bottles)",
                                         "Framed watercolour of the harbour", "Spa day for two",
                                         "Private guided museum tour", "Quilt made by the sewing circle",
                                         "Season tickets, front row", "Café gift basket"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_event DATA_DIR" << std::endl;
    return 2;
  }
  std::filesystem::path data_dir = argv[1];
  for (const char* sub : {"backups", "exports/invoices", "exports/reports"}) {
    std::filesystem::create_directories(data_dir / sub);
  }
  auto app = gavel::create_app(data_dir, "bench");
  std::mt19937 random(12345);
  gavel::UnitOfWork uow(app->pool());
  uow.begin_write();
  std::vector<std::int64_t> bidder_ids;
  for (int i = 0; i < 5000; ++i) {
    gavel::Bidder bidder;
    bidder.paddle_number = 100 + i;
    bidder.name = kFirst[random() % kFirst.size()] + " " + kLast[random() % kLast.size()];
    bidder.phone = "555-" + std::to_string(1000 + random() % 9000);
    gavel::add(uow, bidder);
    bidder_ids.push_back(bidder.id);
  }
  std::vector<std::int64_t> lot_ids;
  for (int i = 1; i <= 10000; ++i) {
    gavel::Lot lot;
    lot.lot_number = i;
    lot.description = kItems[random() % kItems.size()] + ", donated by the " + kLast[random() % kLast.size()] +
                      " family (lot " + std::to_string(i) + ")";
    gavel::add(uow, lot);
    lot_ids.push_back(lot.id);
  }
  // 9,000 sales over the first 3,000 bidders. Paddle 100 wins the first 1,000
  // lots, so that its invoice measures a 1,000-line table; the other 8,000
  // sales go round the next 2,999 bidders.
  for (int i = 0; i < 9000; ++i) {
    gavel::Sale sale;
    sale.lot_id = lot_ids[static_cast<std::size_t>(i)];
    sale.bidder_id = bidder_ids[i < 1000 ? 0 : static_cast<std::size_t>(1 + (i - 1000) % 2999)];
    sale.winning_bid_amount =
        gavel::Money::of(std::to_string(20 + random() % 4980) + "." + std::to_string(10 + random() % 90));
    sale.clerk_initials = "BM";
    gavel::add(uow, sale);
  }
  // The checkout desk: of the 3,000 winners a third paid once in cash, a
  // third twice (check and card), a third nothing yet; each of the other
  // 2,000 bidders paid 20.00 at the door, so that every bidder has an account
  // in the balances file.
  const char* const kMethods[] = {"cash", "check", "card", "other"};
  auto pay = [&](std::int64_t bidder_id, const char* amount, int method, const char* reference) {
    gavel::Payment payment;
    payment.bidder_id = bidder_id;
    payment.amount = gavel::Money::of(amount);
    payment.method = kMethods[method];
    if (reference != nullptr) payment.reference = reference;
    payment.clerk_initials = "CK";
    gavel::add(uow, payment);
  };
  for (std::size_t i = 0; i < bidder_ids.size(); ++i) {
    if (i >= 3000) {
      pay(bidder_ids[i], "20.00", 3, "At the door");
    } else if (i % 3 == 0) {
      pay(bidder_ids[i], "100.00", 0, nullptr);
    } else if (i % 3 == 1) {
      pay(bidder_ids[i], "50.00", 1, "Check 1001");
      pay(bidder_ids[i], "25.50", 2, "4242");
    }
  }
  // The paddle raise: 300 gifts at four levels, from winners and others alike;
  // every seventh giver raises the same paddle twice at its level.
  const char* const kLevels[] = {"1000.00", "500.00", "250.00", "100.00"};
  for (int i = 0; i < 300; ++i) {
    const int giver = i % 7 == 6 ? i - 1 : i;
    gavel::Donation donation;
    donation.bidder_id = bidder_ids[static_cast<std::size_t>(giver * 37 % 5000)];
    donation.amount = gavel::Money::of(kLevels[giver % 4]);
    donation.clerk_initials = "DR";
    gavel::add(uow, donation);
  }
  // The catalogue: who gave each lot and what it is worth.
  for (std::size_t i = 0; i < lot_ids.size(); ++i) {
    gavel::LotDetails details;
    details.donor = kLast[random() % kLast.size()] + " " + (i % 3 == 0 ? "Bakery" : i % 3 == 1 ? "family" : "& Sons");
    details.fair_market_value = gavel::Money::of(std::to_string(10 + random() % 2000) + ".00");
    gavel::save_lot_details(uow, lot_ids[i], details);
  }
  uow.commit();
  std::cout << "wrote 5000 bidders, 10000 lots, 9000 sales, 5000 payments, 300 donations, 10000 lot details to " << app->config().db_path << std::endl;
  return 0;
}
