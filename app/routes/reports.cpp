#include "app/routes/handlers.h"

namespace gavel::handlers {

Response reports(RequestContext&) { throw HttpError(404); }
Response export_csv(RequestContext&) { throw HttpError(404); }

}  // namespace gavel::handlers
