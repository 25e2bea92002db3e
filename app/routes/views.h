// Views: the responses a handler can give, and page rendering.
//
// Pages are mustache templates compiled into the program. Every `{{value}}` is
// HTML-escaped; only the layout inserts the already-rendered page unescaped,
// and pages insert the finished rows of their large tables (see RowWriter).
// Each page is rendered inside the shared layout (navigation, the
// organisation's name, the flash messages), and receives `settings`.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kainjow/mustache.hpp>

#include "app/models/records.h"
#include "app/routes/http.h"

namespace gavel {

using kainjow::mustache::data;

// A new, empty object at the end of `list`, to be filled in place: lists on a
// large event hold thousands of rows, and copying each finished row into the
// list would double the work of building the page. Assign a finished row with
// `append_object(list) = std::move(row)`.
data& append_object(data& list);

// A mustache boolean.
inline data flag(bool value) { return value ? data::type::bool_true : data::type::bool_false; }

// Renders a large table one row at a time, so that no data tree for the whole
// list is built: the small row template (e.g. "rows/bidder_row.html") is parsed
// once and reused, and rendered with each row's own `data`, appended into one
// string. Every value in a row template goes through `{{x}}` and is escaped
// there; the finished rows are therefore HTML, and are handed to page() as
// RenderedRows, which the page template places with `{{{name}}}`. That is the
// only kind of value besides the layout's content a template may insert
// unescaped.
class RowWriter {
 public:
  // `expected_rows` sizes the buffer once the first row shows its length.
  RowWriter(std::string_view template_name, std::size_t expected_rows);
  ~RowWriter();
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  // Renders `row` through the row template and appends it. Throws
  // std::runtime_error when the template fails to render.
  void add(const data& row);
  // The rendered rows; the writer is empty afterwards.
  std::string take();

 private:
  std::string name_;
  std::size_t expected_rows_;
  std::unique_ptr<kainjow::mustache::mustache> parsed_;  // borrowed; given back when done
  std::size_t rows_ = 0;
  std::string html_;
};

// The path of a route whose last part is the int parameter `int_param`, up to
// that parameter ("/bidders/delete/"), so that rows append their id instead of
// looking the route up once per row.
std::string url_prefix(std::string_view route_name, const std::string& int_param);

// Parses every embedded template once; throws std::runtime_error naming the
// first that does not parse. Called by create_app.
void check_templates();

// Finished rows for a page: the page template writes `{{{name}}}` where they
// go, and `html` (from RowWriter::take, already rendered and escaped) is put
// there as it is, without passing through the template as a value: a large
// table is megabytes, and each copy costs time and memory.
struct RenderedRows {
  std::string name;
  std::string html;
};

// Status 200, the page `template_name` ("bidders.html") rendered with `values`
// and `rows` inside the layout. Takes the browser's queued flash messages and
// shows them. `nav` names the navigation entry to mark as current ("bidders").
Response page(RequestContext& ctx, std::string_view template_name, data values,
              std::string_view title, std::string_view nav, std::vector<RenderedRows> rows = {});

// Status 200, the page `template_name` rendered with `values` alone, without
// the layout (no navigation, no flash messages): a page for a screen of its own.
Response bare_page(std::string_view template_name, const data& values);

// Status 302 to the path of route `route_name`.
Response redirect(std::string_view route_name, const std::map<std::string, std::string>& params = {});

// Status 302 to `location`, a path of ours with its query ("/checkout?paddle=7").
Response redirect_to(std::string location);

// Status 200, application/json, with `json_text` (one serialized object).
Response json_text(std::string json_text);

// Status 200, the file's bytes as an attachment named `file_name`, with the
// content type its extension implies. Throws std::runtime_error when the
// file cannot be read.
Response download(const std::filesystem::path& file, const std::string& file_name);

// Status 200, the file's bytes shown in the browser (inline) under
// `file_name`, with the content type its extension implies. Throws
// std::runtime_error when the file cannot be read.
Response inline_file(const std::filesystem::path& file, const std::string& file_name);

// A bare text body with a status (e.g. 403 "Access denied").
Response text(int status, std::string body);

// The plain page for an error status ("404 Not Found"); shows no detail.
Response status_page(int status);
// 507: the disk is full and nothing was saved.
Response disk_full_page();

// The settings as page values: organization_name, tax_rate_percent (two
// decimals), currency_symbol.
data settings_data(const Settings& settings);

// An amount as pages show it: the currency symbol and two decimals with
// thousands separators ("$1,234.50").
std::string money_text(const Money& amount, const Settings& settings);

}  // namespace gavel
