#include "app/routes/server.h"

#include <httplib.h>

#include <cstdio>
#include <ctime>
#include <semaphore>
#include <stdexcept>

#include "app/models/database.h"
#include "app/platform/platform.h"
#include "app/routes/flash.h"
#include "app/routes/responses.h"
#include "app/routes/route_table.h"
#include "app/support/errors.h"

namespace gavel {

namespace {

// Request bodies larger than this are refused with 413, except by the routes
// that take a file (RoutePolicy::kTakesFile), which say so on their own page.
constexpr std::size_t kMaxBody = 1 << 20;
// A multipart body may be this much larger, so that a file of the full 1 MiB
// fits with its part headers, and a slightly larger one reaches its handler,
// which can say plainly that the file is too large.
constexpr std::size_t kMultipartSlack = 64 << 10;
// Whether a request's body was read whole, or was larger than the limit and
// dropped.
enum class BodyRead { kWhole, kTooLarge };

// Enough workers that idle keep-alive connections cannot starve a browser.
constexpr std::size_t kWorkers = 64;

// Pages and files of a large event take megabytes to build; building at most
// two at once bounds the server's memory, and an event has only a handful of
// browsers, so nobody waits noticeably.
std::counting_semaphore<2> heavy_builds(2);

bool is_heavy(const std::string& method, const Route& route) {
  return method == "GET" && has(route.policy, RoutePolicy::kHeavy);
}

struct SlotGuard {
  explicit SlotGuard(bool take) : taken(take) {
    if (taken) heavy_builds.acquire();
  }
  ~SlotGuard() {
    if (taken) heavy_builds.release();
  }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  bool taken;
};

bool is_cross_site(const httplib::Request& req, int port) {
  if (req.get_header_value("Sec-Fetch-Site") == "cross-site") return true;
  if (!req.has_header("Origin")) return false;
  std::string origin = req.get_header_value("Origin");
  std::string suffix = ":" + std::to_string(port);
  return origin != "http://127.0.0.1" + suffix && origin != "http://localhost" + suffix;
}

// A Content-Length that is not one plain decimal number ("abc", "-1", "+5",
// two different values) leaves the end of the body unknown: such a request is
// refused before its body is read, and its connection closed, so that no
// leftover bytes are ever taken for a request of their own.
bool bad_content_length(const httplib::Request& req) {
  const std::size_t count = req.get_header_value_count("Content-Length");
  if (count == 0) return false;
  const std::string first = req.get_header_value("Content-Length", 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string value = req.get_header_value("Content-Length", i);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
        value != first) {
      return true;
    }
  }
  return false;
}

// Only this server's own names are accepted, so that a page elsewhere cannot
// reach it through a DNS name that resolves to the loopback address.
bool is_own_host(const httplib::Request& req, int port) {
  if (!req.has_header("Host")) return true;
  std::string host = req.get_header_value("Host");
  std::string suffix = ":" + std::to_string(port);
  if (host == "127.0.0.1" + suffix || host == "localhost" + suffix) return true;
  return port == 80 && (host == "127.0.0.1" || host == "localhost");
}

// Requests that change data or start programs must come from our own pages.
bool needs_same_origin(const std::string& method, const Route& route) {
  return method == "POST" || has(route.policy, RoutePolicy::kSameOriginOnly);
}

std::string session_cookie_header(const std::vector<FlashMessage>& queue, const std::string& key) {
  const char* attributes = "; HttpOnly; Path=/; SameSite=Lax";
  if (queue.empty()) {
    return std::string(kSessionCookie) + "=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0" +
           attributes;
  }
  return std::string(kSessionCookie) + "=" + encode_flash_cookie(queue, key) + attributes;
}

void log_request(const httplib::Request& req, const httplib::Response& res) {
  char when[64];
  std::time_t now = std::time(nullptr);
  const std::tm local = platform::local_calendar_time(now);
  std::strftime(when, sizeof when, "%d/%b/%Y %H:%M:%S", &local);
  std::string target = to_valid_utf8(req.target.substr(0, 2000));
  for (char& c : target) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  std::fprintf(stderr, "%s - - [%s] \"%s %s %s\" %d -\n", req.remote_addr.c_str(), when,
               req.method.c_str(), target.c_str(), req.version.c_str(), res.status);
}

}  // namespace

struct Server::Impl {
  Impl(const Config& configuration, ConnectionPool& connections)
      : config(configuration), pool(connections) {}

  void install() {
    http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    http.set_keep_alive_timeout(2);
    // The library closes a connection after 5 requests by default; browsers and
    // page scripts reuse theirs.
    http.set_keep_alive_max_count(1000);
    http.set_read_timeout(10);
    http.set_write_timeout(10);
    http.set_tcp_nodelay(true);
    http.set_payload_max_length(kMaxBody + kMultipartSlack);
    // A port another program listens on is detected instead of shared.
    http.set_socket_options([this](socket_t sock) {
      platform::make_listening_socket_exclusive(static_cast<std::intptr_t>(sock));
      listening_socket = static_cast<std::intptr_t>(sock);  // the last one tried is bound
    });
    http.set_logger(log_request);
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) {
        Response page = status_page(res.status);
        res.set_content(page.body, page.content_type.c_str());
      }
    });
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          Response page = status_page(500);
          res.status = 500;
          res.set_content(page.body, page.content_type.c_str());
        });

    auto refuse_length = [](httplib::Response& res) {
      reply(res, status_page(400));
      res.set_header("Connection", "close");
    };
    auto plain = [this, refuse_length](const httplib::Request& req, httplib::Response& res) {
      if (bad_content_length(req)) return refuse_length(res);
      dispatch(req, res, req.body, {}, BodyRead::kWhole);
    };
    auto with_body = [this, refuse_length](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
      if (bad_content_length(req)) return refuse_length(res);
      std::string body;
      bool too_large = false;
      auto append = [&](const char* bytes, std::size_t length) {
        if (body.size() + length > kMaxBody) {
          too_large = true;
          return false;
        }
        body.append(bytes, length);
        return true;
      };
      bool complete = false;
      std::vector<UploadedFile> parts;
      if (req.is_multipart_form_data()) {
        // File uploads: every part is kept, up to the limit for the whole body.
        std::size_t received = 0;
        complete = reader(
            [&](const httplib::MultipartFormData& header) {
              parts.push_back({header.name, header.filename, header.content_type, {}});
              return true;
            },
            [&](const char* bytes, std::size_t length) {
              if (parts.empty() || received + length > kMaxBody + kMultipartSlack) {
                too_large = !parts.empty();
                return false;
              }
              received += length;
              parts.back().content.append(bytes, length);
              return true;
            });
      } else {
        complete = reader(append);
      }
      if (!complete || too_large) {
        // The library refuses a declared length over the limit before reading
        // (it reads the body and drops it).
        if (too_large || res.status == 413) {
          // A file too large is answered by its route, which says so.
          dispatch(req, res, {}, {}, BodyRead::kTooLarge);
        } else {
          reply(res, status_page(400));
        }
        res.set_header("Connection", "close");
        return;
      }
      dispatch(req, res, body, std::move(parts), BodyRead::kWhole);
    };
    const char* any = "/.*|\\*";
    http.Get(any, plain);
    http.Options(any, plain);
    http.Post(any, with_body);
    http.Put(any, with_body);
    http.Patch(any, with_body);
    http.Delete(any, with_body);
  }

  static void reply(httplib::Response& res, Response response) {
    res.status = response.status;
    for (const auto& [name, value] : response.headers) res.set_header(name.c_str(), value);
    res.set_header("Content-Type", response.content_type);
    res.body = std::move(response.body);
  }

  void dispatch(const httplib::Request& req, httplib::Response& res, const std::string& body,
                std::vector<UploadedFile> parts, BodyRead read) {
    // Whole responses only: a Range header must not cut a page or a file.
    const_cast<httplib::Request&>(req).ranges.clear();
    const int port = bound_port;
    if (!is_own_host(req, port)) return reply(res, status_page(403));

    std::string_view target = req.target;
    std::size_t question = target.find('?');
    std::string path = percent_decode(target.substr(0, question));
    std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);

    auto match = match_route(path);
    if (!match) return reply(res, status_page(404));
    const Route& route = *match->route;
    if (req.method == "OPTIONS") {
      Response allowed = text(200, "");
      allowed.headers.emplace_back("Allow", route.allow_header());
      return reply(res, allowed);
    }
    if (!route.allows(req.method)) {
      Response refused = status_page(405);
      refused.headers.emplace_back("Allow", route.allow_header());
      return reply(res, refused);
    }
    if (needs_same_origin(req.method, route) && is_cross_site(req, port)) {
      return reply(res, status_page(403));
    }
    if (read == BodyRead::kTooLarge && !has(route.policy, RoutePolicy::kTakesFile)) {
      return reply(res, status_page(413));
    }

    std::string method = req.method == "HEAD" ? "GET" : req.method;
    RequestContext ctx(config, pool, method, path);
    for (auto& param : match->params) {
      if (param.is_int) {
        ctx.set_int_param(param.name, param.int_value);
      } else {
        ctx.set_text_param(param.name, std::move(param.text));
      }
    }
    ctx.query() = FormData::parse(query);
    ctx.set_body_too_large(read == BodyRead::kTooLarge);
    ctx.set_wants_json(req.get_header_value("Accept").find("application/json") !=
                       std::string::npos);
    if (method == "POST" && !req.is_multipart_form_data()) ctx.form() = FormData::parse(body);
    for (UploadedFile& part : parts) {
      // A part without a file name or content type is a plain field; a file
      // input left empty still sends a content type.
      if (part.filename.empty() && part.content_type.empty()) {
        ctx.form().add(part.field, to_valid_utf8(part.content));
      } else {
        ctx.files().push_back(std::move(part));
      }
    }
    ctx.set_cookie_header(req.get_header_value("Cookie"));
    if (auto cookie = find_cookie(req.get_header_value("Cookie"), kSessionCookie)) {
      if (auto queue = decode_flash_cookie(*cookie, config.secret_key)) {
        ctx.load_flashes(std::move(*queue));
      }
    }

    Response response;
    try {
      SlotGuard slot(is_heavy(method, route));
      response = route.handler(ctx);
    } catch (const HttpError& error) {
      return reply(res, status_page(error.status()));
    } catch (const DbError& error) {
      std::fprintf(stderr, "Exception on %s [%s]: %s: %s\n", to_valid_utf8(path).c_str(),
                   method.c_str(), error.what(), error.detail().c_str());
      // The transaction was rolled back: nothing of this request was saved.
      return reply(res, error.is_disk_full() ? disk_full_page() : status_page(500));
    } catch (const std::exception& error) {
      // Everything else is the 500 page, which shows no detail; the console
      // gets what the failure said and, for the layers' own errors, its cause.
      const auto* safe = dynamic_cast<const SafeError*>(&error);
      const std::string detail = safe != nullptr ? safe->detail() : std::string();
      std::fprintf(stderr, "Exception on %s [%s]: %s%s%s\n", to_valid_utf8(path).c_str(),
                   method.c_str(), error.what(), detail.empty() ? "" : ": ", detail.c_str());
      return reply(res, status_page(500));
    }
    if (ctx.flashes_changed()) {
      // The session cookie comes first, before any cookie a handler sets.
      response.headers.emplace(response.headers.begin(), "Set-Cookie",
                               session_cookie_header(ctx.flashes(), config.secret_key));
    }
    if (!has(route.policy, RoutePolicy::kCacheable)) {
      response.headers.emplace_back("Cache-Control", "no-store");
    }
    reply(res, std::move(response));
  }

  const Config& config;
  ConnectionPool& pool;
  int bound_port = 0;  // the port requests must name in Host
  std::intptr_t listening_socket = -1;
  httplib::Server http;
};

Server::Server(const Config& config, ConnectionPool& pool)
    : impl_(std::make_unique<Impl>(config, pool)) {
  impl_->install();
}

Server::~Server() = default;

int Server::bind(const std::string& host, int port) {
  if (port == 0) {
    int bound = impl_->http.bind_to_any_port(host);
    if (bound < 0) throw std::runtime_error("Could not listen on " + host);
    platform::widen_listen_queue(impl_->listening_socket);
    impl_->bound_port = bound;
    return bound;
  }
  if (!impl_->http.bind_to_port(host, port)) {
    throw std::runtime_error("Could not listen on " + host + ":" + std::to_string(port) +
                             " (is the address already in use?)");
  }
  platform::widen_listen_queue(impl_->listening_socket);
  impl_->bound_port = port;
  return port;
}

void Server::serve() { impl_->http.listen_after_bind(); }

void Server::stop() { impl_->http.stop(); }

bool Server::is_running() const { return impl_->http.is_running(); }

}  // namespace gavel
