/*
 * Finds an embedded file by its exact name, scanning kAssets from first to last.
 */
#include "app/routes/assets.h"

namespace gavel {

std::optional<std::string_view> find_asset(std::string_view name) {
  for (std::size_t i = 0; i < kAssetCount; ++i) {
    if (kAssets[i].name == name) return kAssets[i].bytes;
  }
  return std::nullopt;
}

}  // namespace gavel
