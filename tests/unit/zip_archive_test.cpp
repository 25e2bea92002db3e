// The zip archive unit: what it packs reads back whole, through libzip and
// through Python's own zip reader; bad names and damaged archives are refused.
#include "app/services/zip_archive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

// A fixed time keeps the stored dates predictable, which the Python listing checks by year.
const auto kWhen = std::chrono::system_clock::from_time_t(1730585700);  // 2024-11-02

TEST(ZipArchive, MembersReadBackInOrderWithTheirUtf8Names) {
  std::string large(200000, '\0');
  // 7919 mod 251 is 138 and 251 is prime, so i*138 mod 251 cycles through every byte value 0 to
  // 250, NUL included, and the member is not one repeated byte.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
  const std::vector<ZipMember> members = {
      {"README.txt", "Read me.\r\n"},
      {"empty.csv", ""},
      {"Παπαδόπουλος_王秀英.csv", "Name\r\nΠαπαδόπουλος\r\n"},
      {"large.db", large},
  };
  const std::string archive = make_zip_archive(members, kWhen);

  const std::vector<UnzippedFile> files = read_zip_archive(archive);
  // Stopping on a count mismatch keeps the loop from indexing past the end of files.
  ASSERT_EQ(files.size(), members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(files[i].name, members[i].name);
    EXPECT_EQ(files[i].bytes, members[i].bytes) << members[i].name;
  }

  // Another reader sees the same names (stored with the UTF-8 flag) and bytes.
  testing::TempDir dir;
  const auto path = dir.path() / "package.zip";
  std::ofstream(path, std::ios::binary) << archive;
  int status = -1;
  // The script exits non-zero if testzip finds a bad CRC, then prints each name, whether flag bit
  // 0x800 is set, the unpacked size and the year.
  const std::string listed = testing::run_program(
      {"python3", "-c",
       "import sys, zipfile, hashlib\n"
       "z = zipfile.ZipFile(sys.argv[1])\n"
       "assert z.testzip() is None\n"
       "for i in z.infolist():\n"
       "    print(i.filename, i.flag_bits & 0x800 != 0, len(z.read(i)), i.date_time[0])\n",
       path.string()},
      &status);
  EXPECT_EQ(status, 0);
  // Only the non-ASCII name carries the flag; its 32 bytes are 6 for Name\r\n, 24 for twelve
  // two-byte Greek letters and 2 for the last line break.
  EXPECT_EQ(listed,
            "README.txt False 10 2024\n"
            "empty.csv False 0 2024\n"
            "Παπαδόπουλος_王秀英.csv True 32 2024\n"
            "large.db False 200000 2024\n");
}

TEST(ZipArchive, RefusesNamesItCannotStore) {
  const struct {
    std::vector<ZipMember> members;
    const char* message;
  } cases[] = {
      {{{"a.csv", "1"}, {"a.csv", "2"}}, "The zip file would hold a.csv twice."},
      {{{"", "1"}}, "A file in the zip file has no name or a name that is not UTF-8 text."},
      {{{"bad\xff.csv", "1"}},
       "A file in the zip file has no name or a name that is not UTF-8 text."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      make_zip_archive(c.members, kWhen);
      // Returning without a throw fails the case; an exception other than ZipError escapes the
      // loop and fails the whole test.
      ADD_FAILURE() << "accepted";
    } catch (const ZipError& refused) {
      EXPECT_STREQ(refused.what(), c.message);
    }
  }
}

TEST(ZipArchive, ADamagedArchiveIsNotReadAsGood) {
  std::string archive =
      make_zip_archive({{"report.csv", std::string(5000, 'x') + "the end"}}, kWhen);
  // Half an archive, and text that is no archive at all, must both throw rather than yield files.
  EXPECT_THROW(read_zip_archive(archive.substr(0, archive.size() / 2)), ZipError);
  EXPECT_THROW(read_zip_archive("not a zip file"), ZipError);
  // One byte of the compressed data changed: the stored CRC no longer matches.
  archive[50] = static_cast<char>(archive[50] ^ 0x10);
  EXPECT_THROW(read_zip_archive(archive), ZipError);
}

}  // namespace
}  // namespace gavel
