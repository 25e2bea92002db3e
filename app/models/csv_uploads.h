// Uploaded CSV files waiting for the organiser's confirmation.
//
// An import is shown as a preview before anything is registered; the file is
// kept here in between, so that the confirmation registers exactly the file
// that was previewed. What is kept is only what the import reads (see
// kept_file in app/services/spreadsheet.h): a column it does not import, such
// as an email address, never reaches the database. A kept file lasts until
// its import is confirmed, the next file of the same kind is uploaded, or an
// hour has passed, whichever comes first; its text is then overwritten in the
// database file, not merely unlinked.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace gavel {

class UnitOfWork;

// How long an unconfirmed file is kept.
inline constexpr std::chrono::hours kCsvUploadLifetime{1};

struct CsvUpload {
  std::int64_t id = 0;
  std::string kind;       // what the file is imported as, e.g. "guest_list"
  std::string file_name;  // as the browser named it
  std::string content;    // the text kept for the import
  std::string created_at;
};

// Creates the table when it is missing, and removes the files kept longer
// than kCsvUploadLifetime (the program may have stopped while they waited).
void create_csv_uploads_table(UnitOfWork& uow);

// Keeps a file; answers its id. Removes every file of the same kind kept
// before it, and every file kept longer than kCsvUploadLifetime.
std::int64_t store_csv_upload(UnitOfWork& uow, const std::string& kind,
                              const std::string& file_name, const std::string& content);

// The kept file with that id and kind, or none (also when it has outlived
// kCsvUploadLifetime).
std::optional<CsvUpload> find_csv_upload(UnitOfWork& uow, std::int64_t id, const std::string& kind);

// Removes the kept file, and any file kept longer than kCsvUploadLifetime.
void remove_csv_upload(UnitOfWork& uow, std::int64_t id);

}  // namespace gavel
