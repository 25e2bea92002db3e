// The application: configuration, database and commands, built by create_app.
//
// An App is built once, before the server starts, and only read afterwards, so
// every request thread may use it without locking (the connection pool locks
// itself).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/models/database.h"
#include "app/support/config.h"

namespace gavel {

class App {
 public:
  explicit App(Config config);
  const Config& config() const { return config_; }
  ConnectionPool& pool() const { return *pool_; }
  // The port the server actually listens on (tests use an ephemeral one).
  void set_port(int port) { config_.port = port; }

 private:
  Config config_;
  std::unique_ptr<ConnectionPool> pool_;
};

// The key from GAVEL_SECRET_KEY, or 32 random bytes when it is not set.
std::string session_key_from_environment();

// Builds the application for `data_dir`: configuration, the database (tables
// and the default settings row created when missing), the page templates
// checked, and the seed command registered. `secret_key` empty means
// session_key_from_environment(). Throws on a database or template failure.
std::unique_ptr<App> create_app(const std::filesystem::path& data_dir, std::string secret_key = {});

}  // namespace gavel
