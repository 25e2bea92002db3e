// Uploaded CSV files waiting for the organiser's confirmation.
//
// An import is shown as a preview before anything is registered; the file is
// kept here in between, so that the confirmation registers exactly the file
// that was previewed. A kept file is removed when its import is confirmed,
// and files left unconfirmed are removed after a day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gavel {

class UnitOfWork;

struct CsvUpload {
  std::int64_t id = 0;
  std::string kind;       // what the file is imported as, e.g. "guest_list"
  std::string file_name;  // as the browser named it
  std::string content;    // the file's text, as uploaded
  std::string created_at;
};

// Creates the table when it is missing.
void create_csv_uploads_table(UnitOfWork& uow);

// Keeps a file; answers its id. Removes files kept for more than a day.
std::int64_t store_csv_upload(UnitOfWork& uow, const std::string& kind,
                              const std::string& file_name, const std::string& content);

// The kept file with that id and kind, or none.
std::optional<CsvUpload> find_csv_upload(UnitOfWork& uow, std::int64_t id, const std::string& kind);

void remove_csv_upload(UnitOfWork& uow, std::int64_t id);

}  // namespace gavel
