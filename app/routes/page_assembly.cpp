/*
 * Builds complete HTML pages: a page's template is rendered with the settings and the caller's
 * route permissions, the separately rendered row HTML is spliced in where random markers stand,
 * and the result is wrapped in the layout's head and foot with the navigation bar, desk badge and
 * flash messages. Each set of rows becomes the text prefix + index + '\x03' in the template
 * values, and the prefix is fixed for the life of the process. The not-found, refused and bare
 * pages reuse this path, and small helpers build URL prefixes and money text.
 */
#include "app/routes/page_assembly.h"

#include <charconv>
#include <random>
#include <sstream>
#include <stdexcept>

#include "app/models/fixed_price.h"
#include "app/models/lookups.h"
#include "app/routes/route_table.h"

namespace gavel {

namespace {

// Marks where a page's rendered rows go. The random part keeps any text a
// user typed from being taken for a marker.
constexpr char kRowsMarkerEnd = '\x03';

const std::string& rows_marker_prefix() {
  // Built on first use: '\x02', "rows-", four random_device values in hex, then '-'; the marker
  // for the second table is that prefix, "1" and '\x03'.
  static const std::string prefix = [] {
    std::random_device random;
    std::ostringstream text;
    text << '\x02' << "rows-" << std::hex << random() << random() << random() << random() << '-';
    return text.str();
  }();
  return prefix;
}

struct NavEntry {
  const char* key;
  const char* label;
  const char* route;
};

// Entries appear in the bar in this order; key is matched against the nav argument of page.
constexpr NavEntry kNav[] = {
    {"index", "Dashboard", "main.index"},
    {"bidders", "Bidders", "main.bidders"},
    {"lots", "Catalogue", "main.lots"},
    {"clerking", "Clerking", "main.clerking"},
    {"donations", "Donations", "main.donations"},
    {"invoices", "Invoices", "main.invoices"},
    {"sales", "Sales", "main.sales"},
    {"checkout", "Checkout", "main.checkout"},
    {"reports", "Reports", "main.reports"},
    {"settings", "Settings", "main.settings"},
};

}  // namespace

// Each route's name, with "main." dropped, maps to whether a GET by this caller is allowed, so
// "main.lots" becomes may.lots.
data may_data(const Caller& caller) {
  data may;
  for (const Route& route : routes()) {
    std::string_view name = route.name;
    if (name.rfind("main.", 0) == 0) name.remove_prefix(5);
    may.set(std::string(name),
            flag(decide_access(caller, route.access(), "GET") == Verdict::kAllow));
  }
  return may;
}

// Hands back the new element so the caller can fill it in place.
data& append_object(data& list) {
  list.push_back(data(data::type::object));
  // The list's elements are not const; the library only offers a const view.
  return const_cast<data&>(list.list_value().back());
}

// Example: if the path for id 0 is "/invoices/generate/0", the answer is "/invoices/generate/",
// and appending an id gives each row's URL. A path not ending in 0 throws std::logic_error.
std::string url_prefix(std::string_view route_name, const std::string& int_param) {
  std::string url = url_for(route_name, {{int_param, "0"}});
  if (url.empty() || url.back() != '0') {
    throw std::logic_error("route " + std::string(route_name) + " does not end with <" + int_param +
                           ">");
  }
  url.pop_back();
  return url;
}

data settings_data(const Settings& settings) {
  data values;
  values.set("organization_name", settings.organization_name);
  values.set("tax_rate_percent", settings.tax_rate_percent.fixed2());
  values.set("currency_symbol", settings.currency_symbol);
  return values;
}

std::string money_text(const Money& amount, const Settings& settings) {
  return amount.amount_text(settings.currency_symbol);
}

Response page(RequestContext& ctx, std::string_view template_name, data values,
              std::string_view title, std::string_view nav, std::vector<RenderedRows> rows) {
  Settings settings = settings_or_default(ctx.db());
  values.set("settings", settings_data(settings));
  values.set("may", may_data(ctx.caller()));
  // Each set of rows is a marker in the rendered page, replaced below.
  const std::string& prefix = rows_marker_prefix();
  // Summed only to size the body's reservation.
  std::size_t rows_size = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    values[rows[i].name] = data(prefix + std::to_string(i) + kRowsMarkerEnd);
    rows_size += rows[i].html.size();
  }
  std::string content;
  render_template(content, template_name, values);

  data layout;
  layout.set("title", std::string(title));
  layout.set("settings", settings_data(settings));
  data nav_list = data::type::list;
  const Caller& caller = ctx.caller();
  // The head desk's bar names the sales page once an item is priced (the
  // desks whose role it is always see it).
  const bool selling = !caller.is_head() || any_fixed_price_items(ctx.db());
  for (const NavEntry& entry : kNav) {
    if (entry.key == std::string_view("sales") && !selling) continue;
    // A desk sees its role's pages alone; its "/" leads to the first of them.
    if (!caller.is_head() &&
        (entry.key == std::string_view("index") || !may_use(caller, entry.route))) {
      continue;
    }
    data item;
    item.set("label", entry.label);
    item.set("url", url_for(entry.route));
    item.set("current", nav == entry.key ? data::type::bool_true : data::type::bool_false);
    nav_list.push_back(item);
  }
  layout.set("nav", nav_list);
  if (caller.is_approved_desk()) {
    data desk;
    desk.set("name", caller.name);
    desk.set("role", role_label(*caller.role));
    layout.set("desk", desk);
  }
  data flashes = data::type::list;
  for (const FlashMessage& message : ctx.take_flashes()) {
    data item;
    // Bootstrap knows these three categories; anything else shows as neutral.
    bool known = message.category == "success" || message.category == "danger" ||
                 message.category == "warning";
    item.set("category", known ? message.category : std::string("secondary"));
    item.set("text", message.text);
    flashes.push_back(item);
  }
  layout.set("flashes", flashes);
  layout.set("has_flashes",
             flashes.is_non_empty_list() ? data::type::bool_true : data::type::bool_false);

  std::string head;
  render_template(head, kLayoutHead, layout);
  Response response;
  std::string& body = response.body;
  // The extra 4096 bytes leave room for the layout's foot.
  body.reserve(head.size() + content.size() + rows_size + 4096);
  body.append(head);
  std::size_t done = 0;
  // done marks how much of content has been copied into the body.
  for (std::size_t at = content.find(prefix); at != std::string::npos;
       at = content.find(prefix, done)) {
    const std::size_t digits = at + prefix.size();
    const std::size_t end = content.find(kRowsMarkerEnd, digits);
    std::size_t index = rows.size();
    // Without a terminator, index stays out of range and the text is treated as not a marker.
    if (end != std::string::npos) {
      auto [stop, error] = std::from_chars(content.data() + digits, content.data() + end, index);
      if (error != std::errc() || stop != content.data() + end) index = rows.size();
    }
    // The prefix itself is copied and the search resumes after it, so lookalike text is kept as it
    // was.
    if (index >= rows.size()) {  // not one of ours: keep the text
      body.append(content, done, digits - done);
      done = digits;
      continue;
    }
    body.append(content, done, at - done);
    body.append(rows[index].html);
    // Skips the terminator, so the next copy starts right after the marker.
    done = end + 1;
  }
  body.append(content, done);
  render_template(body, kLayoutFoot, layout);
  return response;
}

Response not_found_page(RequestContext& ctx, std::string message, std::string back_url,
                        std::string back_label, std::string_view nav) {
  data values;
  values.set("message", std::move(message));
  values.set("back_url", std::move(back_url));
  values.set("back_label", std::move(back_label));
  // The status is set after rendering, so the page still gets the full layout.
  Response response = page(ctx, "missing.html", std::move(values), "Not found", nav);
  response.status = 404;
  return response;
}

Response beyond_role_page(RequestContext& ctx) {
  const Caller& caller = ctx.caller();
  data values;
  values.set("message", beyond_role_message(caller));
  values.set("back_url",
             caller.role ? url_for(role_first_route(*caller.role)) : url_for("main.pair"));
  Response response = page(ctx, "refused.html", std::move(values), "Not for this desk", "");
  response.status = 403;
  return response;
}

// No layout, settings or permissions are added, and flash messages are left untaken.
Response bare_page(std::string_view template_name, const data& values) {
  Response response;
  render_template(response.body, template_name, values);
  return response;
}

}  // namespace gavel
