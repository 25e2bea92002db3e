/*
 * Renders pages from the mustache templates embedded as assets and builds every other kind of
 * response: redirects, JSON, files, bare text and status pages. Parsed templates live on a shared,
 * mutex-guarded shelf; each render borrows a copy, renders it, checks it and gives it back, and
 * RowWriter keeps one borrowed copy for all of its rows. page() renders the page's content first,
 * with a marker standing in for each set of pre-rendered rows. It then renders the layout head,
 * copies the content into the body while splicing the rows in at their markers, and finishes with
 * the layout foot.
 */
#include "app/routes/views.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "app/models/lookups.h"
#include "app/platform/platform.h"
#include "app/routes/assets.h"
#include "app/routes/route_table.h"

namespace gavel {

namespace {

using kainjow::mustache::mustache;

// The layout is rendered as two halves around the page, so the rendered page
// (megabytes on a large event) is never copied through a template value.
constexpr std::string_view kContentMarker = "{{{content}}}";
constexpr std::string_view kLayoutHead = "layout.html#head";
constexpr std::string_view kLayoutFoot = "layout.html#foot";

// Both layout halves come from the one layout.html, split at the first {{{content}}}: the head is
// the text before it and the foot is the text after it. Every other name maps to templates/<name>
// as it stands.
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

// The same text as the library's html_escape, without building a new string
// one character at a time: most values need no escaping at all.
std::string fast_html_escape(const std::string& text) {
  // When no character needs escaping, the text is returned as it is; otherwise everything before
  // the first special character is copied in one append. Only the rest is escaped character by
  // character, into a buffer with 16 bytes of slack.
  std::size_t special = text.find_first_of("&<>\"'");
  if (special == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text, 0, special);
  for (std::size_t i = special; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

// Parsed templates, shared by the server threads. Rendering is not const, and
// a failed render leaves a template unusable, so a parsed template is lent to
// one render at a time and comes back afterwards: the number of parsed copies
// follows the renders running at once, not the number of server threads.
struct TemplateShelf {
  std::mutex mutex;
  // Idle parsed copies per template name, used as a stack: the copy given back last is lent first.
  std::unordered_map<std::string, std::vector<std::unique_ptr<mustache>>> idle;
};

TemplateShelf& shelf() {
  // A function-local static is initialized once, even when several threads call shelf() at the
  // same time.
  static TemplateShelf templates;
  return templates;
}

std::unique_ptr<mustache> borrow_template(std::string_view name) {
  TemplateShelf& templates = shelf();
  {
    std::lock_guard<std::mutex> lock(templates.mutex);
    auto found = templates.idle.find(std::string(name));
    if (found != templates.idle.end() && !found->second.empty()) {
      std::unique_ptr<mustache> parsed = std::move(found->second.back());
      found->second.pop_back();
      return parsed;
    }
  }
  // Parsing happens outside the lock, so a slow parse never holds up other threads that are
  // borrowing or giving back templates. Each new copy gets the fast escape, so every {{value}} is
  // escaped by it.
  auto parsed = std::make_unique<mustache>(std::string(template_source(name)));
  parsed->set_custom_escape(fast_html_escape);
  return parsed;
}

// Puts a template back for the next render, unless its render failed.
void give_back_template(std::string_view name, std::unique_ptr<mustache> parsed) {
  // A null or invalid copy is dropped here and destroyed, so the next borrow parses a fresh one.
  if (!parsed || !parsed->is_valid()) return;
  TemplateShelf& templates = shelf();
  std::lock_guard<std::mutex> lock(templates.mutex);
  templates.idle[std::string(name)].push_back(std::move(parsed));
}

// Throws when the template's last render failed (it is then not given back).
void check_rendered(std::string_view name, const mustache& parsed) {
  if (parsed.is_valid()) return;
  throw std::runtime_error("rendering " + std::string(name) + " failed: " + parsed.error_message());
}

// Renders template `name` with `values`, appending to `out`.
void render_into(std::string& out, std::string_view name, const data& values) {
  // If check_rendered throws, `parsed` is destroyed as the exception leaves this function, so a
  // failed copy never goes back to the shelf.
  std::unique_ptr<mustache> parsed = borrow_template(name);
  parsed->render(values, [&out](const std::string& chunk) { out += chunk; });
  check_rendered(name, *parsed);
  give_back_template(name, std::move(parsed));
}

// Marks where a page's rendered rows go. The random part keeps any text a
// user typed from being taken for a marker.
constexpr char kRowsMarkerEnd = '\x03';

const std::string& rows_marker_prefix() {
  // The prefix is built once per process: "\x02rows-", four random numbers in hex, then "-". A
  // full marker is the prefix, a row-set index in decimal, and kRowsMarkerEnd.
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

// page() compares its `nav` argument with each key to decide which entry is marked current.
constexpr NavEntry kNav[] = {
    {"index", "Dashboard", "main.index"},     {"bidders", "Bidders", "main.bidders"},
    {"clerking", "Clerking", "main.clerking"}, {"donations", "Donations", "main.donations"},
    {"invoices", "Invoices", "main.invoices"}, {"checkout", "Checkout", "main.checkout"},
    {"reports", "Reports", "main.reports"},   {"settings", "Settings", "main.settings"},
};

const char* reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 507: return "Insufficient Storage";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

}  // namespace

std::optional<std::string_view> find_asset(std::string_view name) {
  // This is a linear scan over the embedded assets and returns the first exact name match.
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

RowWriter::RowWriter(std::string_view template_name, std::size_t expected_rows)
    : name_(template_name), expected_rows_(expected_rows), parsed_(borrow_template(name_)) {}

// A copy left invalid by a failed row is discarded by give_back_template rather than shelved.
RowWriter::~RowWriter() { give_back_template(name_, std::move(parsed_)); }

void RowWriter::add(const data& row) {
  const std::size_t before = html_.size();
  parsed_->render(row, [this](const std::string& chunk) { html_ += chunk; });
  // This throws before rows_ is counted, so a failed first row never triggers the reservation.
  check_rendered(name_, *parsed_);
  // The first row tells how large the rest will be: reserve once for them all.
  if (rows_++ == 0 && expected_rows_ > 1) {
    // The reservation is the first row's size times the expected rows, plus one eighth. For
    // example, a 200-byte first row with 1000 expected rows gives 0 + 200 * 1000 * 9 / 8 = 225000
    // bytes.
    html_.reserve(before + (html_.size() - before) * expected_rows_ * 9 / 8);
  }
}

std::string RowWriter::take() { return std::move(html_); }

std::string url_prefix(std::string_view route_name, const std::string& int_param) {
  // The route is built with the parameter set to "0", and that trailing '0' is then removed. For
  // example, "/bidders/0" becomes "/bidders/", ready for an id to be appended.
  std::string url = url_for(route_name, {{int_param, "0"}});
  if (url.empty() || url.back() != '0') {
    throw std::logic_error("route " + std::string(route_name) + " does not end with <" + int_param + ">");
  }
  url.pop_back();
  return url;
}

void check_templates() {
  for (std::size_t i = 0; i < kAssetCount; ++i) {
    std::string_view name = kAssets[i].name;
    // "templates/" is 10 characters long, so only assets under that folder are parsed. The layout
    // is checked whole, not as its two halves.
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
              std::string_view title, std::string_view nav, std::vector<RenderedRows> rows) {
  // Settings are read once and set into both the page values and the layout values.
  Settings settings = settings_or_default(ctx.db());
  values.set("settings", settings_data(settings));
  // Each set of rows is a marker in the rendered page, replaced below.
  const std::string& prefix = rows_marker_prefix();
  std::size_t rows_size = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each row set's name gets its marker as its value. The page template inserts it unescaped, so
    // the marker reaches `content` byte for byte.
    values[rows[i].name] = data(prefix + std::to_string(i) + kRowsMarkerEnd);
    rows_size += rows[i].html.size();
  }
  std::string content;
  render_into(content, template_name, values);

  data layout;
  layout.set("title", std::string(title));
  layout.set("settings", settings_data(settings));
  data nav_list = data::type::list;
  for (const NavEntry& entry : kNav) {
    data item;
    item.set("label", entry.label);
    item.set("url", url_for(entry.route));
    // The value is a real boolean, so {{#current}} sections switch on it and not on a string's
    // truthiness.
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
  // This flag lets the layout test for flashes without iterating the list.
  layout.set("has_flashes", flashes.is_non_empty_list() ? data::type::bool_true : data::type::bool_false);

  std::string head;
  render_into(head, kLayoutHead, layout);
  Response response;
  std::string& body = response.body;
  // The extra 4096 bytes leave room for the layout foot, which is rendered straight into `body`.
  body.reserve(head.size() + content.size() + rows_size + 4096);
  body.append(head);
  std::size_t done = 0;
  // Scanning resumes from `done`, the first byte of content not yet copied. For example, with two
  // row sets, content "x" + prefix + "1\x03y" copies "x", then rows[1].html, then "y".
  for (std::size_t at = content.find(prefix); at != std::string::npos;
       at = content.find(prefix, done)) {
    const std::size_t digits = at + prefix.size();
    const std::size_t end = content.find(kRowsMarkerEnd, digits);
    std::size_t index = rows.size();
    if (end != std::string::npos) {
      // The digits must parse completely and end exactly at the end byte. An empty or partly
      // numeric index leaves `index` out of range.
      auto [stop, error] = std::from_chars(content.data() + digits, content.data() + end, index);
      if (error != std::errc() || stop != content.data() + end) index = rows.size();
    }
    if (index >= rows.size()) {  // not one of ours: keep the text
      // The text up to just past the prefix is copied unchanged, and scanning continues after the
      // prefix, so a stray prefix cannot swallow any later markers.
      body.append(content, done, digits - done);
      done = digits;
      continue;
    }
    body.append(content, done, at - done);
    body.append(rows[index].html);
    done = end + 1;
  }
  body.append(content, done);
  // The foot is rendered directly onto the body, so the assembled page is never copied again.
  render_into(body, kLayoutFoot, layout);
  return response;
}

Response bare_page(std::string_view template_name, const data& values) {
  Response response;
  render_into(response.body, template_name, values);
  return response;
}

Response redirect(std::string_view route_name, const std::map<std::string, std::string>& params) {
  return redirect_to(url_for(route_name, params));
}

// The response is a 302 with a Location header; the small HTML body names the same location for
// clients that show it.
Response redirect_to(std::string location) {
  Response response;
  response.status = 302;
  response.headers.emplace_back("Location", location);
  response.body = "<!doctype html>\n<title>Redirecting...</title>\n<p>Redirecting to <a href=\"" +
                  location + "\">" + location + "</a>.</p>\n";
  return response;
}

Response json_text(std::string json_text) {
  Response response;
  response.content_type = "application/json";
  response.body = std::move(json_text);
  // Every JSON reply ends with a newline.
  response.body += "\n";
  return response;
}

namespace {

enum class Disposition { kAttachment, kInline };

Response file_response(const std::filesystem::path& file, const std::string& file_name,
                       Disposition disposition) {
  // The whole file is read into the body in memory, in binary mode so that bytes are kept as they
  // are.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + platform::utf8_from_path(file));
  Response response;
  response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The extension match is exact and case-sensitive: ".CSV" falls through to
  // application/octet-stream.
  std::string extension = file.extension().string();
  response.content_type = extension == ".csv"   ? "text/csv; charset=utf-8"
                          : extension == ".pdf" ? "application/pdf"
                                                : "application/octet-stream";
  // File names are ours (report name and time stamp), but quote them safely.
  std::string quoted;
  for (char c : file_name) {
    // Dropping quote, backslash, CR and LF keeps the header on one line and keeps the quoted
    // filename closed.
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') continue;
    quoted.push_back(c);
  }
  const char* kind = disposition == Disposition::kInline ? "inline" : "attachment";
  response.headers.emplace_back("Content-Disposition",
                                std::string(kind) + "; filename=\"" + quoted + "\"");
  return response;
}

}  // namespace

Response download(const std::filesystem::path& file, const std::string& file_name) {
  return file_response(file, file_name, Disposition::kAttachment);
}

Response inline_file(const std::filesystem::path& file, const std::string& file_name) {
  return file_response(file, file_name, Disposition::kInline);
}

Response text(int status, std::string body) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

Response disk_full_page() {
  return text(507,
              "<!doctype html>\n<html lang=\"en\">\n<meta charset=\"utf-8\">\n"
              "<title>The disk is full</title>\n<h1>The disk is full</h1>\n"
              "<p>Nothing was saved: this computer's disk has no space left. Everything saved "
              "before is safe.</p>\n"
              "<p>Free some space on the disk (empty the trash, remove files you do not need), "
              "then go back and send the form again.</p>\n"
              "<p><a href=\"/\">Back to the dashboard</a></p>\n</html>\n");
}

Response status_page(int status) {
  // For example, 404 gives "404 Not Found", and any status without a phrase, such as 418, gives
  // "418 Error".
  std::string heading = std::to_string(status) + " " + reason_phrase(status);
  return text(status, "<!doctype html>\n<html lang=\"en\">\n<title>" + heading + "</title>\n<h1>" +
                          heading + "</h1>\n</html>\n");
}

}  // namespace gavel
