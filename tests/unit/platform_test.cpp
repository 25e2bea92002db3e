// The platform unit on the system the tests run on: Linux here, Windows under
// Wine (tests/windows).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "app/platform/platform.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Truncates any earlier content and writes the bytes exactly as given.
void write_all(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(Platform, PathsRoundTripUtf8AndNameRealFiles) {
  testing::TempDir dir;
  // The names cover accented Latin, Greek, Vietnamese, Cyrillic and an emoji outside the Basic
  // Multilingual Plane, which a UTF-16 path must hold as a surrogate pair.
  for (const std::string name :
       {"Gala", "Zoë", "Δημήτρης Παπαδόπουλος", "Nguyễn Thị Hương", "Екатерина", "emoji 🎉"}) {
    const fs::path folder = dir.path() / platform::path_from_utf8(name);
    // create_directories answers true only when it made the folder, so each name must map to a new
    // folder of its own.
    ASSERT_TRUE(fs::create_directories(folder)) << name;
    write_all(folder / "auction.db", name);
    EXPECT_EQ(platform::utf8_from_path(folder.filename()), name);
    EXPECT_EQ(read_all(folder / "auction.db"), name);
  }
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    listed.push_back(platform::utf8_from_path(entry.path().filename()));
  }
  // Six entries show that no two names collapsed onto the same folder.
  EXPECT_EQ(listed.size(), 6u);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Δημήτρης Παπαδόπουλος"), listed.end());
}

TEST(Platform, ReplaceFileSwapsInTheNewContentAndRemovesTheOldName) {
  testing::TempDir dir;
  const fs::path target = dir.path() / platform::path_from_utf8("lot_results_Zoë.csv");
  const fs::path temp = dir.path() / "lot_results.csv.tmp";
  write_all(target, "old");
  write_all(temp, "new");
  // The temporary name must be gone afterwards, so the replacement moves the file rather than
  // copying it.
  platform::replace_file(temp, target);
  EXPECT_EQ(read_all(target), "new");
  EXPECT_FALSE(fs::exists(temp));
  // A missing source is an error and leaves the target alone.
  EXPECT_THROW(platform::replace_file(temp, target), fs::filesystem_error);
  EXPECT_EQ(read_all(target), "new");
}

TEST(Platform, UtcCalendarTimeRoundTrips) {
  // Converting to calendar time and back must give the same second, here for the epoch and for a
  // leap day.
  for (std::time_t when : {std::time_t(0), std::time_t(951782400), std::time_t(1798761599)}) {
    EXPECT_EQ(platform::time_from_utc(platform::utc_calendar_time(when)), when);
  }
  const std::tm leap = platform::utc_calendar_time(951782400);  // 2000-02-29 00:00:00
  // tm_year counts from 1900 and tm_mon from zero, so 100 and 1 mean February 2000.
  EXPECT_EQ(leap.tm_year, 100);
  EXPECT_EQ(leap.tm_mon, 1);
  EXPECT_EQ(leap.tm_mday, 29);
}

TEST(Platform, ExecutableFolderIsAnExistingAbsoluteFolder) {
  // An absolute folder does not depend on the working directory the tests happen to run in.
  const fs::path folder = platform::executable_folder();
  EXPECT_TRUE(folder.is_absolute()) << platform::utf8_from_path(folder);
  EXPECT_TRUE(fs::is_directory(folder)) << platform::utf8_from_path(folder);
}

}  // namespace
}  // namespace gavel
