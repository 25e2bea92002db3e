// The reference vectors for money and form numbers, computed by an independent
// decimal implementation: one JSON object per line.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace gavel::testing {

// The rows of a file of JSON lines; lines starting with "//" are comments.
inline std::vector<nlohmann::json> load_json_lines(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.is_open()) << "cannot open " << path;
  std::vector<nlohmann::json> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    rows.push_back(nlohmann::json::parse(line));
  }
  return rows;
}

// The rows of one of the reference vector files.
inline std::vector<nlohmann::json> load_vectors(const std::string& name) {
  return load_json_lines(std::string(GAVEL_VECTORS_DIR) + "/" + name);
}

}  // namespace gavel::testing
