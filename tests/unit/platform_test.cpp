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

void write_all(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(Platform, PathsRoundTripUtf8AndNameRealFiles) {
  testing::TempDir dir;
  for (const std::string name :
       {"Gala", "Zoë", "Δημήτρης Παπαδόπουλος", "Nguyễn Thị Hương", "Екатерина", "emoji 🎉"}) {
    const fs::path folder = dir.path() / platform::path_from_utf8(name);
    ASSERT_TRUE(fs::create_directories(folder)) << name;
    write_all(folder / "auction.db", name);
    EXPECT_EQ(platform::utf8_from_path(folder.filename()), name);
    EXPECT_EQ(read_all(folder / "auction.db"), name);
  }
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    listed.push_back(platform::utf8_from_path(entry.path().filename()));
  }
  EXPECT_EQ(listed.size(), 6u);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Δημήτρης Παπαδόπουλος"), listed.end());
}

TEST(Platform, ReplaceFileSwapsInTheNewContentAndRemovesTheOldName) {
  testing::TempDir dir;
  const fs::path target = dir.path() / platform::path_from_utf8("lot_results_Zoë.csv");
  const fs::path temp = dir.path() / "lot_results.csv.tmp";
  write_all(target, "old");
  write_all(temp, "new");
  platform::replace_file(temp, target);
  EXPECT_EQ(read_all(target), "new");
  EXPECT_FALSE(fs::exists(temp));
  // A missing source is an error and leaves the target alone.
  EXPECT_THROW(platform::replace_file(temp, target), fs::filesystem_error);
  EXPECT_EQ(read_all(target), "new");
}

TEST(Platform, CopiesModificationTimeAndWriteProtection) {
  testing::TempDir dir;
  const fs::path source = dir.path() / "auction.db";
  const fs::path copy = dir.path() / platform::path_from_utf8("backup_Ω.db");
  write_all(source, "source");
  write_all(copy, "copy");
  const auto when = fs::last_write_time(source) - std::chrono::hours(24 * 400);
  fs::last_write_time(source, when);
  fs::permissions(source, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_FALSE(platform::copy_times_and_permissions(source, copy));
  EXPECT_EQ(fs::last_write_time(copy), when);
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::owner_write, fs::perms::none);
  fs::permissions(source, fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);

  const auto failure = platform::copy_times_and_permissions(dir.path() / "missing.db", copy);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, platform::CopyAttributesFailure::Step::kReadSource);
}

TEST(Platform, UtcCalendarTimeRoundTrips) {
  for (std::time_t when : {std::time_t(0), std::time_t(951782400), std::time_t(1798761599)}) {
    EXPECT_EQ(platform::time_from_utc(platform::utc_calendar_time(when)), when);
  }
  const std::tm leap = platform::utc_calendar_time(951782400);  // 2000-02-29 00:00:00
  EXPECT_EQ(leap.tm_year, 100);
  EXPECT_EQ(leap.tm_mon, 1);
  EXPECT_EQ(leap.tm_mday, 29);
}

TEST(Platform, ExecutableFolderIsAnExistingAbsoluteFolder) {
  const fs::path folder = platform::executable_folder();
  EXPECT_TRUE(folder.is_absolute()) << platform::utf8_from_path(folder);
  EXPECT_TRUE(fs::is_directory(folder)) << platform::utf8_from_path(folder);
}

}  // namespace
}  // namespace gavel
