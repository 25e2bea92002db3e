// A full disk, told apart from other write failures wherever they are caught,
// so that the user reads plainly that the disk is full and nothing was saved
// rather than a system error text.
#pragma once

#include <cerrno>
#include <system_error>

namespace gavel {

// ENOSPC, and where the system has disk quotas, EDQUOT.
inline bool is_disk_full_errno(int error) {
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC;
}

inline bool is_disk_full(const std::error_code& error) {
  return error == std::errc::no_space_on_device ||
         (error.category() == std::generic_category() && is_disk_full_errno(error.value()));
}

// What the user is told, after "the invoice", "the report" or "the backup".
inline constexpr const char* kDiskFullAdvice =
    " was not written. Free some space on this computer's disk, then try again.";

}  // namespace gavel
