#include "app/routes/handlers.h"

namespace gavel::handlers {

Response invoices(RequestContext&) { throw HttpError(404); }
Response generate_pdf_invoice_route(RequestContext&) { throw HttpError(404); }
Response open_pdf(RequestContext&) { throw HttpError(404); }

}  // namespace gavel::handlers
