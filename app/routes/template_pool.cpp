#include "app/routes/template_pool.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "app/routes/assets.h"

namespace gavel {

namespace {

using kainjow::mustache::mustache;

constexpr std::string_view kContentMarker = "{{{content}}}";

std::string_view template_source(std::string_view name) {
  bool head = name == kLayoutHead;
  bool foot = name == kLayoutFoot;
  std::string file = head || foot ? "layout.html" : std::string(name);
  auto asset = find_asset("templates/" + file);
  if (!asset) throw std::runtime_error("no template named " + std::string(name));
  if (!head && !foot) return *asset;
  std::size_t marker = asset->find(kContentMarker);
  if (marker == std::string_view::npos)
    throw std::runtime_error("layout.html has no {{{content}}}");
  return head ? asset->substr(0, marker) : asset->substr(marker + kContentMarker.size());
}

// The same text as the library's html_escape, without building a new string
// one character at a time: most values need no escaping at all.
std::string fast_html_escape(const std::string& text) {
  std::size_t special = text.find_first_of("&<>\"'");
  if (special == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text, 0, special);
  for (std::size_t i = special; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
        break;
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
  std::unordered_map<std::string, std::vector<std::unique_ptr<mustache>>> idle;
};

TemplateShelf& shelf() {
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
  auto parsed = std::make_unique<mustache>(std::string(template_source(name)));
  parsed->set_custom_escape(fast_html_escape);
  return parsed;
}

// Puts a template back for the next render, unless its render failed.
void give_back_template(std::string_view name, std::unique_ptr<mustache> parsed) {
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

}  // namespace

void render_template(std::string& out, std::string_view name, const data& values) {
  std::unique_ptr<mustache> parsed = borrow_template(name);
  parsed->render(values, [&out](const std::string& chunk) { out += chunk; });
  check_rendered(name, *parsed);
  give_back_template(name, std::move(parsed));
}

RowWriter::RowWriter(std::string_view template_name, std::size_t expected_rows)
    : name_(template_name), expected_rows_(expected_rows), parsed_(borrow_template(name_)) {}

RowWriter::~RowWriter() { give_back_template(name_, std::move(parsed_)); }

void RowWriter::add(const data& row) {
  const std::size_t before = html_.size();
  parsed_->render(row, [this](const std::string& chunk) { html_ += chunk; });
  check_rendered(name_, *parsed_);
  // The first row tells how large the rest will be: reserve once for them all.
  if (rows_++ == 0 && expected_rows_ > 1) {
    html_.reserve(before + (html_.size() - before) * expected_rows_ * 9 / 8);
  }
}

std::string RowWriter::take() { return std::move(html_); }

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

}  // namespace gavel
