// The application: its configuration and its database's connection pool,
// built by create_app for the server or the seed command (main.cpp).
//
// An App is built once, and changed only before the server takes requests
// (set_port); afterwards it is only read, so every request thread may use it
// without locking (the connection pool locks itself).
#pragma once

#include <filesystem>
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

// Builds the application for `data_dir`: its configuration (the database at
// DATA_DIR/auction.db), the page templates checked (check_templates), and the
// database's missing tables, columns and default settings row created
// (create_schema). `secret_key` empty means session_key_from_environment().
// Throws std::runtime_error when a template does not parse, DbError on a
// database failure.
std::unique_ptr<App> create_app(const std::filesystem::path& data_dir, std::string secret_key = {});

}  // namespace gavel
