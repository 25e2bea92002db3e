/*
 * Updates the bidders table and answers the registry's questions about paddles and guests: the
 * highest and the next free paddle number, the set of paddle numbers in use, and the sets of
 * bidders who won a sale above zero or made a payment. It also offers a capped name-or-paddle
 * search. Every function runs its statement in the caller's unit of work.
 */
#include "app/models/bidder_registry.h"

#include <limits>

#include "app/models/unit_of_work.h"
#include "app/support/name_search.h"

namespace gavel {

void update_bidder(UnitOfWork& uow, const Bidder& bidder) {
  auto update =
      uow.db().prepare("UPDATE bidders SET paddle_number = ?, name = ?, phone = ? WHERE id = ?");
  // All three editable fields are overwritten together, so the caller passes the whole bidder,
  // unchanged fields included.
  update.bind(1, bidder.paddle_number).bind(2, bidder.name).bind(3, bidder.phone);
  update.bind(4, bidder.id).run();
}

std::optional<std::int64_t> highest_paddle(UnitOfWork& uow) {
  auto query = uow.db().prepare("SELECT max(paddle_number) FROM bidders");
  // max over an empty table yields one null row, read here as no paddle.
  if (!query.step() || query.is_null(0)) return std::nullopt;
  return query.get_int(0);
}

std::optional<std::int64_t> next_free_paddle(UnitOfWork& uow, std::int64_t after) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  // after + 1 would overflow at the largest value, so there is no paddle above it.
  if (after >= kLargest) return std::nullopt;
  // The answer is either `after + 1` or one past a registered number above
  // `after`; the unique index on paddle numbers answers each test.
  auto query = uow.db().prepare(
      "SELECT min(candidate) FROM ("
      "  SELECT ?1 AS candidate"
      "  UNION ALL SELECT paddle_number + 1 FROM bidders"
      "  WHERE paddle_number >= ?1 AND paddle_number < ?2"
      ") WHERE candidate NOT IN (SELECT paddle_number FROM bidders)");
  // ?2 keeps paddle_number below the largest value so that paddle_number + 1 cannot overflow.
  // Example: after 100 with 101, 102 and 105 taken, the candidates are 101, 102, 103 and 106; the
  // first two are taken, so the answer is 103.
  query.bind(1, after + 1).bind(2, kLargest);
  // Null when no candidate is free.
  if (!query.step() || query.is_null(0)) return std::nullopt;
  return query.get_int(0);
}

std::unordered_set<std::int64_t> registered_paddles(UnitOfWork& uow) {
  auto query = uow.db().prepare("SELECT paddle_number FROM bidders");
  std::unordered_set<std::int64_t> paddles;
  while (query.step()) paddles.insert(query.get_int(0));
  return paddles;
}

std::unordered_set<std::int64_t> invoiced_bidder_ids(UnitOfWork& uow) {
  // The test is on the stored number, so an amount stored as 0.004 still counts, although it reads
  // back as 0.00.
  auto query = uow.db().prepare(
      "SELECT DISTINCT bidder_id FROM sales WHERE bidder_id IS NOT NULL AND winning_bid_amount > "
      "0");
  std::unordered_set<std::int64_t> ids;
  while (query.step()) ids.insert(query.get_int(0));
  return ids;
}

std::unordered_set<std::int64_t> paying_bidder_ids(UnitOfWork& uow) {
  // Every payment row counts, whatever its amount.
  auto query = uow.db().prepare("SELECT DISTINCT bidder_id FROM payments");
  std::unordered_set<std::int64_t> ids;
  while (query.step()) ids.insert(query.get_int(0));
  return ids;
}

std::vector<GuestEntry> find_guests(UnitOfWork& uow, std::string_view text, std::size_t limit) {
  std::vector<GuestEntry> found;
  NameSearch search(text);
  // An empty pattern or a zero limit returns nothing without querying.
  if (!search.has_pattern() || limit == 0) return found;
  // Read in paddle order through the unique index, until enough are found: a
  // few letters usually match within the first rows.
  auto query =
      uow.db().prepare("SELECT id, paddle_number, name FROM bidders ORDER BY paddle_number");
  while (query.step()) {
    GuestEntry guest{query.get_int(0), query.get_int(1), query.get_text(2)};
    // A guest matches by name or by paddle number written as decimal text.
    if (!search.found_in(guest.name) && !search.found_in(std::to_string(guest.paddle_number))) {
      continue;
    }
    found.push_back(std::move(guest));
    // Stopping at the limit ends the scan early; the results stay in paddle order.
    if (found.size() == limit) break;
  }
  return found;
}

}  // namespace gavel
