// Config: where the program keeps its data and how it is reached, decided once
// at start and only read afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace gavel {

// The port people use; tests ask for a free one instead.
inline constexpr int kDefaultPort = 5050;

struct Config {
  std::filesystem::path data_dir;  // DATA_DIR
  std::filesystem::path db_path;   // DATA_DIR/auction.db
  std::string secret_key;          // signs the flash-message cookie
  int port = kDefaultPort;         // the port requests must name in Host
};

}  // namespace gavel
