// Fuzzes the route matcher, percent-decoding and the containment test for
// file names taken from URLs: no crash, a matched int parameter is a
// non-negative number, and a contained path never leaves its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/routes/http.h"
#include "app/routes/route_table.h"
#include "app/support/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string path = gavel::percent_decode(raw);
  if (auto match = gavel::match_route(path)) {
    for (const auto& param : match->params) {
      if (param.is_int && param.int_value < 0) std::abort();
      if (param.text.empty()) std::abort();
    }
  }
  const std::filesystem::path folder = "/data/exports/invoices";
  if (auto inside = gavel::path_inside(folder, path)) {
    std::string text = inside->string();
    if (text.rfind(folder.string(), 0) != 0) std::abort();
    if (text.size() > folder.string().size() && text[folder.string().size()] != '/') std::abort();
    if (text.find("/../") != std::string::npos || text.ends_with("/..")) std::abort();
  }
  return 0;
}
