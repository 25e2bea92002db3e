/*
 * Shared helpers for the HTTP tests: a per-test temporary directory, a real server on a free
 * loopback port running in its own thread, clients that send requests to it and keep cookies, HTML
 * scraping helpers, and direct SQLite access to the app's database. TestServer creates its app
 * inside a TempDir, binds to port 0 so the system picks a port, and runs serve on a thread until
 * its destructor stops and joins it. TestServer::request keeps only the session cookie and sends
 * it with each later request, while Browser keeps every cookie by name and adds an Origin header
 * to posts. The query helpers open a connection per call and wait up to five seconds on a lock the
 * server holds.
 */
#include "tests/support/test_support.h"

#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <random>
#include <regex>
#include <stdexcept>

#include "app/platform/platform.h"
#include "app/routes/server.h"

namespace gavel::testing {

TempDir::TempDir() {
  // The name joins the process id, a per-process counter and a random number, so servers in one
  // process or in parallel processes get distinct directories.
  static std::atomic<int> counter{0};
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          ("gavel-test-" + std::to_string(platform::process_id()) + "-" +
           std::to_string(counter++) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // Removal errors are ignored so the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Header names compare case-insensitively; the first match wins and an absent header yields an
// empty string.
std::string Reply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return "";
}

// Pairs are joined with '&' in the given order, each name and value percent-encoded by httplib; no
// fields give an empty body.
std::string form_encode(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += httplib::detail::encode_query_param(name) + "=" +
            httplib::detail::encode_query_param(value);
  }
  return body;
}

// Returns the text from the first '>' after the attribute up to the next '<', e.g. for
// id="x">Hi</p> that is "Hi"; with no later '<', npos makes substr take the rest of the page.
std::string element_text(const std::string& page, const std::string& attribute) {
  std::size_t at = page.find(attribute);
  if (at == std::string::npos) return "(missing)";
  std::size_t open_end = page.find('>', at);
  if (open_end == std::string::npos) return "(missing)";
  std::size_t close = page.find('<', open_end + 1);
  return page.substr(open_end + 1, close - open_end - 1);
}

std::vector<std::string> shown_flashes(const std::string& page) {
  // Group 1 is the alert category and group 2 the message, matched non-greedily up to the close
  // button with surrounding white space trimmed, giving "category: text" per alert in page order.
  static const std::regex alert(
      R"re(<div class="alert alert-([a-z]+)[^"]*" role="alert">\s*([\s\S]*?)\s*<button)re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), alert);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str() + ": " + (*it)[2].str());
  }
  return found;
}

std::string multipart_file(const std::string& file_name, const std::string& content) {
  // A one-part body with a field named file and a CSV content type; send it with
  // multipart_content_type so both use the same boundary.
  return std::string("--") + kMultipartBoundary + "\r\n" +
         "Content-Disposition: form-data; name=\"file\"; filename=\"" + file_name + "\"\r\n" +
         "Content-Type: text/csv\r\n\r\n" + content + "\r\n--" + kMultipartBoundary + "--\r\n";
}

std::string multipart_content_type() {
  return std::string("multipart/form-data; boundary=") + kMultipartBoundary;
}

std::vector<std::string> preview_rows(const std::string& page, const std::string& table_id) {
  std::vector<std::string> rows;
  // The search is limited to the table with this id, up to its closing tag, returning each row's
  // data-row number in page order; no such table gives an empty list.
  std::size_t start = page.find("id=\"" + table_id + "\"");
  if (start == std::string::npos) return rows;
  std::string table = page.substr(start, page.find("</table>", start) - start);
  static const std::regex row(R"re(<tr data-row="(\d+)")re");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
       it != std::sregex_iterator(); ++it) {
    rows.push_back((*it)[1].str());
  }
  return rows;
}

std::string accepted_rows(const std::string& page) {
  std::smatch found;
  static const std::regex field(R"re(name="accepted_rows" value="([^"]*)")re");
  // A page without this hidden field yields "(none)", distinct from an empty value.
  if (!std::regex_search(page, found, field)) return "(none)";
  return found[1].str();
}

// Keeps the Server together with the thread that runs it, so both are created and destroyed
// together.
struct TestServer::ServerHandle {
  explicit ServerHandle(App& app) : server(app.config(), app.pool()) {}
  Server server;
  std::thread thread;
};

TestServer::TestServer() {
  for (const char* sub : {"backups", "exports/invoices", "exports/reports"}) {
    std::filesystem::create_directories(dir_.path() / sub);
  }
  app_ = create_app(dir_.path(), "test-secret-key");
  server_ = std::make_unique<ServerHandle>(*app_);
  // Port 0 lets the system choose a free port; the chosen one is passed to the app and used for
  // every request.
  port_ = server_->server.bind("127.0.0.1", 0);
  app_->set_port(port_);
  server_->thread = std::thread([this] { server_->server.serve(); });
  // Waits up to about one second (500 polls of 2 ms) for serve to start; if it has not, the
  // constructor returns anyway.
  for (int i = 0; i < 500 && !server_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

DeskRoom& TestServer::desk_room() { return server_->server.desk_room(); }

TestServer::~TestServer() {
  // stop must come before join, or join would block while serve keeps the thread running.
  server_->server.stop();
  if (server_->thread.joinable()) server_->thread.join();
}

Reply TestServer::request(const std::string& method, const std::string& target,
                          const std::string& body, const std::string& content_type,
                          const Headers& headers) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  httplib::Request req;
  req.method = method;
  req.path = target;
  // Caller headers are set first; a default Host naming the loopback port is added only when the
  // caller gave none.
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    req.set_header(name.c_str(), value);
    if (name == "Host") has_host = true;
  }
  if (!has_host) req.set_header("Host", "127.0.0.1:" + std::to_string(port_));
  if (!cookie_.empty()) req.set_header("Cookie", "session=" + cookie_);
  // Every POST gets a Content-Type even with an empty body, defaulting to form encoding.
  if (!body.empty() || method == "POST") {
    req.body = body;
    req.set_header("Content-Type",
                   content_type.empty() ? "application/x-www-form-urlencoded" : content_type);
  }
  auto result = client.send(req);
  if (!result) throw std::runtime_error("request failed: " + httplib::to_string(result.error()));
  Reply reply;
  reply.status = result->status;
  reply.body = result->body;
  for (const auto& [name, value] : result->headers) reply.headers.emplace(name, value);
  for (const auto& [name, value] : result->headers) {
    // Only a Set-Cookie starting with session= is kept: its value up to ';' (offset 8 skips the
    // name and '='), while Max-Age=0 clears it so later requests send no cookie.
    if (name != "Set-Cookie" || value.rfind("session=", 0) != 0) continue;
    std::string cookie = value.substr(8, value.find(';') - 8);
    cookie_ = value.find("Max-Age=0") != std::string::npos ? "" : cookie;
  }
  return reply;
}

Reply TestServer::get(const std::string& target, const Headers& headers) {
  return request("GET", target, "", "", headers);
}

Reply TestServer::post(const std::string& target, const Fields& fields, const Headers& headers) {
  return request("POST", target, form_encode(fields), "application/x-www-form-urlencoded", headers);
}

Reply TestServer::follow(const Reply& redirect) {
  // Only 302 is followed, with a GET to Location; any other status throws so a test cannot read
  // the wrong page.
  if (redirect.status != 302)
    throw std::runtime_error("not a redirect: " + std::to_string(redirect.status));
  return get(redirect.header("Location"));
}

Reply TestServer::post_and_follow(const std::string& target, const Fields& fields) {
  return follow(post(target, fields));
}

Browser::Browser(std::string address, int port) : address_(std::move(address)), port_(port) {}

std::string Browser::origin() const { return "http://" + address_ + ":" + std::to_string(port_); }

std::string Browser::cookie(const std::string& name) const {
  const auto found = cookies_.find(name);
  return found == cookies_.end() ? "" : found->second;
}

Reply Browser::get(const std::string& target, const Headers& headers) {
  return request("GET", target, "", "", headers);
}

Reply Browser::post(const std::string& target, const Fields& fields, const Headers& headers) {
  return request("POST", target, form_encode(fields), "application/x-www-form-urlencoded", headers);
}

Reply Browser::request(const std::string& method, const std::string& target,
                       const std::string& body, const std::string& content_type,
                       const Headers& headers) {
  httplib::Client client(address_, port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  httplib::Request req;
  req.method = method;
  req.path = target;
  // Host, and Origin on posts, are built from the address and port this browser was given.
  Headers sent = {{"Host", address_ + ":" + std::to_string(port_)}};
  if (method == "POST") sent.emplace_back("Origin", origin());
  std::string cookie_header;
  for (const auto& [name, value] : cookies_) {
    cookie_header += (cookie_header.empty() ? "" : "; ") + name + "=" + value;
  }
  if (!cookie_header.empty()) sent.emplace_back("Cookie", cookie_header);
  // A caller header replaces any default of the same name; an empty value removes it without
  // sending a replacement.
  for (const auto& [name, value] : headers) {
    std::erase_if(sent, [&name](const auto& header) { return header.first == name; });
    if (!value.empty()) sent.emplace_back(name, value);
  }
  for (const auto& [name, value] : sent) req.set_header(name.c_str(), value);
  if (!body.empty() || method == "POST") {
    req.body = body;
    req.set_header("Content-Type",
                   content_type.empty() ? "application/x-www-form-urlencoded" : content_type);
  }
  auto result = client.send(req);
  if (!result) throw std::runtime_error("request failed: " + httplib::to_string(result.error()));
  Reply reply;
  reply.status = result->status;
  reply.body = result->body;
  for (const auto& [name, value] : result->headers) {
    reply.headers.emplace(name, value);
    if (name != "Set-Cookie") continue;
    // A cookie needs '=' before any ';': the name is the text before '=', the value runs to ';' or
    // the end, and Max-Age=0 deletes the cookie.
    const std::size_t equals = value.find('=');
    const std::size_t end = value.find(';');
    if (equals == std::string::npos || equals > end) continue;
    const std::string cookie = value.substr(0, equals);
    if (value.find("Max-Age=0") != std::string::npos) {
      cookies_.erase(cookie);
    } else {
      cookies_[cookie] = value.substr(equals + 1, end - equals - 1);
    }
  }
  return reply;
}

namespace {

struct Db {
  explicit Db(const std::filesystem::path& path) {
    if (sqlite3_open(platform::utf8_from_path(path).c_str(), &db) != SQLITE_OK) {
      throw std::runtime_error("cannot open db");
    }
    // Waits up to five seconds on a lock the running server holds instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
  }
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

}  // namespace

std::string TestServer::query_text(const std::string& sql) {
  Db db(app_->config().db_path);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("bad SQL: ") + sqlite3_errmsg(db.db));
  }
  std::string value;
  // Only the first column of the first row is read; no row or a NULL gives an empty string.
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return value;
}

long long TestServer::query_int(const std::string& sql) {
  std::string text = query_text(sql);
  // An empty result, from no row or a NULL, counts as 0.
  return text.empty() ? 0 : std::stoll(text);
}

void TestServer::exec(const std::string& sql) {
  Db db(app_->config().db_path);
  char* error = nullptr;
  // sqlite3_exec runs every statement in the text; its error message is copied before being freed.
  if (sqlite3_exec(db.db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "error";
    sqlite3_free(error);
    throw std::runtime_error("SQL failed: " + message);
  }
}

}  // namespace gavel::testing
