// AtomicFile: writes a file under a temporary name and renames it into place,
// so that a reader never finds a half-written file under the real name.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace gavel
