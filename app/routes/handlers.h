// The handlers of the route group "main", one per route, grouped by page in
// dashboard.cpp, bidders.cpp, lots.cpp, clerking.cpp, donations.cpp, invoices.cpp,
// checkout.cpp, reports.cpp and settings.cpp. Each reads its input from the context and answers a
// Response, or throws HttpError for a bare status page.
#pragma once

#include "app/routes/http.h"

namespace gavel::handlers {

Response index(RequestContext& ctx);
Response backup(RequestContext& ctx);
Response download_backup(RequestContext& ctx);
Response restore_backup(RequestContext& ctx);
// Closing the night: the package of backup, reports and invoices, as a zip.
Response close_night(RequestContext& ctx);
Response bidders(RequestContext& ctx);
Response delete_bidder(RequestContext& ctx);
Response edit_bidder(RequestContext& ctx);
// The guests whose name or paddle holds the text typed (accents, case and
// punctuation aside): a JSON list of at most 20, by paddle number.
Response api_guests(RequestContext& ctx);
// The guest list's import (csv_import.h): the upload, then its preview (GET)
// and confirmation (POST).
Response guest_list_upload(RequestContext& ctx);
Response guest_list_preview(RequestContext& ctx);
// The lot catalogue (lots.cpp).
Response lots(RequestContext& ctx);
Response edit_lot(RequestContext& ctx);
Response delete_lot(RequestContext& ctx);
Response get_lot_details(RequestContext& ctx);
// The catalogue's import (csv_import.h): the upload, then its preview (GET)
// and confirmation (POST).
Response lot_catalogue_upload(RequestContext& ctx);
Response lot_catalogue_preview(RequestContext& ctx);
Response clerking(RequestContext& ctx);
Response get_lot_info(RequestContext& ctx);
Response check_paddle(RequestContext& ctx);
// The paddle raise: the donations page (GET) and one donation (POST), its
// undo, the night's totals as JSON, and the display for the projector.
Response donations(RequestContext& ctx);
Response delete_donation(RequestContext& ctx);
Response api_totals(RequestContext& ctx);
Response display(RequestContext& ctx);
// Fixed-price sales: the sales page (GET) and one sale (POST), its undo, and
// the items the head desk prices.
Response sales(RequestContext& ctx);
Response delete_sale(RequestContext& ctx);
Response sale_items(RequestContext& ctx);
Response invoices(RequestContext& ctx);
Response generate_pdf_invoice_route(RequestContext& ctx);
Response open_pdf(RequestContext& ctx);
// Every winning bidder's invoice in one PDF, shown in the browser to print.
Response print_all_invoices(RequestContext& ctx);
Response checkout(RequestContext& ctx);
Response record_payment(RequestContext& ctx);
Response void_payment(RequestContext& ctx);
// Writes the bidder's invoice like generate_pdf_invoice_route and shows it in
// the browser, to be printed from there.
Response print_invoice(RequestContext& ctx);
// The ready-to-pay board for the projector by the checkout desk, and its list
// of the paddles with a balance due as JSON (ready_to_pay.cpp).
Response ready_to_pay_board(RequestContext& ctx);
Response api_ready_to_pay(RequestContext& ctx);
// Paper for the night (paper.cpp): the lots' bid sheets and the guests'
// paddle cards, each a PDF shown in the browser to print; all of them, or
// those a query selects ("?lots=3,7-12", "?paddles=104,110-120"); and the
// paper pack: the guest lists, the lots and blank clerking sheets.
Response bid_sheets(RequestContext& ctx);
Response paddle_cards(RequestContext& ctx);
// The thank-you letters (paper.cpp): one to every guest who won, gave or
// bought, or to those a query selects ("?paddles=104,117"), shown in the
// browser to print.
Response thank_you_letters(RequestContext& ctx);
Response paper_pack(RequestContext& ctx);
Response reports(RequestContext& ctx);
Response export_csv(RequestContext& ctx);
// The treasurer's reconciliation, as a page to print and as a PDF shown in
// the browser (reconciliation.cpp).
Response reconciliation(RequestContext& ctx);
Response reconciliation_pdf(RequestContext& ctx);
// Who did what: the activity log, newest first, by desk (activity.cpp).
Response activity(RequestContext& ctx);
Response settings(RequestContext& ctx);
// The settings page's second form: what the thank-you letters print.
Response save_letter_details(RequestContext& ctx);
// Desks (desks.cpp): the head desk's Desks page and its actions (serving
// desks on an address, a new pairing window, approving, refusing and revoking
// desks), the desks as JSON; on the venue listener, pairing a desk and its
// state as JSON for the waiting page.
Response desks(RequestContext& ctx);
Response api_desks(RequestContext& ctx);
Response open_desks(RequestContext& ctx);
Response close_desks(RequestContext& ctx);
Response new_pairing(RequestContext& ctx);
Response revoke_all_desks(RequestContext& ctx);
Response approve_desk(RequestContext& ctx);
Response refuse_desk(RequestContext& ctx);
Response revoke_desk(RequestContext& ctx);
Response pair(RequestContext& ctx);
Response pair_status(RequestContext& ctx);
// Serves the embedded style sheets and scripts.
Response static_file(RequestContext& ctx);

}  // namespace gavel::handlers
