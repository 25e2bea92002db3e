// The reference vectors for money and form numbers, computed by an independent
// decimal implementation: one JSON object per line.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace gavel::testing {

// The rows of a vector file; lines starting with "//" are comments.
inline std::vector<nlohmann::json> load_vectors(const std::string& name) {
  std::ifstream file(std::string(GAVEL_VECTORS_DIR) + "/" + name);
  EXPECT_TRUE(file.is_open()) << "cannot open " << name;
  std::vector<nlohmann::json> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    rows.push_back(nlohmann::json::parse(line));
  }
  return rows;
}

}  // namespace gavel::testing
