// JSON answers for page scripts: status 200, application/json, one object.
#pragma once

#include <nlohmann/json.hpp>

#include "app/routes/responses.h"

namespace gavel {

// Serialises `object` into a JSON response. Text that is not valid UTF-8 (a
// file name quoted in a failure message) is replaced, never thrown over.
inline Response json_response(const nlohmann::json& object) {
  return json_text(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace gavel
