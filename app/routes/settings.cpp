#include "app/routes/handlers.h"

namespace gavel::handlers {

Response settings(RequestContext&) { throw HttpError(404); }

}  // namespace gavel::handlers
