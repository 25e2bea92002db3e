#include "app/support/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <fstream>

#include "app/platform/platform.h"

namespace gavel {

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
  static std::atomic<unsigned> counter{0};
  temp_ = target_;
  temp_ += ".tmp-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter++);
}

AtomicFile::~AtomicFile() {
  if (!committed_) {
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
  }
}

void AtomicFile::commit() {
  platform::sync_file(temp_);
  platform::replace_file(temp_, target_);
  committed_ = true;
  platform::sync_folder(target_.parent_path());
}

FileWriteError::FileWriteError(Step step, std::error_code code, const std::filesystem::path& target)
    : SafeError("Cannot write " + platform::utf8_from_path(target) + ": " + code.message() + "."),
      step_(step),
      code_(code) {}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  AtomicFile file(target);
  {
    errno = 0;
    std::ofstream out(file.temp_path(), std::ios::binary | std::ios::trunc);
    if (!out) {
      throw FileWriteError(FileWriteError::Step::kCreate,
                           std::error_code(errno, std::generic_category()), target);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      throw FileWriteError(FileWriteError::Step::kWrite,
                           std::error_code(errno, std::generic_category()), target);
    }
  }
  try {
    file.commit();
  } catch (const std::filesystem::filesystem_error& failure) {
    throw FileWriteError(FileWriteError::Step::kCommit, failure.code(), target);
  }
}

}  // namespace gavel
