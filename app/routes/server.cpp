#include "app/routes/server.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "app/models/database.h"
#include "app/models/desks.h"
#include "app/models/unit_of_work.h"
#include "app/platform/platform.h"
#include "app/routes/desk_access.h"
#include "app/routes/desk_room.h"
#include "app/routes/flash.h"
#include "app/routes/page_assembly.h"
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

// The HTTP library serves each connection on one thread from its accept to
// its close, kept-alive time included: a browser's idle connections and a
// page that polls every second each hold one. So the pool grows a thread
// whenever a connection arrives and none is free, up to a cap far above what a
// gala's desks, phones and displays open (ten browsers of six connections, a
// few hundred pollers), and a thread idle for a while ends.
constexpr std::size_t kMostWorkers = 4096;
constexpr std::size_t kKeptWorkers = 8;  // never retired: the usual browser finds one ready
constexpr std::chrono::seconds kWorkerIdleEnd{30};

class GrowingPool final : public httplib::TaskQueue {
 public:
  GrowingPool() = default;
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    std::list<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (idle_ > jobs_.size() - 1) {
        wake_.notify_one();
      } else if (workers_.size() < kMostWorkers) {
        workers_.emplace_back();
        auto self = std::prev(workers_.end());
        *self = std::thread([this, self] { work(self); });
      }  // else it waits for the next free thread
      ended.swap(ended_);
    }
    for (std::thread& thread : ended) thread.join();
  }

  void shutdown() override {
    std::list<std::thread> all;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    // The jobs queued still run: each is a connection already accepted.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        all.splice(all.end(), ended_);
        all.splice(all.end(), workers_);
      }
      if (all.empty()) break;
      for (std::thread& thread : all) thread.join();
      all.clear();
    }
  }

 private:
  void work(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woken =
          wake_.wait_for(lock, kWorkerIdleEnd, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) {
        if (stopping_ || (!woken && workers_.size() > kKeptWorkers)) break;
        continue;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    // Joined by the next enqueue or by shutdown; a shutdown that already took
    // this thread's handle joins it there.
    auto found = std::find_if(workers_.begin(), workers_.end(),
                              [&](const std::thread& t) { return &t == &*self; });
    if (found != workers_.end()) ended_.splice(ended_.end(), workers_, self);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> workers_;  // running, each started on its own entry
  std::list<std::thread> ended_;    // finished or finishing, to be joined
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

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

// Set on a connection's thread when its last answer said "Connection: close"
// (a body that could not be read): the library would otherwise wait for
// another request on it.
thread_local bool answered_with_close = false;

// One request's bytes on a connection, read through a buffer.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, int read_ms, int write_ms)
      : sock_(sock), read_ms_(read_ms), write_ms_(write_ms) {}

  bool is_readable() const override {
    return platform::wait_for_socket(static_cast<std::intptr_t>(sock_), false, read_ms_);
  }
  bool is_writable() const override {
    return platform::wait_for_socket(static_cast<std::intptr_t>(sock_), true, write_ms_);
  }

  ssize_t read(char* ptr, std::size_t size) override {
    size = std::min<std::size_t>(size, std::numeric_limits<int>::max());
    if (offset_ < filled_) {
      const std::size_t n = std::min(size, filled_ - offset_);
      std::memcpy(ptr, buffer_.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!is_readable()) return -1;
    if (size >= buffer_.size()) return httplib::detail::read_socket(sock_, ptr, size, 0);
    const ssize_t n = httplib::detail::read_socket(sock_, buffer_.data(), buffer_.size(), 0);
    if (n <= 0) return n;
    offset_ = 0;
    filled_ = static_cast<std::size_t>(n);
    return read(ptr, size);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    size = std::min<std::size_t>(size, std::numeric_limits<int>::max());
    return httplib::detail::send_socket(sock_, ptr, size, 0);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    platform::socket_address(static_cast<std::intptr_t>(sock_), true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    platform::socket_address(static_cast<std::intptr_t>(sock_), false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  socket_t sock_;
  int read_ms_;
  int write_ms_;
  std::array<char, 4096> buffer_{};
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
};

// The HTTP library's server with its own connection loop: between two
// requests of a kept-alive connection the library polls the socket every
// 10 ms, which with hundreds of idle browsers' connections and pollers keeps
// both cores busy and delays every answer. Here the thread sleeps until the
// next request's first byte arrives (or the keep-alive time ends).
class Frame final : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override {
    const auto milliseconds = [](time_t sec, time_t usec) {
      return static_cast<int>(sec * 1000 + usec / 1000);
    };
    bool answered = true;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!next_request_arrives(sock)) break;
      // A stream of its own for each request: bytes read past the end of a
      // request are dropped with it, never taken for the next one.
      ConnectionStream stream(sock, milliseconds(read_timeout_sec_, read_timeout_usec_),
                              milliseconds(write_timeout_sec_, write_timeout_usec_));
      bool closed = false;
      answered_with_close = false;
      answered = process_request(stream, left == 1, closed, nullptr);
      if (!answered || closed || answered_with_close) break;
    }
    platform::close_connection(static_cast<std::intptr_t>(sock));
    return answered;
  }

  // Waits for a request's first byte for the keep-alive time, in slices, so
  // that stopping the server ends its idle connections at once.
  bool next_request_arrives(socket_t sock) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (svr_sock_ != INVALID_SOCKET) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      const int slice = static_cast<int>(std::min<long long>(left, 100));
      if (platform::wait_for_socket(static_cast<std::intptr_t>(sock), false, slice)) return true;
    }
    return false;
  }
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

std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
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
  // Every answer is logged once it is sent: the connection loop then knows
  // whether it must end.
  if (res.get_header_value("Connection") == "close") answered_with_close = true;
}

}  // namespace

// A listener and what it knows of itself: the venue listener carries the
// address its requests must name.
struct Listener {
  Frame http;
  std::optional<VenueAddress> venue;  // none: the loopback listener (the head desk)
  std::intptr_t listening_socket = -1;
  std::thread thread;  // the venue listener's own; the loopback one is served by serve()
};

struct Server::Impl : VenueListener {
  Impl(const Config& configuration, ConnectionPool& connections)
      : config(configuration), pool(connections), desks(window_length()) {}

  static std::chrono::milliseconds window_length() {
    std::string problem;
    const auto length = pairing_window_from_environment(&problem);
    if (!problem.empty()) std::fprintf(stderr, "gavel: %s\n", problem.c_str());
    return length;
  }

  void install(Listener& listener) {
    httplib::Server& http = listener.http;
    http.new_task_queue = [] { return new GrowingPool(); };
    http.set_keep_alive_timeout(2);
    // The library closes a connection after 5 requests by default; browsers and
    // page scripts reuse theirs.
    http.set_keep_alive_max_count(1000);
    http.set_read_timeout(10);
    http.set_write_timeout(10);
    http.set_tcp_nodelay(true);
    http.set_payload_max_length(kMaxBody + kMultipartSlack);
    // A port another program listens on is detected instead of shared.
    http.set_socket_options([&listener](socket_t sock) {
      platform::make_listening_socket_exclusive(static_cast<std::intptr_t>(sock));
      listener.listening_socket = static_cast<std::intptr_t>(sock);  // the last one tried is bound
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
    const Listener* heard = &listener;
    auto plain = [this, heard, refuse_length](const httplib::Request& req, httplib::Response& res) {
      if (bad_content_length(req)) return refuse_length(res);
      dispatch(*heard, req, res, req.body, {}, BodyRead::kWhole);
    };
    auto with_body = [this, heard, refuse_length](const httplib::Request& req,
                                                  httplib::Response& res,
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
          dispatch(*heard, req, res, {}, {}, BodyRead::kTooLarge);
        } else {
          reply(res, status_page(400));
        }
        res.set_header("Connection", "close");
        return;
      }
      dispatch(*heard, req, res, body, std::move(parts), BodyRead::kWhole);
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

  void dispatch(const Listener& listener, const httplib::Request& req, httplib::Response& res,
                const std::string& body, std::vector<UploadedFile> parts, BodyRead read) {
    // Whole responses only: a Range header must not cut a page or a file.
    const_cast<httplib::Request&>(req).ranges.clear();
    const int port = bound_port;
    const std::optional<VenueAddress>& venue = listener.venue;
    if (venue ? !is_venue_host(header(req, "Host"), *venue) : !is_own_host(req, port)) {
      return reply(res, status_page(403));
    }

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
    if (needs_same_origin(req.method, route)) {
      // On the venue listener a POST must name its origin: browsers always do.
      const bool cross_site =
          venue ? !is_venue_origin(header(req, "Origin"), header(req, "Referer"),
                                   header(req, "Sec-Fetch-Site"), req.method == "POST", *venue)
                : is_cross_site(req, port);
      if (cross_site) return reply(res, status_page(403));
    }
    if (read == BodyRead::kTooLarge && !has(route.policy, RoutePolicy::kTakesFile)) {
      return reply(res, status_page(413));
    }

    std::string method = req.method == "HEAD" ? "GET" : req.method;
    RequestContext ctx(config, pool, method, path);
    ctx.set_desks(&desks);
    ctx.set_remote_address(req.remote_addr);
    if (venue) {
      // Who it is rests on the desk cookie alone, read through a unit of its
      // own: the handler's unit must start unread.
      Caller caller;
      {
        UnitOfWork uow(pool);
        caller = identify_desk(
            find_cookie(req.get_header_value("Cookie"), kDeskCookie),
            [&uow](const std::string& hash) { return find_desk_by_token_hash(uow, hash); });
      }
      if (caller.kind == Caller::Kind::kDesk) desks.seen(caller.desk_id);
      ctx.set_caller(std::move(caller));
    }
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
      const Verdict verdict = decide_access(ctx.caller(), route.access(), method);
      if (verdict == Verdict::kAllow) {
        SlotGuard slot(is_heavy(method, route));
        response = route.handler(ctx);
      } else if (verdict == Verdict::kPairFirst) {
        response = redirect_to(url_for("main.pair"));
      } else if (verdict == Verdict::kBeyondRole) {
        response = beyond_role_page(ctx);
      } else {
        response = status_page(403);
      }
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

  // Starts the venue listener on `address` at the loopback listener's port.
  void open_venue(const std::string& address) override {
    std::lock_guard lock(venue_mutex);
    close_venue_locked();
    auto listener = std::make_unique<Listener>();
    listener->venue = VenueAddress{address, bound_port};
    install(*listener);
    if (!listener->http.bind_to_port(address, bound_port)) {
      throw SafeError("Gavel could not listen on " + listener->venue->host() +
                      ": this computer no longer has that address, or another program uses "
                      "the port there.");
    }
    platform::widen_listen_queue(listener->listening_socket);
    httplib::Server& http = listener->http;
    listener->thread = std::thread([&http] { http.listen_after_bind(); });
    for (int i = 0; i < 500 && !http.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    venue_listener = std::move(listener);
    std::fprintf(stderr, "Gavel serves desks on %s\n", venue_listener->venue->origin().c_str());
  }

  void close_venue() override {
    std::lock_guard lock(venue_mutex);
    close_venue_locked();
  }

  void close_venue_locked() {
    if (!venue_listener) return;
    // The listening socket closes at once: no new connection reaches it, and
    // the address can be served again. The requests in progress and the idle
    // connections (at most the keep-alive timeout) end on a thread of their
    // own, so that nobody waits for them, not even a request of the venue
    // listener itself.
    venue_listener->http.stop();
    std::fprintf(stderr, "Gavel no longer serves desks on %s\n",
                 venue_listener->venue->origin().c_str());
    std::lock_guard lock(retired_mutex);
    retired.emplace_back([listener = std::move(venue_listener)] {
      if (listener->thread.joinable()) listener->thread.join();
    });
  }

  ~Impl() {
    close_venue();
    // Every venue listener's requests end before the server they use goes.
    std::lock_guard lock(retired_mutex);
    for (std::thread& waiting : retired) waiting.join();
  }

  const Config& config;
  ConnectionPool& pool;
  int bound_port = 0;  // the port requests must name in Host, on both listeners
  Listener loopback;
  DeskRoom desks;
  std::mutex venue_mutex;
  std::unique_ptr<Listener> venue_listener;
  std::mutex retired_mutex;
  std::vector<std::thread> retired;  // each waits for a closed venue listener's requests
};

Server::Server(const Config& config, ConnectionPool& pool)
    : impl_(std::make_unique<Impl>(config, pool)) {
  platform::allow_many_open_files();
  impl_->install(impl_->loopback);
}

Server::~Server() = default;

int Server::bind(const std::string& host, int port) {
  httplib::Server& http = impl_->loopback.http;
  if (port == 0) {
    int bound = http.bind_to_any_port(host);
    if (bound < 0) throw std::runtime_error("Could not listen on " + host);
    port = bound;
  } else if (!http.bind_to_port(host, port)) {
    throw std::runtime_error("Could not listen on " + host + ":" + std::to_string(port) +
                             " (is the address already in use?)");
  }
  platform::widen_listen_queue(impl_->loopback.listening_socket);
  impl_->bound_port = port;
  impl_->desks.attach(impl_.get(), port);
  return port;
}

void Server::serve() { impl_->loopback.http.listen_after_bind(); }

void Server::stop() {
  impl_->desks.close();
  impl_->loopback.http.stop();
}

bool Server::is_running() const { return impl_->loopback.http.is_running(); }

DeskRoom& Server::desk_room() { return impl_->desks; }

}  // namespace gavel
