// Loaded into the program with LD_PRELOAD by bench/measure.py: writes every
// SQL statement the program runs, with its bound values, to the file named by
// GAVEL_SQL_TRACE, one statement per line, so that the sqlite3 shell can run
// exactly a page's queries as the reference for that page.
#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex trace_mutex;
thread_local bool inside_exec = false;

void write_statement(const char* sql) {
  const char* path = std::getenv("GAVEL_SQL_TRACE");
  if (path == nullptr || sql == nullptr) return;
  std::lock_guard<std::mutex> lock(trace_mutex);
  FILE* out = std::fopen(path, "a");
  if (out == nullptr) return;
  // One statement a line: newlines inside it become spaces.
  for (const char* c = sql; *c != '\0'; ++c) std::fputc(*c == '\n' || *c == '\r' ? ' ' : *c, out);
  std::fputs(";\n", out);
  std::fclose(out);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int sqlite3_step(sqlite3_stmt* stmt) {
  static const auto real = next<int (*)(sqlite3_stmt*)>("sqlite3_step");
  if (!inside_exec && !sqlite3_stmt_busy(stmt)) {
    char* sql = sqlite3_expanded_sql(stmt);
    write_statement(sql);
    sqlite3_free(sql);
  }
  return real(stmt);
}

extern "C" int sqlite3_exec(sqlite3* db, const char* sql,
                            int (*callback)(void*, int, char**, char**), void* argument,
                            char** error) {
  static const auto real =
      next<int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**)>(
          "sqlite3_exec");
  write_statement(sql);
  inside_exec = true;
  const int rc = real(db, sql, callback, argument, error);
  inside_exec = false;
  return rc;
}
