#include "app/support/clock.h"

#include <cstdio>
#include <ctime>

#include "app/platform/platform.h"

namespace gavel {

std::string utc_timestamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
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
  std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

std::string stored_time_in_local(const std::string& stored, const char* format) {
  std::tm utc{};
  if (std::sscanf(stored.c_str(), "%d-%d-%d %d:%d:%d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec) != 6) {
    return stored;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return local_time_text(format,
                         std::chrono::system_clock::from_time_t(platform::time_from_utc(utc)));
}

}  // namespace gavel
