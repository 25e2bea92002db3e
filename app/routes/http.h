// The request and response types every handler works with.
//
// A RequestContext lives for one request on one server thread: it carries the
// URL parameters, the query and form fields, the browser's flash-message queue
// and the request's unit of work (opened on first use, rolled back at the end
// unless a handler committed it).
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/routes/desk_access.h"
#include "app/support/config.h"
#include "app/support/utf8.h"

namespace gavel {

class ConnectionPool;
class DeskRoom;
class UnitOfWork;

// Fields of a query string or an urlencoded form body, in the order sent.
class FormData {
 public:
  // Decodes "a=1&b=x+y". '+' is a space; percent-escapes are decoded, a
  // malformed escape is kept as it stands, and bytes that are not valid UTF-8
  // become U+FFFD, so every value is valid UTF-8.
  static FormData parse(std::string_view encoded);

  // The first value sent under `name`; none when the field is absent.
  std::optional<std::string> get(std::string_view name) const;
  // The first value, or the empty text when absent.
  std::string value(std::string_view name) const;
  void add(std::string name, std::string value);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct FlashMessage {
  FlashMessage() = default;
  FlashMessage(std::string category_, std::string text_, std::string about_ = {},
               std::int64_t about_id_ = 0)
      : category(std::move(category_)),
        text(std::move(text_)),
        about(std::move(about_)),
        about_id(about_id_) {}

  std::string category;  // "success", "danger" or "warning"
  std::string text;
  // What the message is about, for the page that shows it (the paddle just
  // registered, the lot just recorded); never shown. Empty `about`: nothing.
  std::string about;
  std::int64_t about_id = 0;
  // The fields a refused form sent, so that the page showing the refusal fills
  // the form again; never shown as text, and kept out of URLs.
  std::vector<std::pair<std::string, std::string>> kept;
};

// A file sent in a multipart form: the field it came in, the file name the
// browser gave, the content type it claimed, and its bytes as sent.
struct UploadedFile {
  std::string field;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Thrown by a handler to answer with a bare status page (404 for a missing
// record). Caught by the server in one place.
class HttpError : public std::runtime_error {
 public:
  explicit HttpError(int status)
      : std::runtime_error("HTTP " + std::to_string(status)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class RequestContext {
 public:
  // `config` and `pool` outlive the context.
  RequestContext(const Config& config, ConnectionPool& pool, std::string method, std::string path);
  ~RequestContext();

  // The data folder and the rest of the program's configuration.
  const Config& config() const { return config_; }
  const std::string& method() const { return method_; }
  const std::string& path() const { return path_; }

  // Who sent the request: the head desk (the loopback listener), or on the
  // venue listener a desk or a stranger.
  const Caller& caller() const { return caller_; }
  void set_caller(Caller caller) { caller_ = std::move(caller); }
  // The address the request came from, as the connection gives it.
  const std::string& remote_address() const { return remote_address_; }
  void set_remote_address(std::string address) { remote_address_ = std::move(address); }
  // The venue listener and the pairing window; set by the server.
  DeskRoom& desks() const;
  void set_desks(DeskRoom* desks) { desks_ = desks; }

  // URL parameters of the matched route: `int` ones as numbers, others as text.
  std::int64_t int_param(const std::string& name) const;
  const std::string& text_param(const std::string& name) const;
  void set_int_param(const std::string& name, std::int64_t value) { ints_[name] = value; }
  void set_text_param(const std::string& name, std::string value) {
    texts_[name] = std::move(value);
  }

  FormData& query() { return query_; }
  FormData& form() { return form_; }
  // The files of a multipart form, in the order sent.
  std::vector<UploadedFile>& files() { return files_; }
  // The first file sent under `field`, or none.
  const UploadedFile* file(std::string_view field) const;

  // The request's Cookie header, and the value of one cookie in it.
  void set_cookie_header(std::string header) { cookie_header_ = std::move(header); }
  std::optional<std::string> cookie(std::string_view name) const;

  // Whether the request's body was larger than the server reads: its form and
  // files are then empty. Only routes that take a file see such a request
  // (RoutePolicy::kTakesFile); it lets them say so on their own page.
  bool body_too_large() const { return body_too_large_; }
  void set_body_too_large(bool too_large) { body_too_large_ = too_large; }

  // Whether the request asked for a JSON answer (its Accept header names
  // application/json): a page script posting a form, rather than the form.
  bool wants_json() const { return wants_json_; }
  void set_wants_json(bool wants_json) { wants_json_ = wants_json; }

  // The request's unit of work, opened on first use.
  UnitOfWork& db();

  // Queues a message for the next page this browser renders; `about` and
  // `about_id` tell that page what the message concerns (see FlashMessage).
  void flash(std::string category, std::string text, std::string about = {},
             std::int64_t about_id = 0);
  void flash(FlashMessage message);
  // Takes every queued message, oldest first, emptying the queue.
  std::vector<FlashMessage> take_flashes();
  // The queue as loaded from the cookie, and whether a handler changed it.
  void load_flashes(std::vector<FlashMessage> queued) { flashes_ = std::move(queued); }
  const std::vector<FlashMessage>& flashes() const { return flashes_; }
  bool flashes_changed() const { return flashes_changed_; }

 private:
  const Config& config_;
  ConnectionPool& pool_;
  std::string method_;
  std::string path_;
  Caller caller_;
  std::string remote_address_;
  DeskRoom* desks_ = nullptr;
  std::map<std::string, std::int64_t> ints_;
  std::map<std::string, std::string> texts_;
  FormData query_;
  FormData form_;
  std::vector<UploadedFile> files_;
  std::string cookie_header_;
  std::unique_ptr<UnitOfWork> db_;
  std::vector<FlashMessage> flashes_;
  bool flashes_changed_ = false;
  bool wants_json_ = false;
  bool body_too_large_ = false;
};

// The text a page shows for a failure it reports: what() of a SafeError (each
// layer's own error type), as valid UTF-8; for anything else a fixed sentence,
// while what() goes to the console, since it may hold internal text.
std::string shown_text(const std::exception& failure);

// The value of cookie `name` in a Cookie header, or none.
std::optional<std::string> find_cookie(std::string_view header, std::string_view name);

// Decodes %XX escapes in a URL path (not '+'). A malformed escape is kept as
// it stands.
std::string percent_decode(std::string_view text);
// Whether url_encode keeps '/' as it stands: yes for a path parameter that
// may span folders, no for a query value or a single path segment.
enum class KeepSlash { kNo, kYes };

// Percent-encodes every byte but letters, digits and "-_.~" (and '/' when
// asked), as %XX with capital hex digits: for a query value or a path piece.
std::string url_encode(std::string_view text, KeepSlash keep_slash = KeepSlash::kNo);

}  // namespace gavel
