// Stored times (UTC, as the database writes them) shown in the local time of
// the machine: the database's own form, and the looser forms a time typed in
// by hand may take.
#include "app/support/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace gavel {
namespace {

TEST(Clock, StoredTimesAreShownInLocalTime) {
  // New York's rules, written out, so that no time zone database is needed.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"2024-05-01 19:30:05", "2024-05-01 15:30:05"},   // summer time
      {"2024-01-15 03:00:00", "2024-01-14 22:00:00"},   // winter, the day before
      {"2024-5-1 19:30:05", "2024-05-01 15:30:05"},     // typed by hand
      {" 2024-05-01 19:30:05", "2024-05-01 15:30:05"},  // a leading space
      {"2024-05-01T19:30:05", "2024-05-01T19:30:05"},   // not read: kept as stored
      {"yesterday", "yesterday"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_time_in_local(c.stored, "%Y-%m-%d %H:%M:%S"), c.shown) << c.stored;
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace gavel
