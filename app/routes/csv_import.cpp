/*
 * Imports a CSV file in two requests. receive_csv_upload checks the file and its header row. It
 * keeps only the columns the import reads, stores that as an upload, and redirects to the preview.
 * On GET, csv_import_step shows the plan for that upload. On POST, confirm plans again under the
 * write lock and compares the result with the accepted rows the preview posted back. Rows are
 * stored only when the two agree, and the same commit removes the upload so it cannot be confirmed
 * twice.
 */
#include "app/routes/csv_import.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "app/models/activity.h"
#include "app/models/csv_uploads.h"
#include "app/models/database.h"
#include "app/models/unit_of_work.h"
#include "app/routes/acting_desk.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"

namespace gavel {

namespace {

std::string in_quotes(const std::string& file_name) { return "\u201C" + file_name + "\u201D"; }

// A count with thousands separators: "262,134".
std::string grouped(std::size_t count) {
  std::string digits = std::to_string(count);
  // Commas are inserted from the right, so positions to the left stay valid: "1234567" takes one
  // at 4 ("1234,567"), then at 1 ("1,234,567"). The loop stops when three or fewer digits lead.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string count_of(std::size_t count, const CsvImportKind& kind) {
  return grouped(count) + " " + (count == 1 ? kind.one_record : kind.many_records);
}

std::string rows_text(std::size_t count) {
  return grouped(count) + (count == 1 ? " row" : " rows");
}

// "a, b and c"
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A single name gets no separator and an empty list gives empty text; only the last pair is
    // joined by " and ".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

Response to_preview(const CsvImportKind& kind, std::int64_t upload_id) {
  return redirect(kind.preview_route, {{"upload_id", std::to_string(upload_id)}});
}

data rows_data(const std::vector<ShownRow>& rows, std::size_t limit) {
  data list = data::type::list;
  // At most `limit` rows are turned into page data, fewer when `rows` is shorter.
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
    const ShownRow& row = rows[i];
    data& item = append_object(list);
    item.set("row", std::to_string(row.row));
    data cells = data::type::list;
    for (const std::string& cell : row.cells) {
      data& entry = append_object(cells);
      entry.set("text", cell);
    }
    item.set("cells", std::move(cells));
    item.set("reason", row.reason);
  }
  return list;
}

// The refused rows by reason: each group's heading, count and first rows.
data refusals_data(const ImportPlan& plan) {
  data groups = data::type::list;
  for (const RefusalGroup& group : plan.refusals()) {
    data& item = append_object(groups);
    item.set("reason", std::string(group.reason));
    item.set("count", rows_text(group.count));
    item.set("rows", rows_data(group.shown, kShownPerReason));
    // Capping at the group's count keeps `more` from wrapping below zero when a group has fewer
    // rows than kShownPerReason.
    const std::size_t shown = std::min(group.count, kShownPerReason);
    item.set("has_more", flag(group.count > shown));
    const std::size_t more = group.count - shown;
    item.set("more", "The first " + grouped(shown) + " are shown; " + grouped(more) +
                         (more == 1 ? " more row is" : " more rows are") +
                         " refused for this reason.");
  }
  return groups;
}

// The kept file as the plan reads it. It may be a little longer than the
// uploaded file (its header holds the import's own column names), so it is
// read without the upload's limit.
CsvTable kept_table(const CsvUpload& upload) {
  return read_csv(upload.content, std::numeric_limits<std::size_t>::max());
}

// "Not imported: Title, Email" (the first kShownNotImported of them).
constexpr std::size_t kShownNotImported = 20;

std::string not_imported_text(const std::vector<std::string>& headings) {
  std::string text = "Not imported: ";
  for (std::size_t i = 0; i < headings.size() && i < kShownNotImported; ++i) {
    if (i > 0) text += ", ";
    text += headings[i];
  }
  // With 23 headings the text lists 20 and ends " and 3 more.".
  if (headings.size() > kShownNotImported) {
    text += " and " + grouped(headings.size() - kShownNotImported) + " more";
  }
  return text + ".";
}

Response show_preview(RequestContext& ctx, const CsvImportKind& kind, const CsvUpload& upload) {
  const CsvTable table = kept_table(upload);
  // The preview passes an empty previewed value; on confirm the plan is given the accepted rows
  // this page posted back.
  const ImportPlan plan = kind.plan(ctx.db(), table, {});
  const std::size_t accepted = plan.accepted().size();
  data headings = data::type::list;
  for (const std::string& heading : kind.headings) {
    data& entry = append_object(headings);
    entry.set("text", heading);
  }
  data values;
  values.set("title", kind.title);
  values.set("file_name", upload.file_name);
  values.set("list_url", url_for(kind.list_route));
  // The form posts to the preview route itself; csv_import_step sends that POST to confirm.
  values.set("confirm_url",
             url_for(kind.preview_route, {{"upload_id", std::to_string(upload.id)}}));
  // Sent back with the confirmation so confirm can tell whether the accepted rows changed in
  // between.
  values.set("accepted_rows", plan.accepted_rows());
  values.set("headings", std::move(headings));
  values.set("column_count", std::to_string(kind.headings.size() + 2));
  values.set("has_accepted", flag(accepted > 0));
  values.set("has_refused", flag(plan.refused_count() > 0));
  values.set("accepted_count", count_of(accepted, kind));
  values.set("refused_count", rows_text(plan.refused_count()));
  values.set("confirm_label", "Register " + count_of(accepted, kind));
  values.set("accepted", rows_data(plan.shown_accepted(), kShownAccepted));
  // `shown` counts the accepted rows the plan kept for display, so the remainder in the text is
  // those added unseen.
  const std::size_t shown = plan.shown_accepted().size();
  values.set("has_more_accepted", flag(accepted > shown));
  values.set("more_accepted", "The first " + grouped(shown) + " are shown; the other " +
                                  count_of(accepted - shown, kind) +
                                  " are added too when you confirm.");
  values.set("refusals", refusals_data(plan));
  const std::vector<std::string> not_imported =
      read_header(table.header, kind.columns).not_imported;
  values.set("has_not_imported", flag(!not_imported.empty()));
  values.set("not_imported", not_imported_text(not_imported));
  return page(ctx, "csv_import.html", std::move(values), kind.title, kind.nav);
}

// What changed between the rows previewed and the rows accepted now, in words.
std::string what_changed(const ImportPlan& plan) {
  // Only refused rows that are shown and were accepted in the preview can be named; groups are by
  // reason, hence the sort by row number below.
  std::vector<const ShownRow*> changed;
  for (const RefusalGroup& group : plan.refusals()) {
    for (const ShownRow& row : group.shown) {
      if (row.accepted_in_preview) changed.push_back(&row);
    }
  }
  if (changed.empty()) return "The registry changed since the preview.";
  std::sort(changed.begin(), changed.end(),
            [](const ShownRow* a, const ShownRow* b) { return a->row < b->row; });
  std::string detail;
  // At most three rows are named. The ellipsis depends on the plan's count of all newly refused
  // rows, so it can appear even when fewer rows are shown.
  for (std::size_t i = 0; i < changed.size() && i < 3; ++i) {
    detail += " Row " + std::to_string(changed[i]->row) + ": " + changed[i]->reason;
  }
  if (plan.newly_refused_count() > 3) detail += " …";
  return "Since the preview, rows the preview accepted are now refused." + detail;
}

Response confirm(RequestContext& ctx, const CsvImportKind& kind) {
  UnitOfWork& uow = ctx.db();
  // The write lock first: the plan and the rows stored rest on the same reads.
  uow.begin_write();
  const std::int64_t id = ctx.int_param("upload_id");
  // The look-up is by id and kind, so an id belonging to another kind of import is treated as gone
  // too.
  std::optional<CsvUpload> upload = find_csv_upload(uow, id, kind.kind);
  if (!upload) {
    ctx.flash("warning",
              "This import was already confirmed, replaced by a later file or has expired (a "
              "file waits an hour for its confirmation): nothing more was imported.");
    return redirect(kind.list_route);
  }
  const CsvTable table = kept_table(*upload);
  const std::string previewed = ctx.form().value("accepted_rows");
  const ImportPlan plan = kind.plan(uow, table, previewed);
  // With no acceptable row nothing is stored and the upload is kept, so the preview can be shown
  // again.
  if (plan.accepted().empty()) {
    ctx.flash("warning",
              "Nothing was imported: no row of " + in_quotes(upload->file_name) + " can be added.");
    return to_preview(kind, id);
  }
  const std::string not_imported =
      "Nothing was imported from " + in_quotes(upload->file_name) + ". ";
  // Any difference between the posted and current accepted rows refuses the whole import, not just
  // the changed rows.
  if (previewed != plan.accepted_rows()) {
    ctx.flash("danger",
              not_imported + what_changed(plan) + " Check the preview below, then confirm again.");
    return to_preview(kind, id);
  }
  try {
    // Storing the rows, removing the upload and logging the activity share one commit: a second
    // confirm finds no upload and nothing is imported twice.
    kind.store(uow, table, plan);
    remove_csv_upload(uow, id);
    record_activity(
        uow, acting_desk_name(ctx), ActivityAction::kImportConfirmed,
        in_quotes(upload->file_name) + ": " + count_of(plan.accepted().size(), kind) + " imported" +
            (plan.refused_count() > 0 ? ", " + rows_text(plan.refused_count()) + " left out"
                                      : std::string()));
    uow.commit();
  } catch (const DbError& error) {
    // Only a unique index can object here; every row is discarded with it.
    if (!error.is_unique_violation()) throw;
    // The rollback also undoes the upload's removal, so the preview the user is sent back to still
    // exists.
    uow.rollback();
    ctx.flash("danger", not_imported +
                            "The registry changed since the preview. Check the preview below, "
                            "then confirm again.");
    return to_preview(kind, id);
  }
  std::string message = "Imported " + count_of(plan.accepted().size(), kind) + " from " +
                        in_quotes(upload->file_name) + ".";
  // Refused rows are only counted in the message; they are not stored.
  if (plan.refused_count() > 0) message += " " + rows_text(plan.refused_count()) + " left out.";
  ctx.flash("success", message);
  return redirect(kind.list_route);
}

}  // namespace

data import_card(const CsvImportKind& kind) {
  // The help's lines as the card's HTML indents them.
  std::string help;
  for (const std::string& line : kind.help) {
    // Lines after the first start on a new line with the indentation the card's HTML uses, so the
    // rendered source lines up.
    if (!help.empty()) help += "\n              ";
    help += line;
  }
  data card;
  card.set("title", kind.title);
  card.set("action", url_for(kind.upload_route));
  card.set("file_input", kind.file_input);
  card.set("help", help);
  return card;
}

Response receive_csv_upload(RequestContext& ctx, const CsvImportKind& kind) {
  if (ctx.body_too_large()) {
    // The server did not keep the body, so the file's name is unknown.
    ctx.flash("danger", "Could not import the chosen file. " + std::string(kCsvTooLarge));
    return redirect(kind.list_route);
  }
  const UploadedFile* file = ctx.file("file");
  // A file part with neither a name nor content counts as no choice. A named but empty file goes
  // on to read_csv and its checks.
  if (file == nullptr || (file->filename.empty() && file->content.empty())) {
    ctx.flash("danger", "Choose a CSV file to import.");
    return redirect(kind.list_route);
  }
  // The file's name is made valid UTF-8 before it appears in messages and is stored.
  const std::string name = file->filename.empty() ? "the file" : to_valid_utf8(file->filename);
  CsvTable table;
  try {
    // A CsvError from read_csv ends the upload with its message in the flash; nothing is written.
    table = read_csv(file->content);
  } catch (const CsvError& error) {
    ctx.flash("danger", "Could not import " + in_quotes(name) + ". " + error.what());
    return redirect(kind.list_route);
  }
  const HeaderReading header = read_header(table.header, kind.columns);
  // When a required column is missing, the message lists every column the kind reads so that the
  // user can fix the header row. Required columns appear as described(); the others are marked
  // optional.
  if (!header.missing.empty()) {
    std::vector<std::string> all;
    for (const ImportColumn& column : kind.columns) {
      all.push_back(column.required ? described(column) : std::string(column.name) + " (optional)");
    }
    ctx.flash("danger", "Could not import " + in_quotes(name) + ": its first row names no " +
                            listed(header.missing) +
                            " column. The first row must name the columns: " + listed(all) + ".");
    return redirect(kind.list_route);
  }
  // This is checked after the header, so a file with the right header but no data gets this
  // warning rather than an error.
  if (table.empty()) {
    ctx.flash("warning",
              "Nothing to import: " + in_quotes(name) + " has no rows below its header.");
    return redirect(kind.list_route);
  }
  // Only what the import reads is kept: the columns it does not import (an
  // email address, a title) never reach the database.
  const std::string kept = kept_file(table, header, kind.columns);
  // The parsed table is dropped before the database work, since only the kept text is stored.
  table = CsvTable();
  UnitOfWork& uow = ctx.db();
  // The stored upload gets its own short write transaction; its new id is what the preview and the
  // confirmation address.
  uow.begin_write();
  std::int64_t id = store_csv_upload(uow, kind.kind, name, kept);
  uow.commit();
  return to_preview(kind, id);
}

Response csv_import_step(RequestContext& ctx, const CsvImportKind& kind) {
  if (ctx.method() == "POST") return confirm(ctx, kind);
  // A GET for an upload that does not exist, including one of another kind, ends in a 404 rather
  // than an empty preview.
  const CsvUpload upload =
      get_or_404(find_csv_upload(ctx.db(), ctx.int_param("upload_id"), kind.kind));
  return show_preview(ctx, kind, upload);
}

}  // namespace gavel
