#include "app/routes/handlers.h"

namespace gavel::handlers {

Response clerking(RequestContext&) { throw HttpError(404); }
Response get_lot_info(RequestContext&) { throw HttpError(404); }
Response check_paddle(RequestContext&) { throw HttpError(404); }

}  // namespace gavel::handlers
