// AtomicFile: writes a file under a temporary name and renames it into place,
// so that a reader never finds a half-written file under the real name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/support/errors.h"

namespace gavel {

class AtomicFile {
 public:
  // Picks a fresh temporary name beside `target` (same folder, so the final
  // rename cannot cross file systems). Nothing is created yet.
  explicit AtomicFile(std::filesystem::path target);
  // Removes the temporary file unless commit() ran.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }

  // Flushes the temporary file to disk and renames it over `target`.
  // Throws std::filesystem::filesystem_error on failure.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool committed_ = false;
};

// The file name an AtomicFile's temporary file stands in for, when `name` is
// one ("backup_2024-05-01_19-30-05.db" for
// "backup_2024-05-01_19-30-05.db.tmp-4242-0"); none otherwise. A process
// killed while writing leaves such a file behind.
std::optional<std::string_view> temporary_file_target(std::string_view name);

// A file that write_file_atomically() could not write: the step that failed
// and the system's error, for the caller to put in its own words. what() is
// "Cannot write {target}: {the system's text}.".
class FileWriteError : public SafeError {
 public:
  enum class Step {
    kCreate,  // the temporary file could not be created
    kWrite,   // its bytes could not be written
    kCommit,  // it could not be flushed to disk or renamed into place
  };
  FileWriteError(Step step, std::error_code code, const std::filesystem::path& target);
  Step step() const { return step_; }
  const std::error_code& code() const { return code_; }

 private:
  Step step_;
  std::error_code code_;
};

// Writes `bytes` to `target` through an AtomicFile: `target` names either its
// old content or all of `bytes`, flushed to disk. On failure the temporary file
// is removed, `target` is untouched, and FileWriteError is thrown.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace gavel
