// Clock: the current time in the forms the program stores and prints.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace gavel {

// `when` (by default the current time) in UTC as stored in DATETIME columns:
// "YYYY-MM-DD HH:MM:SS.ffffff".
std::string utc_timestamp(
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// `when` in the computer's local time, formatted with strftime's `format`
// (file names and the date printed on invoices use local time).
std::string local_time_text(const char* format, std::chrono::system_clock::time_point when =
                                                    std::chrono::system_clock::now());

// A stored UTC timestamp ("2024-05-01 19:04:05.123456") in the computer's
// local time, formatted with `format`; the text itself when it is not a
// timestamp.
std::string stored_time_in_local(const std::string& stored, const char* format);

// The earliest moment at which the computer's clock read `local` (year, month,
// day, hour, minute and second of a std::tm; the other fields are ignored):
// in the hour repeated when the clocks go back, the first of the two. None
// when the clock never read it (a time skipped when the clocks go forward, or
// fields out of range).
std::optional<std::chrono::system_clock::time_point> earliest_local_moment(const std::tm& local);

}  // namespace gavel
