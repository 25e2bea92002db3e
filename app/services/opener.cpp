/*
 * Passes URLs and files straight to the platform layer's open_url and open_file.
 */
#include "app/services/opener.h"

#include "app/platform/platform.h"

namespace gavel {

void open_browser(const std::string& url) { platform::open_url(url); }

void open_with_default_app(const std::filesystem::path& path) { platform::open_file(path); }

}  // namespace gavel
