// Donations: gifts given in the paddle raise, each one paddle raised at one
// level, stored in the `donations` table beside the auction's four.
//
// Every function works inside the caller's unit of work (see lookups.h): reads
// see its pending changes, writes stay pending until it commits. Database
// failures are thrown as DbError. SQL is always parameterised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/records.h"

namespace gavel {

class UnitOfWork;

// One gift: a bidder's paddle raised at one level.
struct Donation {
  std::int64_t id = 0;
  std::int64_t bidder_id = 0;
  Money amount;  // as read back: two decimals
  std::string recorded_at;
  std::optional<std::string> clerk_initials;
  std::optional<std::string> desk;  // the desk that took it; none: the head desk
};

std::optional<Donation> find_donation(UnitOfWork& uow, std::int64_t id);

// Inserts the donation, filling in its id and the current UTC time; the amount
// is stored like a sale's and `amount` then holds what a later read gives.
void add(UnitOfWork& uow, Donation& donation);

void remove(UnitOfWork& uow, const Donation& donation);

// Whether the bidder has any donation.
bool bidder_has_donations(UnitOfWork& uow, std::int64_t bidder_id);

// How many donations the bidder has whose stored amount equals `amount` once
// stored (the same level called again).
std::int64_t donations_at_level(UnitOfWork& uow, std::int64_t bidder_id, const Money& amount);

struct DonationView {
  Donation donation;
  std::int64_t paddle_number = 0;
  std::string name;
};

// The `limit` latest donations, latest first, with their bidder.
std::vector<DonationView> recent_donations(UnitOfWork& uow, int limit);

// Every donation, oldest first (by time, then by id), with its bidder.
std::vector<DonationView> all_donations(UnitOfWork& uow);

// The gifts at one level (one stored amount), over every bidder.
struct LevelTally {
  Money level;  // as read back, two decimals
  std::int64_t gifts = 0;
  std::int64_t donors = 0;  // distinct bidders among the gifts
};

// Every level given at, highest first.
std::vector<LevelTally> level_tallies(UnitOfWork& uow);

// How many distinct bidders gave at any level.
std::int64_t donor_count(UnitOfWork& uow);

}  // namespace gavel
