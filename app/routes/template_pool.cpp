#include "app/routes/template_pool.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "app/routes/assets.h"

namespace gavel {

namespace {

using kainjow::mustache::mustache;

constexpr std::string_view kContentMarker = "{{{content}}}";

constexpr std::string_view kPartialFolder = "templates/partials/";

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

// The characters html_escape replaces.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("&<>\"'")) table[c] = true;
  return table;
}();

std::size_t first_escaped(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kEscaped[static_cast<unsigned char>(text[i])]) return i;
  }
  return std::string_view::npos;
}

// Appends `text` escaped as the library's html_escape escapes it, without
// building a new string one character at a time: most values need no
// escaping at all.
void append_html_escaped(std::string& out, std::string_view text) {
  std::size_t special = first_escaped(text);
  if (special == std::string_view::npos) {
    out += text;
    return;
  }
  // The runs between special characters are appended whole.
  std::size_t run = 0;
  for (; special < text.size(); ++special) {
    std::string_view entity;
    switch (text[special]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        continue;
    }
    out.append(text.data() + run, special - run);
    out += entity;
    run = special + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string fast_html_escape(const std::string& text) {
  if (first_escaped(text) == std::string_view::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  append_html_escaped(out, text);
  return out;
}

// The names a row template tests as sections and the names it prints, read
// from its tags. None when it uses anything beyond {{name}}, {{#name}},
// {{^name}}, {{/name}} and comments (or tests and prints one name): such a
// template is rendered by the library row by row.
struct RowTags {
  std::vector<std::string> sections;
  std::vector<std::string> values;
};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Marks where value `index` goes in a shape; the apostrophe shows that the
// template escaped it.
constexpr char kMarkStart = '\x1e';
constexpr char kMarkEnd = '\x1f';
constexpr std::string_view kEscapedMarkEnd = "&apos;\x1f";

std::optional<RowTags> read_row_tags(std::string_view source) {
  if (source.find(kMarkStart) != std::string_view::npos) return std::nullopt;
  RowTags tags;
  std::size_t at = 0;
  while ((at = source.find("{{", at)) != std::string_view::npos) {
    const std::size_t close = source.find("}}", at + 2);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view tag = source.substr(at + 2, close - at - 2);
    at = close + 2;
    if (tag.empty()) return std::nullopt;
    const char sigil = tag.front();
    if (sigil == '!') continue;
    const bool section = sigil == '#' || sigil == '^';
    if (section || sigil == '/') tag.remove_prefix(1);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    if (tag.empty() || !std::all_of(tag.begin(), tag.end(), is_name_char)) return std::nullopt;
    if (sigil == '/') continue;
    std::vector<std::string>& names = section ? tags.sections : tags.values;
    if (std::find(names.begin(), names.end(), tag) == names.end()) names.emplace_back(tag);
  }
  for (const std::string& name : tags.sections) {
    if (std::find(tags.values.begin(), tags.values.end(), name) != tags.values.end())
      return std::nullopt;
  }
  return tags;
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

// The source of every partial, by the name a template gives it: "import_card"
// for templates/partials/import_card.html, without the file's last line break.
const std::unordered_map<std::string, data>& partials() {
  static const std::unordered_map<std::string, data> sources = [] {
    std::unordered_map<std::string, data> found;
    for (std::size_t i = 0; i < kAssetCount; ++i) {
      std::string_view name = kAssets[i].name;
      if (name.substr(0, kPartialFolder.size()) != kPartialFolder) continue;
      name.remove_prefix(kPartialFolder.size());
      if (name.size() < 5 || name.substr(name.size() - 5) != ".html") continue;
      name.remove_suffix(5);
      std::string_view source = kAssets[i].bytes;
      if (!source.empty() && source.back() == '\n') source.remove_suffix(1);
      found.emplace(std::string(name), data(std::string(source)));
    }
    return found;
  }();
  return sources;
}

// A page's values, and the partials its `{{> name}}` tags name: those come
// from the partials folder alone, never from the values.
class PageContext : public kainjow::mustache::context<std::string> {
 public:
  explicit PageContext(const data* values) : context(values) {}
  const data* get_partial(const std::string& name) const override {
    const auto found = partials().find(name);
    return found == partials().end() ? nullptr : &found->second;
  }
};

// Appends what a render writes, in place of a stream.
struct Appender {
  std::string& out;
  Appender& operator<<(const std::string& chunk) {
    out += chunk;
    return *this;
  }
};

}  // namespace

void render_template(std::string& out, std::string_view name, const data& values) {
  std::unique_ptr<mustache> parsed = borrow_template(name);
  PageContext context(&values);
  Appender appender{out};
  parsed->render(context, appender);
  check_rendered(name, *parsed);
  give_back_template(name, std::move(parsed));
}

// A shape: literal text, each piece followed by the value of that index
// (none after the last).
struct ShapePiece {
  std::string literal;
  std::optional<std::size_t> value;
};

struct RowWriter::Shapes {
  RowTags tags;
  // By the sections' states, one character each: '0' not in the row, '1'
  // false, '2' true. A shape the markers could not be read back from is
  // empty, and its rows are rendered by the template.
  std::unordered_map<std::string, std::optional<std::vector<ShapePiece>>> by_flags;
  std::string flags;                      // the current row's, reused
  std::vector<const std::string*> found;  // the current row's values, reused
  // For RowValues: where each section and value was found in the last row.
  std::vector<std::size_t> section_slots;
  std::vector<std::size_t> value_slots;
};

RowValues::Entry& RowValues::slot(std::string_view name) {
  if (next_ >= entries_.size() || entries_[next_].name != name) {
    next_ = 0;
    while (next_ < entries_.size() && entries_[next_].name != name) ++next_;
    if (next_ == entries_.size()) entries_.emplace_back().name = name;
  }
  return entries_[next_++];
}

data RowValues::to_data() const {
  data row(data::type::object);
  for (const Entry& entry : entries_) {
    row.set(std::string(entry.name),
            entry.is_flag ? data(entry.flag ? data::type::bool_true : data::type::bool_false)
                          : data(entry.text));
  }
  return row;
}

RowWriter::RowWriter(std::string_view template_name, std::size_t expected_rows)
    : name_(template_name), expected_rows_(expected_rows), parsed_(borrow_template(name_)) {
  if (std::optional<RowTags> tags = read_row_tags(template_source(name_))) {
    shapes_ = std::make_unique<Shapes>();
    shapes_->tags = std::move(*tags);
  }
}

RowWriter::~RowWriter() { give_back_template(name_, std::move(parsed_)); }

bool RowWriter::gather(const data& row) {
  Shapes& shapes = *shapes_;
  shapes.flags.clear();
  for (const std::string& name : shapes.tags.sections) {
    const data* value = row.get(name);
    if (value == nullptr) {
      shapes.flags.push_back('0');
    } else if (value->is_bool()) {
      shapes.flags.push_back(value->is_true() ? '2' : '1');
    } else {
      return false;
    }
  }
  shapes.found.clear();
  for (const std::string& name : shapes.tags.values) {
    const data* value = row.get(name);
    if (value != nullptr && !value->is_string()) return false;
    shapes.found.push_back(value == nullptr ? nullptr : &value->string_value());
  }
  return true;
}

namespace {

// The entry named `name`, looked for first where it was in the last row.
const RowValues::Entry* find_entry(const std::vector<RowValues::Entry>& entries,
                                   const std::string& name, std::size_t& slot) {
  if (slot < entries.size() && entries[slot].name == name) return &entries[slot];
  for (slot = 0; slot < entries.size(); ++slot) {
    if (entries[slot].name == name) return &entries[slot];
  }
  return nullptr;
}

}  // namespace

bool RowWriter::gather(const RowValues& row) {
  Shapes& shapes = *shapes_;
  const std::vector<RowValues::Entry>& entries = row.entries();
  shapes.section_slots.resize(shapes.tags.sections.size());
  shapes.value_slots.resize(shapes.tags.values.size());
  shapes.flags.clear();
  for (std::size_t i = 0; i < shapes.tags.sections.size(); ++i) {
    const RowValues::Entry* entry =
        find_entry(entries, shapes.tags.sections[i], shapes.section_slots[i]);
    if (entry == nullptr) {
      shapes.flags.push_back('0');
    } else if (entry->is_flag) {
      shapes.flags.push_back(entry->flag ? '2' : '1');
    } else {
      return false;
    }
  }
  shapes.found.clear();
  for (std::size_t i = 0; i < shapes.tags.values.size(); ++i) {
    const RowValues::Entry* entry =
        find_entry(entries, shapes.tags.values[i], shapes.value_slots[i]);
    if (entry != nullptr && entry->is_flag) return false;
    shapes.found.push_back(entry == nullptr ? nullptr : &entry->text);
  }
  return true;
}

bool RowWriter::write_shape() {
  Shapes& shapes = *shapes_;
  auto known = shapes.by_flags.find(shapes.flags);
  if (known == shapes.by_flags.end()) {
    // The template rendered with these flags and a marker for each value.
    data probe(data::type::object);
    for (std::size_t i = 0; i < shapes.tags.sections.size(); ++i) {
      if (shapes.flags[i] != '0') probe.set(shapes.tags.sections[i], shapes.flags[i] == '2');
    }
    for (std::size_t i = 0; i < shapes.tags.values.size(); ++i) {
      probe.set(shapes.tags.values[i], kMarkStart + std::to_string(i) + "'" + kMarkEnd);
    }
    std::string rendered;
    parsed_->render(probe, [&rendered](const std::string& chunk) { rendered += chunk; });
    check_rendered(name_, *parsed_);
    std::optional<std::vector<ShapePiece>> pieces(std::in_place);
    std::size_t at = 0;
    while (pieces) {
      const std::size_t mark = rendered.find(kMarkStart, at);
      ShapePiece& piece = pieces->emplace_back();
      piece.literal =
          rendered.substr(at, mark == std::string::npos ? std::string::npos : mark - at);
      if (mark == std::string::npos) break;
      std::size_t end = mark + 1;
      std::size_t index = 0;
      while (end < rendered.size() && rendered[end] >= '0' && rendered[end] <= '9') {
        index = index * 10 + static_cast<std::size_t>(rendered[end++] - '0');
      }
      if (end == mark + 1 || index >= shapes.tags.values.size() ||
          rendered.compare(end, kEscapedMarkEnd.size(), kEscapedMarkEnd) != 0) {
        pieces.reset();
        break;
      }
      piece.value = index;
      at = end + kEscapedMarkEnd.size();
    }
    known = shapes.by_flags.emplace(shapes.flags, std::move(pieces)).first;
  }
  if (!known->second) return false;
  for (const ShapePiece& piece : *known->second) {
    html_ += piece.literal;
    if (piece.value && shapes.found[*piece.value] != nullptr) {
      append_html_escaped(html_, *shapes.found[*piece.value]);
    }
  }
  return true;
}

void RowWriter::add(const data& row) {
  const std::size_t before = html_.size();
  if (!shapes_ || !gather(row) || !write_shape()) {
    parsed_->render(row, [this](const std::string& chunk) { html_ += chunk; });
    check_rendered(name_, *parsed_);
  }
  reserve_after_first_row(before);
}

void RowWriter::add(const RowValues& row) {
  const std::size_t before = html_.size();
  if (!shapes_ || !gather(row) || !write_shape()) {
    parsed_->render(row.to_data(), [this](const std::string& chunk) { html_ += chunk; });
    check_rendered(name_, *parsed_);
  }
  reserve_after_first_row(before);
}

void RowWriter::reserve_after_first_row(std::size_t before) {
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
    // A partial that is missing would render as nothing.
    const std::string_view source = kAssets[i].bytes;
    for (std::size_t at = source.find("{{>"); at != std::string_view::npos;
         at = source.find("{{>", at + 3)) {
      const std::size_t close = source.find("}}", at);
      std::string_view partial = source.substr(at + 3, close - at - 3);
      while (!partial.empty() && partial.front() == ' ') partial.remove_prefix(1);
      while (!partial.empty() && partial.back() == ' ') partial.remove_suffix(1);
      if (!partials().contains(std::string(partial))) {
        throw std::runtime_error("template " + std::string(name) + ": no partial named " +
                                 std::string(partial));
      }
    }
  }
}

}  // namespace gavel
