// ServiceError: a backup, invoice or report that could not be made, with a
// message fit to show the user (see app/support/errors.h).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "app/platform/platform.h"
#include "app/support/errors.h"

namespace gavel {

class ServiceError : public SafeError {
 public:
  using SafeError::SafeError;
};

// "{what} {path}: {reason}." for a file-system failure, the reason in the
// system's words ("No space left on device").
inline ServiceError file_failure(const std::string& what, const std::filesystem::path& path,
                                 const std::error_code& reason) {
  return ServiceError(what + " " + platform::utf8_from_path(path) + ": " + reason.message() + ".");
}

}  // namespace gavel
