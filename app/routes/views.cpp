#include "app/routes/views.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "app/models/lookups.h"
#include "app/routes/assets.h"
#include "app/routes/route_table.h"
#include "app/setup/app.h"

namespace gavel {

namespace {

using kainjow::mustache::mustache;

// The layout is rendered as two halves around the page, so the rendered page
// (megabytes on a large event) is never copied through a template value.
constexpr std::string_view kContentMarker = "{{{content}}}";
constexpr std::string_view kLayoutHead = "layout.html#head";
constexpr std::string_view kLayoutFoot = "layout.html#foot";

std::string_view template_source(std::string_view name) {
  bool head = name == kLayoutHead;
  bool foot = name == kLayoutFoot;
  std::string file = head || foot ? "layout.html" : std::string(name);
  auto asset = find_asset("templates/" + file);
  if (!asset) throw std::runtime_error("no template named " + std::string(name));
  if (!head && !foot) return *asset;
  std::size_t marker = asset->find(kContentMarker);
  if (marker == std::string_view::npos) throw std::runtime_error("layout.html has no {{{content}}}");
  return head ? asset->substr(0, marker) : asset->substr(marker + kContentMarker.size());
}

// Parsed templates, one set per server thread: rendering is not const, and a
// failed render leaves a template unusable, so no object is shared.
std::unordered_map<std::string, mustache>& template_cache() {
  thread_local std::unordered_map<std::string, mustache> cache;
  return cache;
}

std::string render(std::string_view name, const data& values) {
  auto& cache = template_cache();
  auto found = cache.find(std::string(name));
  if (found == cache.end()) {
    found = cache.emplace(std::string(name), mustache(std::string(template_source(name)))).first;
  }
  std::string out = found->second.render(values);
  if (!found->second.is_valid()) {
    std::string error = found->second.error_message();
    cache.erase(found);
    throw std::runtime_error("rendering " + std::string(name) + " failed: " + error);
  }
  return out;
}

struct NavEntry {
  const char* key;
  const char* label;
  const char* route;
};

constexpr NavEntry kNav[] = {
    {"index", "Dashboard", "main.index"},     {"bidders", "Bidders", "main.bidders"},
    {"clerking", "Clerking", "main.clerking"}, {"invoices", "Invoices", "main.invoices"},
    {"reports", "Reports", "main.reports"},   {"settings", "Settings", "main.settings"},
};

const char* reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

}  // namespace

std::optional<std::string_view> find_asset(std::string_view name) {
  for (std::size_t i = 0; i < kAssetCount; ++i) {
    if (kAssets[i].name == name) return kAssets[i].bytes;
  }
  return std::nullopt;
}

data& append_object(data& list) {
  list.push_back(data(data::type::object));
  // The list's elements are not const; the library only offers a const view.
  return const_cast<data&>(list.list_value().back());
}

void check_templates() {
  for (std::size_t i = 0; i < kAssetCount; ++i) {
    std::string_view name = kAssets[i].name;
    if (name.substr(0, 10) != "templates/") continue;
    mustache parsed{std::string(kAssets[i].bytes)};
    if (!parsed.is_valid()) {
      throw std::runtime_error("template " + std::string(name) + ": " + parsed.error_message());
    }
  }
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
              std::string_view title, std::string_view nav) {
  Settings settings = settings_or_default(ctx.db());
  values.set("settings", settings_data(settings));
  std::string content = render(template_name, values);

  data layout;
  layout.set("title", std::string(title));
  layout.set("settings", settings_data(settings));
  data nav_list = data::type::list;
  for (const NavEntry& entry : kNav) {
    data item;
    item.set("label", entry.label);
    item.set("url", url_for(entry.route));
    item.set("current", nav == entry.key ? data::type::bool_true : data::type::bool_false);
    nav_list.push_back(item);
  }
  layout.set("nav", nav_list);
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
  layout.set("has_flashes", flashes.is_non_empty_list() ? data::type::bool_true : data::type::bool_false);

  std::string head = render(kLayoutHead, layout);
  std::string foot = render(kLayoutFoot, layout);
  Response response;
  response.body.reserve(head.size() + content.size() + foot.size());
  response.body.append(head).append(content).append(foot);
  return response;
}

Response redirect(std::string_view route_name, const std::map<std::string, std::string>& params) {
  Response response;
  response.status = 302;
  std::string location = url_for(route_name, params);
  response.headers.emplace_back("Location", location);
  response.body = "<!doctype html>\n<title>Redirecting...</title>\n<p>Redirecting to <a href=\"" +
                  location + "\">" + location + "</a>.</p>\n";
  return response;
}

Response json_text(std::string json_text) {
  Response response;
  response.content_type = "application/json";
  response.body = std::move(json_text);
  response.body += "\n";
  return response;
}

Response download(const std::filesystem::path& file, const std::string& file_name) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  Response response;
  response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::string extension = file.extension().string();
  response.content_type = extension == ".csv"   ? "text/csv; charset=utf-8"
                          : extension == ".pdf" ? "application/pdf"
                                                : "application/octet-stream";
  // File names are ours (report name and time stamp), but quote them safely.
  std::string quoted;
  for (char c : file_name) {
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') continue;
    quoted.push_back(c);
  }
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + quoted + "\"");
  return response;
}

Response text(int status, std::string body) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

Response status_page(int status) {
  std::string heading = std::to_string(status) + " " + reason_phrase(status);
  return text(status, "<!doctype html>\n<html lang=\"en\">\n<title>" + heading + "</title>\n<h1>" +
                          heading + "</h1>\n</html>\n");
}

}  // namespace gavel
