/*
 * Converts between time points and text. It writes UTC timestamps with microseconds and strftime
 * text in local time, and shows stored UTC text in local time. It also maps a local clock reading
 * back to the earliest moment that matches. Calendar fields come from the platform helpers, and
 * the daylight-saving checks depend on reading each time_t back through them.
 */
#include "app/support/clock.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "app/platform/platform.h"

namespace gavel {

std::string utc_timestamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // The microseconds past the whole second; to_time_t supplies the seconds. For example, 1.5 s
  // after the epoch gives 1 second and 500000 microseconds.
  auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
  std::time_t seconds = system_clock::to_time_t(now);
  const std::tm utc = platform::utc_calendar_time(seconds);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(micros));
  return text;
}

std::string local_time_text(const char* format, std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const std::tm local = platform::local_calendar_time(seconds);
  char text[64];
  // strftime returns 0 when the result does not fit in 64 bytes, giving an empty string.
  std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

namespace {

bool same_reading(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> earliest_local_moment(const std::tm& local) {
  std::tm fields = local;
  fields.tm_isdst = -1;  // whatever daylight saving time said then
  const std::time_t guess = std::mktime(&fields);
  // mktime normalises out-of-range fields and moves skipped times, so a result whose local reading
  // differs from the request means the clock never showed it. For example, 02:30 on a night the
  // clocks go forward comes back as 03:30 and is refused.
  if (guess == -1 || !same_reading(platform::local_calendar_time(guess), local)) {
    return std::nullopt;
  }
  // A reading of the repeated hour names two moments, one hour apart, and
  // mktime may answer either.
  const std::time_t earlier = guess - 3600;
  // If one hour earlier reads the same, guess was the second pass through the repeated hour, as
  // with 01:30 on the night the clocks go back; the earlier moment wins.
  if (same_reading(platform::local_calendar_time(earlier), local)) {
    return std::chrono::system_clock::from_time_t(earlier);
  }
  return std::chrono::system_clock::from_time_t(guess);
}

namespace {

// Reads the form the database writes, "2024-05-01 19:30:05", digit by digit;
// false for any other text.
bool read_stored_time(const std::string& stored, std::tm& utc) {
  static constexpr std::string_view kForm = "0000-00-00 00:00:00";
  if (stored.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = stored[i] >= '0' && stored[i] <= '9';
    // Each '0' in kForm needs a digit there, and every other position must hold exactly the same
    // character.
    if (kForm[i] == '0' ? !digit : stored[i] != kForm[i]) return false;
  }
  auto number = [&stored](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (stored[i] - '0');
    return value;
  };
  utc.tm_year = number(0, 4);
  utc.tm_mon = number(5, 2);
  utc.tm_mday = number(8, 2);
  utc.tm_hour = number(11, 2);
  utc.tm_min = number(14, 2);
  utc.tm_sec = number(17, 2);
  return true;
}

}  // namespace

std::string stored_time_in_local(const std::string& stored, const char* format) {
  // A value with microseconds, such as "2024-05-01 19:04:05.123456", is longer than the exact
  // form, so it takes the sscanf path, which reads the six numbers and ignores the fraction.
  std::tm utc{};
  // Other forms (a time typed into the database by hand) are read leniently.
  if (!read_stored_time(stored, utc) &&
      std::sscanf(stored.c_str(), "%d-%d-%d %d:%d:%d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec) != 6) {
    return stored;
  }
  // Both readers give the calendar year and a month from 1, while std::tm counts years from 1900
  // and months from 0.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return local_time_text(format,
                         std::chrono::system_clock::from_time_t(platform::time_from_utc(utc)));
}

}  // namespace gavel
