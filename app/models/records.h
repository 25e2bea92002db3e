// The four records the auction keeps, as plain values.
//
// Records are copied freely; none holds a database handle. Timestamps are the
// stored text "YYYY-MM-DD HH:MM:SS.ffffff" in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/support/money.h"

namespace gavel {

// A registered bidder; paddle numbers are unique across bidders.
struct Bidder {
  std::int64_t id = 0;
  std::int64_t paddle_number = 0;
  std::string name;
  std::optional<std::string> phone;  // unset when the form had no phone field
  std::string created_at;
};

// One item offered; lot numbers are unique across lots.
struct Lot {
  std::int64_t id = 0;
  std::int64_t lot_number = 0;
  std::string description;
};

// The recorded result of one lot; at most one per lot.
struct Sale {
  std::int64_t id = 0;
  std::int64_t lot_id = 0;
  std::optional<std::int64_t> bidder_id;  // none: the lot found no buyer
  Money winning_bid_amount;               // as read back: two decimals
  std::string recorded_at;
  std::optional<std::string> clerk_initials;
};

// The organisation's name in the settings row made when there is none.
inline constexpr const char* kDefaultOrganizationName = "My Organization";

// The organisation's settings; only the first row is used. (A row written
// without a name gets the column's own default, "Auction".)
struct Settings {
  std::int64_t id = 0;
  std::string organization_name = "Auction";
  Percent tax_rate_percent;  // as read back: two decimals, e.g. 8.25
  std::string currency_symbol = "$";
};

}  // namespace gavel
