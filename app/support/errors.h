// Errors that may be shown to the user.
//
// Every layer throws failures of its own type, and each of those types derives
// from SafeError: its what() is a sentence in the user's terms (what could not
// be done, and why, as far as the user can act on it) and never holds internal
// text such as an SQLite message, a library's error code or an exception from
// deep inside. What the internal text said goes to detail(), for the console.
//
//   support   SafeError, MoneyError, FileWriteError, CsvError
//   models    DbError
//   services  ServiceError (BackupError, InvalidValueError, InvoiceError,
//             PdfError, RestoreError)
//
// HttpError (routes) is no SafeError: it carries only a status, and the server
// answers it with that status's bare page.
//
// A page that must report a failure shows shown_text() of it (see http.h),
// built on safe_what() below. Anything else a handler does not catch, the
// server answers with the 500 page (507 for a DbError that found the disk
// full), writing what() and detail() to the console.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace gavel {

class SafeError : public std::runtime_error {
 public:
  explicit SafeError(const std::string& message, std::string detail = {})
      : std::runtime_error(message), detail_(std::move(detail)) {}
  // The internal cause, for the console; empty when what() says it all.
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// What `failure` may say to the user: what() of a SafeError, or a fixed
// sentence for anything else.
inline std::string safe_what(const std::exception& failure) {
  if (const auto* safe = dynamic_cast<const SafeError*>(&failure)) return safe->what();
  return "an unexpected error occurred (the details are in the window where Gavel runs)";
}

// The whole story for the console: what() and, for a SafeError, its detail.
inline std::string console_text(const std::exception& failure) {
  std::string text = failure.what();
  const auto* safe = dynamic_cast<const SafeError*>(&failure);
  if (safe != nullptr && !safe->detail().empty()) text += " (" + safe->detail() + ")";
  return text;
}

}  // namespace gavel
