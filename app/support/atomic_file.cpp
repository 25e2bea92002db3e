/*
 * Writes files through a temporary sibling named "{target}.tmp-{process id}-{counter}". The
 * constructor only picks the name, the caller writes it, commit() flushes it and renames it over
 * the target, and the destructor removes it when commit() never ran. temporary_file_target()
 * recognises such names so leftovers can be found. write_file_atomically() runs the whole sequence
 * and turns each failure into a FileWriteError naming the step.
 */
#include "app/support/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string_view>

#include "app/platform/platform.h"

namespace gavel {

namespace {

// A temporary file is named "{target}.tmp-{process id}-{counter}".
constexpr std::string_view kTempMark = ".tmp-";

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
  // One counter is shared by every AtomicFile in the process and is atomic across threads, so two
  // files for the same target get distinct names, for example "a.db.tmp-4242-0" then
  // "a.db.tmp-4242-1".
  static std::atomic<unsigned> counter{0};
  temp_ = target_;
  temp_ += std::string(kTempMark) + std::to_string(platform::process_id()) + "-" +
           std::to_string(counter++);
}

std::optional<std::string_view> temporary_file_target(std::string_view name) {
  const std::size_t mark = name.rfind(kTempMark);
  // rfind takes the last mark, so "x.tmp-a.tmp-1-2" yields "x.tmp-a". A mark at position 0, as in
  // ".tmp-1-2", leaves no target name and is refused.
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view numbers = name.substr(mark + kTempMark.size());
  const std::size_t dash = numbers.find('-');
  if (dash == std::string_view::npos || !all_digits(numbers.substr(0, dash)) ||
      !all_digits(numbers.substr(dash + 1))) {
    return std::nullopt;
  }
  return name.substr(0, mark);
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
  // Set as soon as the rename is done, so that if the folder sync throws, the destructor does not
  // try to remove a name that no longer holds the temporary file.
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
    // Cleared so the error code reports only what this open left in errno; it is zero if the open
    // set none.
    errno = 0;
    std::ofstream out(file.temp_path(), std::ios::binary | std::ios::trunc);
    if (!out) {
      throw FileWriteError(FileWriteError::Step::kCreate,
                           std::error_code(errno, std::generic_category()), target);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // close() flushes the buffer, so a failed write can first show here; checking after close
    // catches both.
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
