/*
 * Builds the App in a fixed order: a Config with the absolute data folder, its database path and a
 * session key; then the connection pool; then the template check; and last the schema, created
 * through the pool.
 */
#include "app/setup/app.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <stdexcept>

#include "app/models/schema.h"
#include "app/models/unit_of_work.h"
#include "app/routes/template_pool.h"

namespace gavel {

App::App(Config config)
    : config_(std::move(config)), pool_(std::make_unique<ConnectionPool>(config_.db_path)) {}

std::string session_key_from_environment() {
  // A variable that is set but empty counts as unset, so a random key is made instead.
  if (const char* key = std::getenv("GAVEL_SECRET_KEY"); key != nullptr && *key != '\0') {
    return key;
  }
  // With no key in the environment, each start makes a fresh 32-byte key from OpenSSL's
  // RAND_bytes.
  std::string key(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    throw std::runtime_error("Could not generate a session-signing key.");
  }
  return key;
}

std::unique_ptr<App> create_app(const std::filesystem::path& data_dir, std::string secret_key) {
  Config config;
  config.data_dir = std::filesystem::absolute(data_dir);
  config.db_path = config.data_dir / "auction.db";
  config.secret_key = secret_key.empty() ? session_key_from_environment() : std::move(secret_key);
  auto app = std::make_unique<App>(std::move(config));
  check_templates();
  {
    UnitOfWork uow(app->pool());
    create_schema(uow);
  }
  return app;
}

}  // namespace gavel
