#include "app/routes/handlers.h"

namespace gavel::handlers {

Response bidders(RequestContext&) { throw HttpError(404); }
Response delete_bidder(RequestContext&) { throw HttpError(404); }

}  // namespace gavel::handlers
