// Stand-ins for the handlers, so the route table links without the pages.
#include "app/routes/handlers.h"

namespace gavel::handlers {

// Each use defines gavel::handlers::name with the handler signature; its body throws
// HttpError(404) for every request, so routes can be matched and linked but no page is ever
// produced.
#define GAVEL_STUB(name) \
  Response name(RequestContext&) { throw HttpError(404); }
// The list below must name each handler declared in handlers.h that the route table takes the
// address of; one left out has no definition, and linking fails.
GAVEL_STUB(index)
GAVEL_STUB(backup)
GAVEL_STUB(download_backup)
GAVEL_STUB(restore_backup)
GAVEL_STUB(bidders)
GAVEL_STUB(delete_bidder)
GAVEL_STUB(edit_bidder)
GAVEL_STUB(api_guests)
GAVEL_STUB(import_guest_list)
GAVEL_STUB(import_lots)
GAVEL_STUB(lot_import)
GAVEL_STUB(guest_list_import)
GAVEL_STUB(lots)
GAVEL_STUB(edit_lot)
GAVEL_STUB(delete_lot)
GAVEL_STUB(get_lot_details)
GAVEL_STUB(clerking)
GAVEL_STUB(get_lot_info)
GAVEL_STUB(check_paddle)
GAVEL_STUB(donations)
GAVEL_STUB(delete_donation)
GAVEL_STUB(api_totals)
GAVEL_STUB(display)
GAVEL_STUB(invoices)
GAVEL_STUB(generate_pdf_invoice_route)
GAVEL_STUB(open_pdf)
GAVEL_STUB(print_all_invoices)
GAVEL_STUB(checkout)
GAVEL_STUB(record_payment)
GAVEL_STUB(void_payment)
GAVEL_STUB(print_invoice)
GAVEL_STUB(reports)
GAVEL_STUB(export_csv)
GAVEL_STUB(activity)
GAVEL_STUB(settings)
GAVEL_STUB(static_file)

}  // namespace gavel::handlers
