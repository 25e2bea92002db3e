// The desk a request comes from, by the name the activity log and the
// payments and gifts it takes record.
#pragma once

#include <string>

#include "app/routes/http.h"

namespace gavel {

// The name of the desk that sent the request: "Head desk" for the organiser's
// own laptop. Every change a handler records names its desk through this
// function alone.
std::string acting_desk_name(const RequestContext& ctx);

}  // namespace gavel
