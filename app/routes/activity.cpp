// The activity page: who did what during the night, newest first, a page of
// rows at a time, for every desk or one.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/activity.h"
#include "app/routes/handlers.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/support/clock.h"
#include "app/support/form_numbers.h"

namespace gavel::handlers {

namespace {

// A page shows this many rows; the query asks for one more, and that extra row alone says whether
// older rows exist.
constexpr std::size_t kRowsPerPage = 100;

// The list's address for `desk` (empty: every desk), from the row `before`
// when given.
std::string list_url(const std::string& desk, std::optional<std::int64_t> before) {
  // Builds the query only from what is given: desk "Bar" and before 57 give "?desk=Bar&before=57",
  // neither gives the bare address.
  std::string url = url_for("main.activity");
  std::string query;
  if (!desk.empty()) query += "desk=" + url_encode(desk);
  if (before)
    query += (query.empty() ? "" : "&") + std::string("before=") + std::to_string(*before);
  return query.empty() ? url : url + "?" + query;
}

std::string entry_rows(const std::vector<ActivityEntry>& entries) {
  RowWriter rows("rows/activity_row.html", entries.size());
  RowValues row;
  for (const ActivityEntry& entry : entries) {
    row.text("time", stored_time_in_local(entry.at, "%Y-%m-%d %H:%M:%S"));
    row.text("desk", entry.desk);
    row.text("action", entry.action);
    row.text("detail", entry.detail);
    rows.add(row);
  }
  return rows.take();
}

}  // namespace

Response activity(RequestContext& ctx) {
  const std::string desk = ctx.query().value("desk");
  std::optional<std::int64_t> before;
  // A "before" that is not a readable number leaves `before` empty, so the newest page is shown.
  if (const std::optional<std::string> text = ctx.query().get("before")) {
    before = parse_form_integer(*text);
  }
  UnitOfWork& uow = ctx.db();
  // With 100 rows per page, 101 rows back means older ones exist; the 101st is dropped below and
  // is never shown.
  std::vector<ActivityEntry> entries = activity_entries(uow, desk, before, kRowsPerPage + 1);
  const bool more = entries.size() > kRowsPerPage;
  if (more) entries.pop_back();

  data desks = data::type::list;
  for (const std::string& name : activity_desks(uow)) {
    data& option = append_object(desks);
    option.set("name", name);
    // Marks the desk the list is filtered by, so the filter keeps its choice.
    option.set("selected", flag(name == desk));
  }

  data values;
  values.set("desks", std::move(desks));
  values.set("filtered", flag(!desk.empty()));
  values.set("desk", desk);
  values.set("has_entries", flag(!entries.empty()));
  values.set("list_url", url_for("main.activity"));
  values.set("csv_url", url_for("main.export_csv", {{"report_name", "activity"}}));
  values.set("has_older", flag(more));
  // The next page starts from the id of the oldest row shown, the last of the newest-first list.
  if (more) values.set("older_url", list_url(desk, entries.back().id));
  // Any page reached through "before" has newer rows to go back to.
  values.set("has_newer", flag(before.has_value()));
  values.set("newest_url", list_url(desk, std::nullopt));
  values.set("paged", flag(more || before.has_value()));
  std::vector<RenderedRows> tables;
  tables.push_back({"activity_rows", entry_rows(entries)});
  return page(ctx, "activity.html", std::move(values), "Activity", "reports", std::move(tables));
}

}  // namespace gavel::handlers
