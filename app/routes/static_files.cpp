/*
 * Sends a bundled asset stored under "static/" plus the route's "filename" parameter, with a
 * content type chosen by suffix and an hour of browser caching; a name with no asset goes to
 * get_or_404.
 */
#include <string>

#include "app/routes/assets.h"
#include "app/routes/handlers.h"
#include "app/routes/responses.h"

namespace gavel::handlers {

Response static_file(RequestContext& ctx) {
  const std::string& name = ctx.text_param("filename");
  const std::string_view asset = get_or_404(find_asset("static/" + name));
  Response response;
  auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // Only ".css" and ".js" get text types; any other name, such as "logo.png", is sent as
  // application/octet-stream.
  response.content_type = ends_with(".css")  ? "text/css; charset=utf-8"
                          : ends_with(".js") ? "text/javascript; charset=utf-8"
                                             : "application/octet-stream";
  response.body = std::string(asset);
  response.headers.emplace_back("Cache-Control", "max-age=3600");
  return response;
}

}  // namespace gavel::handlers
