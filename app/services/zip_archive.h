// Zip archive: files packed into one zip file, made in memory through libzip,
// and read back.
//
// The archive is built whole in memory and handed to the caller as bytes, so
// that the caller writes it to disk in one step (through AtomicFile) and a
// failure part-way never leaves half an archive anywhere. Names are stored as
// UTF-8 (the zip format's UTF-8 flag), so any script reads back the same on
// Windows, macOS and Linux. Members are compressed with deflate.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/service_error.h"

namespace gavel {

// An archive that could not be made or read, with a message fit to show.
class ZipError : public ServiceError {
 public:
  using ServiceError::ServiceError;
};

// One file of an archive: its name inside the archive (no folder) and its
// bytes. The bytes are the caller's, kept alive while the archive is made.
struct ZipMember {
  std::string name;
  std::string_view bytes;
};

// The zip file holding `members`, in that order, each dated `modified` (zip
// stores the computer's local time, to two seconds). Throws ZipError when a
// name is empty, repeated or not valid UTF-8, or when libzip fails.
std::string make_zip_archive(const std::vector<ZipMember>& members,
                             std::chrono::system_clock::time_point modified);

// A member read back from an archive, its bytes its own.
struct UnzippedFile {
  std::string name;
  std::string bytes;
};

// Every member of the zip file `archive`, in the archive's order, each
// checked against its stored CRC. Throws ZipError when `archive` is not a
// readable zip file.
std::vector<UnzippedFile> read_zip_archive(std::string_view archive);

}  // namespace gavel
