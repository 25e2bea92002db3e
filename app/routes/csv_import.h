// Importing records from an uploaded CSV file, in two steps shared by every
// kind of import (the guest list, the lot catalogue):
//
// 1. upload: POST a multipart form with the file in the field "file". The file
//    is read (see read_csv), its header read for the kind's columns (the
//    headings people use are understood: see read_header), and what the
//    import reads of it is kept (kept_file), in place of any file of the same
//    kind uploaded before; the browser is sent to the preview. A file that
//    cannot be read is refused with a message on the list page, and nothing
//    is kept.
//    A file larger than the server reads gets the same message as one a
//    little over the limit (the route needs RoutePolicy::kTakesFile).
// 2. preview and confirm: GET shows the rows to be added and the rows refused,
//    grouped by reason (for a large file, the first rows of each and how many
//    more), and names the columns not imported; its form POSTs back to the same address with the
//    accepted rows (ImportPlan::accepted_rows). The confirmation takes the write lock, makes the
//    plan again and stores every accepted row in one transaction only when the plan is the one
//    previewed; otherwise it stores nothing and shows the new preview with what changed.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/routes/http.h"
#include "app/routes/template_pool.h"
#include "app/services/csv_import.h"
#include "app/services/spreadsheet.h"
#include "app/support/csv_reader.h"

namespace gavel {

struct CsvImportKind {
  std::string kind;                       // stored with the kept file, e.g. "guest_list"
  std::string list_route;                 // the page the import starts from and returns to
  std::string upload_route;               // the route of step 1
  std::string preview_route;              // the route of step 2, with <int:upload_id>
  std::string nav;                        // the navigation entry to mark
  std::string title;                      // "Import the guest list"
  std::string file_input;                 // the id of the import card's file input
  std::vector<std::string> help;          // the import card's help, line by line
  std::span<const ImportColumn> columns;  // what the plan reads, and the headings people use
  std::vector<std::string> headings;      // of the preview's columns (ImportRow::cells)
  std::string one_record;                 // "guest"
  std::string many_records;               // "guests"
  // Makes the plan; the text is the previewed plan's accepted rows, when
  // confirming (see ImportPlan's constructor).
  ImportPlan (*plan)(UnitOfWork&, const CsvTable&, std::string);
  void (*store)(UnitOfWork&, const CsvTable&, const ImportPlan&);
};

// The values of the import card (partials/import_card.html) that the list
// page shows, as its template reads them under `import`.
data import_card(const CsvImportKind& kind);

Response receive_csv_upload(RequestContext& ctx, const CsvImportKind& kind);
// GET: the preview; POST: the confirmation. Unknown upload id: 404 on GET.
Response csv_import_step(RequestContext& ctx, const CsvImportKind& kind);

}  // namespace gavel
