// Server: the HTTP server that dispatches requests through the route table.
//
// It listens on the loopback address (the head desk) and, between the head
// desk's Open and Close, also on one address of the venue's network at the
// same port (desks; see desk_access.h): the listener a request arrived on
// decides who sent it. Every request runs on a worker thread of its own and
// goes through one pipeline: the Host check (only the listener's own
// address), route matching (404, 405 with Allow, OPTIONS), the cross-site
// check for requests that change something, on the venue listener the desk
// cookie and the route's roles, the flash cookie, the handler, and one place
// that turns failures into status pages (500 shows no detail; the trace goes
// to the console).
#pragma once

#include <memory>
#include <string>

#include "app/support/config.h"

namespace gavel {

class ConnectionPool;
class DeskRoom;

class Server {
 public:
  // `config` and `pool` outlive the server.
  Server(const Config& config, ConnectionPool& pool);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (port 0 picks a free one) and returns the port; throws
  // std::runtime_error when the address is in use.
  int bind(const std::string& host, int port);
  // Serves until stop() is called. REQUIRES: bind() succeeded.
  void serve();
  // Makes serve() return; safe from another thread or a signal-watching thread.
  void stop();
  // Whether the server is accepting connections.
  bool is_running() const;
  // What the server knows of desks between requests (tests move its clock).
  DeskRoom& desk_room();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gavel
