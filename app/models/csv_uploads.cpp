#include "app/models/csv_uploads.h"

#include "app/models/unit_of_work.h"
#include "app/support/clock.h"

namespace gavel {

namespace {

// The oldest creation time a file may have and still be kept.
std::string oldest_kept() {
  return utc_timestamp(std::chrono::system_clock::now() - kCsvUploadLifetime);
}

// Runs a DELETE of kept files with SQLite's secure_delete on, so that their
// text is overwritten with zeros in the database (and so in later backups)
// rather than left in its free pages; the connection's setting is restored.
template <typename Bind>
void erase(Connection& db, const std::string& where, Bind&& bind) {
  auto setting = db.prepare("PRAGMA secure_delete");
  const std::int64_t before = setting.step() ? setting.get_int(0) : 0;
  db.exec("PRAGMA secure_delete = 1");
  try {
    auto erase = db.prepare("DELETE FROM csv_uploads WHERE " + where);
    bind(erase);
    erase.run();
  } catch (...) {
    db.exec("PRAGMA secure_delete = " + std::to_string(before));
    throw;
  }
  db.exec("PRAGMA secure_delete = " + std::to_string(before));
}

void remove_expired(Connection& db) {
  erase(db, "created_at < ?", [](Statement& erase) { erase.bind(1, oldest_kept()); });
}

}  // namespace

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
  remove_expired(uow.db());
}

std::int64_t store_csv_upload(UnitOfWork& uow, const std::string& kind,
                              const std::string& file_name, const std::string& content) {
  Connection& db = uow.db();
  erase(db, "kind = ? OR created_at < ?",
        [&](Statement& erase) { erase.bind(1, kind).bind(2, oldest_kept()); });
  auto insert = db.prepare(
      "INSERT INTO csv_uploads (kind, file_name, content, created_at) VALUES (?, ?, ?, ?)");
  insert.bind(1, kind).bind(2, file_name).bind(3, content).bind(4, utc_timestamp()).run();
  return db.last_insert_rowid();
}

std::optional<CsvUpload> find_csv_upload(UnitOfWork& uow, std::int64_t id,
                                         const std::string& kind) {
  auto query = uow.db().prepare(
      "SELECT id, kind, file_name, content, created_at FROM csv_uploads "
      "WHERE id = ? AND kind = ? AND created_at >= ?");
  query.bind(1, id).bind(2, kind).bind(3, oldest_kept());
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
  erase(uow.db(), "id = ? OR created_at < ?",
        [&](Statement& erase) { erase.bind(1, id).bind(2, oldest_kept()); });
}

}  // namespace gavel
