// Paths: keeping a name that came from a URL inside the folder it names a file in.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace gavel {

// Joins `folder` and `name` and normalises the result lexically (repeated
// separators, "." and ".." steps collapse). Returns it when it is `folder`
// itself or lies inside it, judged by whole path components (so a sibling
// "invoices_old" is outside "invoices"); none otherwise, and none for a name
// that is absolute or holds a NUL byte. `folder` must be absolute and normal.
std::optional<std::filesystem::path> path_inside(const std::filesystem::path& folder,
                                                 std::string_view name);

}  // namespace gavel
