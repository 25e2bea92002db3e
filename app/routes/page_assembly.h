// Page assembly: a page template rendered inside the shared layout (navigation,
// the organisation's name, the flash messages), with the values every page
// receives (`settings`) and the finished rows of its large tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/models/records.h"
#include "app/routes/http.h"
#include "app/routes/template_pool.h"

namespace gavel {

// A new, empty object at the end of `list`, to be filled in place: lists on a
// large event hold thousands of rows, and copying each finished row into the
// list would double the work of building the page. Assign a finished row with
// `append_object(list) = std::move(row)`.
data& append_object(data& list);

// A mustache boolean.
inline data flag(bool value) { return value ? data::type::bool_true : data::type::bool_false; }

// The path of a route whose last part is the int parameter `int_param`, up to
// that parameter ("/bidders/delete/"), so that rows append their id instead of
// looking the route up once per row.
std::string url_prefix(std::string_view route_name, const std::string& int_param);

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

// Status 404, a page in the layout that says what is missing (`message`, such
// as "That payment was already voided or never existed.") and leads back to
// `back_url`, a path of ours, by a button reading `back_label`: a second click
// on a form that removes a record finds it gone, and the volunteer needs the
// way back rather than a bare status page.
Response not_found_page(RequestContext& ctx, std::string message, std::string back_url,
                        std::string back_label, std::string_view nav);

// Status 403, a page in the layout saying that this desk cannot use the
// route it asked for (beyond_role_message), with the way back to its first page.
Response beyond_role_page(RequestContext& ctx);

// Which routes `caller` may use, by route name without "main."
// ({{#may.delete_bidder}}): every page receives it as `may`, so that a desk
// is shown no button it cannot use. Always true for the head desk.
data may_data(const Caller& caller);

// Status 200, the page `template_name` rendered with `values` alone, without
// the layout (no navigation, no flash messages): a page for a screen of its own.
Response bare_page(std::string_view template_name, const data& values);

// The settings as page values: organization_name, tax_rate_percent (two
// decimals), currency_symbol.
data settings_data(const Settings& settings);

// An amount as pages show it: the currency symbol and two decimals with
// thousands separators ("$1,234.50").
std::string money_text(const Money& amount, const Settings& settings);

}  // namespace gavel
