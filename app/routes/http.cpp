/*
 * Holds the out-of-line parts of RequestContext and the text a page shows for a failure. URL
 * parameters are read with map::at, so asking for one the matched route never set throws
 * std::out_of_range. The unit of work is created on the first db() call and reused afterwards.
 * Each change to the flash queue sets flashes_changed_, so a changed queue can be told apart from
 * the one loaded from the cookie.
 */
#include "app/routes/http.h"

#include <cstdio>
#include <stdexcept>

#include "app/models/unit_of_work.h"
#include "app/support/errors.h"

namespace gavel {

RequestContext::RequestContext(const Config& config, ConnectionPool& pool, std::string method,
                               std::string path)
    : config_(config), pool_(pool), method_(std::move(method)), path_(std::move(path)) {}

// Defined here, where UnitOfWork is a complete type, because the unique_ptr member needs that to
// destroy it.
RequestContext::~RequestContext() = default;

DeskRoom& RequestContext::desks() const {
  // Throws when the server has not set a desk room for this request.
  if (desks_ == nullptr) throw std::logic_error("no desk room for this request");
  return *desks_;
}

std::int64_t RequestContext::int_param(const std::string& name) const { return ints_.at(name); }

const std::string& RequestContext::text_param(const std::string& name) const {
  return texts_.at(name);
}

const UploadedFile* RequestContext::file(std::string_view field) const {
  for (const UploadedFile& file : files_) {
    if (file.field == field) return &file;
  }
  return nullptr;
}

std::optional<std::string> RequestContext::cookie(std::string_view name) const {
  return find_cookie(cookie_header_, name);
}

UnitOfWork& RequestContext::db() {
  // A handler that never calls db() opens no unit of work.
  if (!db_) db_ = std::make_unique<UnitOfWork>(pool_);
  return *db_;
}

void RequestContext::flash(std::string category, std::string text, std::string about,
                           std::int64_t about_id) {
  flashes_.push_back({std::move(category), std::move(text), std::move(about), about_id});
  flashes_changed_ = true;
}

void RequestContext::flash(FlashMessage message) {
  flashes_.push_back(std::move(message));
  flashes_changed_ = true;
}

std::vector<FlashMessage> RequestContext::take_flashes() {
  // Taking a non-empty queue empties it, which counts as a change; taking an empty one does not.
  if (!flashes_.empty()) flashes_changed_ = true;
  return std::exchange(flashes_, {});
}

std::string shown_text(const std::exception& failure) {
  // For a SafeError, the page shows what(), and detail() goes only to the console.
  if (const auto* safe = dynamic_cast<const SafeError*>(&failure)) {
    if (!safe->detail().empty()) {
      std::fprintf(stderr, "Failure shown on a page: %s (%s)\n", safe->what(),
                   to_valid_utf8(safe->detail()).c_str());
    }
    return to_valid_utf8(safe->what());
  }
  // For any other failure, what() goes to the console only, and the page gets safe_what's text.
  std::fprintf(stderr, "Unexpected failure shown on a page: %s\n",
               to_valid_utf8(failure.what()).c_str());
  return safe_what(failure);
}

}  // namespace gavel
