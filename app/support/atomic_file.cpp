#include "app/support/atomic_file.h"

#include <atomic>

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

}  // namespace gavel
