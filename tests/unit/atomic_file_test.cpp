// Tests of writing a file whole or not at all.

#include "app/support/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes, so the comparisons below see exactly what was written, including
// the non-ASCII name and an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists a folder's direct entries, sorted so that comparisons do not depend on the order the
// folder is walked in; a temporary file left beside the target would show up here.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Limits the size of files this process writes while it lives, with the
// signal that would end the process ignored, so that a write past the limit
// fails with EFBIG instead.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Saves the current limits first so that the destructor can put back both the soft and the
    // hard value; only the soft limit (rlim_cur) is lowered below.
    getrlimit(RLIMIT_FSIZE, &saved_);
    // If SIGXFSZ were not ignored, passing the limit would end the whole test process instead of
    // making the write fail with EFBIG.
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(AtomicFileTest, WritesTheWholeFileAndLeavesNoTemporaryFile) {
  const testing::TempDir dir;
  const fs::path target = dir.path() / "report.csv";
  // Starting from an existing file shows that the write replaces the old content rather than
  // adding to it.
  std::ofstream(target) << "old content";
  write_file_atomically(target, "Paddle,Name\n101,Zoë\n");
  EXPECT_EQ(read_file(target), "Paddle,Name\n101,Zoë\n");
  // Empty content must still give an empty file, not leave the previous text behind.
  write_file_atomically(target, "");
  EXPECT_EQ(read_file(target), "");
  // Only the target is left: neither write leaves a temporary file in the folder.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"report.csv"});
}

TEST(AtomicFileTest, FailuresNameTheirStepAndLeaveTheTargetAlone) {
  struct Case {
    const char* name;
    const char* target;  // inside the test's folder
    FileWriteError::Step step;
    std::error_code code;
  };
  // 4096 bytes is over the 1024-byte limit that the kWrite case sets, so that write fails
  // part-way.
  const std::string big(4096, 'x');
  const Case cases[] = {
      {"a folder that does not exist", "missing/invoice.pdf", FileWriteError::Step::kCreate,
       std::make_error_code(std::errc::no_such_file_or_directory)},
      {"a target that is a folder", "taken", FileWriteError::Step::kCommit,
       std::make_error_code(std::errc::is_a_directory)},
      {"a write past the file size limit", "big.pdf", FileWriteError::Step::kWrite,
       std::make_error_code(std::errc::file_too_large)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    // Each case gets a non-empty folder named "taken". A target naming it cannot be replaced, and
    // that case expects kCommit with is_a_directory.
    fs::create_directory(dir.path() / "taken");
    std::ofstream(dir.path() / "taken" / "keep") << "x";
    const fs::path target = dir.path() / c.target;
    // Takes a snapshot of the folder's entries. After a failure they must be the same, so nothing
    // was created and no temporary file was left.
    const std::vector<std::string> before = entries(dir.path());
    try {
      // Files of this process may not grow past 1 KiB while the big one is written.
      std::optional<FileSizeLimit> limit;
      // The optional holds the limit only in the kWrite case. It is lifted when the try block
      // ends, before the checks that follow the catch.
      if (c.step == FileWriteError::Step::kWrite) limit.emplace(1024);
      write_file_atomically(target, big);
      ADD_FAILURE() << "no error";
    } catch (const FileWriteError& error) {
      EXPECT_EQ(error.step(), c.step);
      EXPECT_EQ(error.code(), c.code) << error.code().message();
      EXPECT_EQ(std::string(error.what()),
                "Cannot write " + target.string() + ": " + c.code.message() + ".");
    }
    EXPECT_EQ(entries(dir.path()), before);
    // The folder that stood in as a target keeps its content untouched.
    EXPECT_EQ(entries(dir.path() / "taken"), std::vector<std::string>{"keep"});
  }
}

}  // namespace
}  // namespace gavel
