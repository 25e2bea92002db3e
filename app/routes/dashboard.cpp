#include "app/routes/handlers.h"

namespace gavel::handlers {

Response index(RequestContext&) { throw HttpError(404); }
Response backup(RequestContext&) { throw HttpError(404); }

}  // namespace gavel::handlers
