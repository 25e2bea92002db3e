#include "app/models/csv_uploads.h"

#include <chrono>

#include "app/models/unit_of_work.h"
#include "app/support/clock.h"

namespace gavel {

void create_csv_uploads_table(UnitOfWork& uow) {
  uow.db().exec(
      "CREATE TABLE IF NOT EXISTS csv_uploads (\n"
      "\tid INTEGER NOT NULL, \n"
      "\tkind VARCHAR(40) NOT NULL, \n"
      "\tfile_name VARCHAR(255) NOT NULL, \n"
      "\tcontent TEXT NOT NULL, \n"
      "\tcreated_at DATETIME, \n"
      "\tPRIMARY KEY (id)\n"
      ");");
}

std::int64_t store_csv_upload(UnitOfWork& uow, const std::string& kind,
                              const std::string& file_name, const std::string& content) {
  Connection& db = uow.db();
  auto prune = db.prepare("DELETE FROM csv_uploads WHERE created_at < ?");
  prune.bind(1, utc_timestamp(std::chrono::system_clock::now() - std::chrono::hours(24))).run();
  auto insert = db.prepare(
      "INSERT INTO csv_uploads (kind, file_name, content, created_at) VALUES (?, ?, ?, ?)");
  insert.bind(1, kind).bind(2, file_name).bind(3, content).bind(4, utc_timestamp()).run();
  return db.last_insert_rowid();
}

std::optional<CsvUpload> find_csv_upload(UnitOfWork& uow, std::int64_t id,
                                         const std::string& kind) {
  auto query = uow.db().prepare(
      "SELECT id, kind, file_name, content, created_at FROM csv_uploads WHERE id = ? AND kind = ?");
  query.bind(1, id).bind(2, kind);
  if (!query.step()) return std::nullopt;
  CsvUpload upload;
  upload.id = query.get_int(0);
  upload.kind = query.get_text(1);
  upload.file_name = query.get_text(2);
  upload.content = query.get_text(3);
  upload.created_at = query.get_text(4);
  return upload;
}

void remove_csv_upload(UnitOfWork& uow, std::int64_t id) {
  auto erase = uow.db().prepare("DELETE FROM csv_uploads WHERE id = ?");
  erase.bind(1, id).run();
}

}  // namespace gavel
