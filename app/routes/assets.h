// Templates and static files compiled into the program at build time.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace gavel {

struct Asset {
  std::string_view name;  // "templates/bidders.html", "static/app.css"
  std::string_view bytes;
};

extern const Asset kAssets[];
extern const std::size_t kAssetCount;

// The embedded file of that name, or empty.
std::optional<std::string_view> find_asset(std::string_view name);

}  // namespace gavel
