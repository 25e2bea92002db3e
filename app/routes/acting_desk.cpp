#include "app/routes/acting_desk.h"

#include "app/models/activity.h"

namespace gavel {

std::string acting_desk_name(const RequestContext& ctx) {
  // Which listener the request came in on decides it: the loopback listener
  // is the head desk; the venue listener's requests reach a handler that
  // records anything only from an approved desk (the route table's roles).
  const Caller& caller = ctx.caller();
  return caller.is_head() ? std::string(kHeadDesk) : caller.name;
}

}  // namespace gavel
