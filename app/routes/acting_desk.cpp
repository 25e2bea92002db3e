#include "app/routes/acting_desk.h"

#include "app/models/activity.h"

namespace gavel {

std::string acting_desk_name(const RequestContext& /*ctx*/) {
  // NOTE: every request is the head desk's until desks join over the venue's
  // network; then the request's paired desk answers with its own name here.
  return std::string(kHeadDesk);
}

}  // namespace gavel
