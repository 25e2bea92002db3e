#include "app/support/paths.h"

#include <algorithm>
#include <vector>

#include "app/platform/platform.h"

namespace gavel {

std::optional<std::filesystem::path> path_inside(const std::filesystem::path& folder,
                                                 std::string_view name) {
  if (name.find('\0') != std::string_view::npos || (!name.empty() && name.front() == '/')) {
    return std::nullopt;
  }
  // The name is UTF-8 whatever the system; on Windows a drive ("C:") or a
  // leading backslash also makes it absolute.
  const std::filesystem::path relative = platform::path_from_utf8(name);
  if (relative.has_root_path()) return std::nullopt;
  std::filesystem::path base = folder.lexically_normal();
  std::filesystem::path joined = (base / relative).lexically_normal();
  // lexically_normal keeps a trailing separator as an empty last component.
  auto strip = [](const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
      if (!part.empty()) parts.push_back(part);
    }
    return parts;
  };
  auto base_parts = strip(base);
  auto joined_parts = strip(joined);
  if (joined_parts.size() < base_parts.size() ||
      !std::equal(base_parts.begin(), base_parts.end(), joined_parts.begin())) {
    return std::nullopt;
  }
  std::filesystem::path result;
  for (const auto& part : joined_parts) result /= part;
  return result;
}

}  // namespace gavel
