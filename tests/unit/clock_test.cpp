// Stored times (UTC, as the database writes them) shown in the local time of
// the machine: the database's own form, and the looser forms a time typed in
// by hand may take.
#include "app/support/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <ctime>
#include <optional>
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

TEST(Clock, ALocalReadingNamesItsEarliestMoment) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  auto reading = [](int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    return earliest_local_moment(local);
  };
  auto utc = [](const std::optional<std::chrono::system_clock::time_point>& moment) {
    return moment ? utc_timestamp(*moment) : std::string("none");
  };
  EXPECT_EQ(utc(reading(2024, 5, 1, 15, 30, 5)), "2024-05-01 19:30:05.000000");
  EXPECT_EQ(utc(reading(2024, 1, 14, 22, 0, 0)), "2024-01-15 03:00:00.000000");
  // 01:30 on 3 November came twice, in summer time and then in winter time.
  EXPECT_EQ(utc(reading(2024, 11, 3, 1, 30, 0)), "2024-11-03 05:30:00.000000");
  EXPECT_EQ(utc(reading(2024, 11, 3, 2, 30, 0)), "2024-11-03 07:30:00.000000");
  // 02:30 on 10 March never came; a minute 61 never does.
  EXPECT_EQ(utc(reading(2024, 3, 10, 2, 30, 0)), "none");
  EXPECT_EQ(utc(reading(2024, 5, 1, 15, 61, 0)), "none");
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace gavel
