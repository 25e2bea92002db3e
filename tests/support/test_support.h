// Test fixtures: temporary data folders, the application served in-process on
// an ephemeral port, and a browser-like HTTP client that keeps the session
// cookie across requests.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/setup/app.h"

namespace gavel {
class DeskRoom;
}

namespace gavel::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Reply {
  int status = 0;
  std::string body;
  std::multimap<std::string, std::string> headers;
  // The first value of a header (names compared case-insensitively), or "".
  std::string header(const std::string& name) const;
};

using Fields = std::vector<std::pair<std::string, std::string>>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Encodes fields as an application/x-www-form-urlencoded body.
std::string form_encode(const Fields& fields);

// The text inside the first element whose opening tag carries `attribute`
// (for example id="last-backup"), up to its first child; "(missing)" when
// there is none.
std::string element_text(const std::string& page, const std::string& attribute);

// The texts of the flash messages shown on a rendered page, as "category: text".
std::vector<std::string> shown_flashes(const std::string& page);

// A file uploaded in the form field "file", as a browser's multipart form
// sends it, and the Content-Type header that goes with that body.
inline constexpr const char* kMultipartBoundary = "----gavelTestBoundary7MA4YWxkTrZu0gW";
std::string multipart_file(const std::string& file_name, const std::string& content);
std::string multipart_content_type();

// A CSV import's preview: the row numbers listed in the table `table_id`, and
// the rows its confirmation sends ("(none)" when the page has no such field).
std::vector<std::string> preview_rows(const std::string& page, const std::string& table_id);
std::string accepted_rows(const std::string& page);

class TestServer {
 public:
  // Creates the data folder's subfolders and the application, and serves it on
  // 127.0.0.1 with a free port until the fixture ends.
  TestServer();
  ~TestServer();

  App& app() { return *app_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }
  int port() const { return port_; }
  // The server's memory of desks (to move the clock it reads).
  DeskRoom& desk_room();

  // Requests as a browser would send them: Host names this server and the
  // session cookie from earlier answers goes along.
  Reply get(const std::string& target, const Headers& headers = {});
  Reply post(const std::string& target, const Fields& fields, const Headers& headers = {});
  Reply request(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& content_type = "", const Headers& headers = {});
  // Follows a redirect answer with a GET of its Location.
  Reply follow(const Reply& redirect);
  // POSTs and follows the redirect; returns the page shown after it.
  Reply post_and_follow(const std::string& target, const Fields& fields);

  // Forgets the session cookie (a new browser).
  void clear_cookies() { cookie_.clear(); }
  const std::string& cookie() const { return cookie_; }
  void set_cookie(std::string value) { cookie_ = std::move(value); }

  // One value from the database, read through its own connection, as text
  // ("" for NULL or no row).
  std::string query_text(const std::string& sql);
  long long query_int(const std::string& sql);
  // Runs SQL directly (fixtures).
  void exec(const std::string& sql);

 private:
  TempDir dir_;
  std::unique_ptr<App> app_;
  struct ServerHandle;
  std::unique_ptr<ServerHandle> server_;
  int port_ = 0;
  std::string cookie_;
};

// Another browser, reaching a server at `address`:`port` (a desk on
// 127.0.0.2): it keeps the cookies it is given, names that address in Host
// and, with a POST, in Origin, as a browser does. A header given to a request
// replaces the browser's own; given with an empty value, it is left out.
class Browser {
 public:
  Browser(std::string address, int port);
  Reply get(const std::string& target, const Headers& headers = {});
  Reply post(const std::string& target, const Fields& fields, const Headers& headers = {});
  Reply request(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& content_type = "", const Headers& headers = {});
  // "http://127.0.0.2:PORT"
  std::string origin() const;
  // The value of a kept cookie ("" when none), and setting one by hand.
  std::string cookie(const std::string& name) const;
  void set_cookie(const std::string& name, std::string value) { cookies_[name] = std::move(value); }

 private:
  std::string address_;
  int port_;
  std::map<std::string, std::string> cookies_;
};

// Runs a program without a shell and returns its standard output; the exit
// status goes to *status when given.
std::string run_program(const std::vector<std::string>& argv, int* status = nullptr);

}  // namespace gavel::testing
