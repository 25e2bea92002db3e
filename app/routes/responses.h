// Responses: the answers a handler gives besides a page (redirects, JSON, files,
// bare text), and the plain pages for error statuses.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/routes/http.h"

namespace gavel {

// Status 302 to the path of route `route_name`.
Response redirect(std::string_view route_name,
                  const std::map<std::string, std::string>& params = {});

// Status 302 to `location`, a path of ours with its query ("/checkout?paddle=7").
Response redirect_to(std::string location);

// Status 200, application/json, with `json_text` (one serialized object).
Response json_text(std::string json_text);

// Status 200, the file's bytes as an attachment named `file_name`, with the
// content type its extension implies. Throws std::runtime_error when the
// file cannot be read.
Response download(const std::filesystem::path& file, const std::string& file_name);

// Status 200, the file's bytes shown in the browser (inline) under
// `file_name`, with the content type its extension implies. Throws
// std::runtime_error when the file cannot be read.
Response inline_file(const std::filesystem::path& file, const std::string& file_name);

// Status 200, a PDF document made in memory, shown in the browser (inline)
// under `file_name`.
Response inline_pdf(std::string bytes, const std::string& file_name);

// A bare text body with a status (e.g. 403 "Access denied").
Response text(int status, std::string body);

// The record a look-up found; throws HttpError(404) when it found none, for
// the handlers whose URL names a record that may not exist (any more).
template <typename T>
T get_or_404(std::optional<T> found) {
  if (!found) throw HttpError(404);
  return std::move(*found);
}

// The plain page for an error status ("404 Not Found"); shows no detail.
Response status_page(int status);
// 507: the disk is full and nothing was saved.
Response disk_full_page();

}  // namespace gavel
