#include "app/routes/csv_import.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/models/csv_uploads.h"
#include "app/models/database.h"
#include "app/models/unit_of_work.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"

namespace gavel {

namespace {

std::string in_quotes(const std::string& file_name) { return "\u201C" + file_name + "\u201D"; }

std::string count_of(std::size_t count, const CsvImportKind& kind) {
  return std::to_string(count) + " " + (count == 1 ? kind.one_record : kind.many_records);
}

std::string rows_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " row" : " rows");
}

// "a, b and c"
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

Response to_preview(const CsvImportKind& kind, std::int64_t upload_id) {
  return redirect(kind.preview_route, {{"upload_id", std::to_string(upload_id)}});
}

data rows_data(const std::vector<ImportRow>& rows) {
  data list = data::type::list;
  for (const ImportRow& row : rows) {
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

Response show_preview(RequestContext& ctx, const CsvImportKind& kind, const CsvUpload& upload) {
  CsvTable table = read_csv(upload.content);
  ImportPlan plan = kind.plan(ctx.db(), table);
  data headings = data::type::list;
  for (const std::string& heading : kind.headings) {
    data& entry = append_object(headings);
    entry.set("text", heading);
  }
  data values;
  values.set("title", kind.title);
  values.set("file_name", upload.file_name);
  values.set("list_url", url_for(kind.list_route));
  values.set("confirm_url",
             url_for(kind.preview_route, {{"upload_id", std::to_string(upload.id)}}));
  values.set("accepted_rows", plan.accepted_rows());
  values.set("headings", std::move(headings));
  values.set("has_accepted", !plan.accepted.empty());
  values.set("has_refused", !plan.refused.empty());
  values.set("accepted_count", count_of(plan.accepted.size(), kind));
  values.set("refused_count", rows_text(plan.refused.size()));
  values.set("confirm_label", "Register " + count_of(plan.accepted.size(), kind));
  values.set("accepted", rows_data(plan.accepted));
  values.set("refused", rows_data(plan.refused));
  return page(ctx, "csv_import.html", std::move(values), kind.title, kind.nav);
}

// What changed between the rows previewed and the rows accepted now, in words.
std::string what_changed(const std::vector<std::size_t>& previewed, const ImportPlan& plan) {
  std::string detail;
  int shown = 0;
  for (const ImportRow& row : plan.refused) {
    if (!std::binary_search(previewed.begin(), previewed.end(), row.row)) continue;
    if (shown++ == 3) {
      detail += " …";
      break;
    }
    detail += " Row " + std::to_string(row.row) + ": " + row.reason;
  }
  if (detail.empty()) return "The registry changed since the preview.";
  return "Since the preview, rows the preview accepted are now refused." + detail;
}

Response confirm(RequestContext& ctx, const CsvImportKind& kind) {
  UnitOfWork& uow = ctx.db();
  // The write lock first: the plan and the rows stored rest on the same reads.
  uow.begin_write();
  const std::int64_t id = ctx.int_param("upload_id");
  std::optional<CsvUpload> upload = find_csv_upload(uow, id, kind.kind);
  if (!upload) {
    ctx.flash("warning",
              "This import was already confirmed or has expired: nothing more was imported.");
    return redirect(kind.list_route);
  }
  CsvTable table = read_csv(upload->content);
  ImportPlan plan = kind.plan(uow, table);
  if (plan.accepted.empty()) {
    ctx.flash("warning",
              "Nothing was imported: no row of " + in_quotes(upload->file_name) + " can be added.");
    return to_preview(kind, id);
  }
  const std::string not_imported =
      "Nothing was imported from " + in_quotes(upload->file_name) + ". ";
  const std::vector<std::size_t> previewed = parse_row_list(ctx.form().value("accepted_rows"));
  if (previewed != parse_row_list(plan.accepted_rows())) {
    ctx.flash("danger", not_imported + what_changed(previewed, plan) +
                            " Check the preview below, then confirm again.");
    return to_preview(kind, id);
  }
  try {
    kind.store(uow, table, plan);
    remove_csv_upload(uow, id);
    uow.commit();
  } catch (const DbError& error) {
    // Only a unique index can object here; every row is discarded with it.
    if (!error.is_unique_violation()) throw;
    uow.rollback();
    ctx.flash("danger", not_imported +
                            "The registry changed since the preview. Check the preview below, "
                            "then confirm again.");
    return to_preview(kind, id);
  }
  std::string message = "Imported " + count_of(plan.accepted.size(), kind) + " from " +
                        in_quotes(upload->file_name) + ".";
  if (!plan.refused.empty()) message += " " + rows_text(plan.refused.size()) + " left out.";
  ctx.flash("success", message);
  return redirect(kind.list_route);
}

}  // namespace

Response receive_csv_upload(RequestContext& ctx, const CsvImportKind& kind) {
  const UploadedFile* file = ctx.file("file");
  if (file == nullptr || (file->filename.empty() && file->content.empty())) {
    ctx.flash("danger", "Choose a CSV file to import.");
    return redirect(kind.list_route);
  }
  const std::string name = file->filename.empty() ? "the file" : to_valid_utf8(file->filename);
  CsvTable table;
  try {
    table = read_csv(file->content);
  } catch (const CsvError& error) {
    ctx.flash("danger", "Could not import " + in_quotes(name) + ". " + error.what());
    return redirect(kind.list_route);
  }
  std::vector<std::string> missing;
  for (const std::string& column : kind.required_columns) {
    if (!table.column(column)) missing.push_back(column);
  }
  if (!missing.empty()) {
    std::vector<std::string> all = kind.required_columns;
    for (const std::string& column : kind.optional_columns) all.push_back(column + " (optional)");
    ctx.flash("danger", "Could not import " + in_quotes(name) + ": its first row names no " +
                            listed(missing) +
                            " column. The first row must name the columns: " + listed(all) + ".");
    return redirect(kind.list_route);
  }
  if (table.records.empty()) {
    ctx.flash("warning",
              "Nothing to import: " + in_quotes(name) + " has no rows below its header.");
    return redirect(kind.list_route);
  }
  UnitOfWork& uow = ctx.db();
  std::int64_t id = store_csv_upload(uow, kind.kind, name, file->content);
  uow.commit();
  return to_preview(kind, id);
}

Response csv_import_step(RequestContext& ctx, const CsvImportKind& kind) {
  if (ctx.method() == "POST") return confirm(ctx, kind);
  std::optional<CsvUpload> upload =
      find_csv_upload(ctx.db(), ctx.int_param("upload_id"), kind.kind);
  if (!upload) throw HttpError(404);
  return show_preview(ctx, kind, *upload);
}

}  // namespace gavel
