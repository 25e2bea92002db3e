// Template pool: the page templates compiled into the program (assets.h),
// rendered with mustache, and the row writer that renders large tables.
//
// Every `{{value}}` is HTML-escaped. The pool is shared by the server threads:
// a template is parsed when no parsed copy of it is idle, lent to one render
// and given back afterwards (unless its render failed), so the number of
// parsed copies follows the renders running at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kainjow/mustache.hpp>

namespace gavel {

using kainjow::mustache::data;

// The two halves of the layout around its `{{{content}}}`, as template names:
// the layout is rendered around the page so that the rendered page (megabytes
// on a large event) is never copied through a template value.
inline constexpr std::string_view kLayoutHead = "layout.html#head";
inline constexpr std::string_view kLayoutFoot = "layout.html#foot";

// Renders the embedded template `name` ("bidders.html", "rows/lot_row.html",
// or one of the layout halves above) with `values`, appending to `out`. A
// page piece that several templates repeat is a partial: `{{> name}}` stands
// for templates/partials/<name>.html without its last line break, rendered
// with the values where it stands (row templates take none).
// Throws std::runtime_error when there is no such template or it fails to
// render.
void render_template(std::string& out, std::string_view name, const data& values);

// One row's values for a row template: text values and the flags of its
// sections, by name. Lighter than a template `data` object, and meant to be
// reused from row to row: a row sets the same names in the same order, and
// each setting overwrites the last row's value in place.
class RowValues {
 public:
  // `name` is a string literal (it is kept, not copied).
  void text(std::string_view name, std::string value) { slot(name).set_text(std::move(value)); }
  void flag(std::string_view name, bool value) { slot(name).set_flag(value); }

  struct Entry {
    std::string_view name;
    bool is_flag = false;
    bool flag = false;
    std::string text;
    void set_text(std::string value) {
      is_flag = false;
      text = std::move(value);
    }
    void set_flag(bool value) {
      is_flag = true;
      flag = value;
    }
  };
  const std::vector<Entry>& entries() const { return entries_; }
  // The same values as a template `data` object.
  data to_data() const;

 private:
  Entry& slot(std::string_view name);
  std::vector<Entry> entries_;
  std::size_t next_ = 0;  // where the next name is expected
};

// Renders a large table one row at a time, so that no data tree for the whole
// list is built: the small row template (e.g. "rows/bidder_row.html") is
// borrowed once for the whole table, and each row, given as its own `data` or
// RowValues, is appended into one string, written by its shape (see Shapes)
// when it can be and by the template otherwise: the same bytes either way.
// Every value in a row template goes through `{{x}}` and is escaped there; the
// finished rows are therefore HTML, and are handed to page() as RenderedRows,
// which the page template places with `{{{name}}}`. That is the only kind of
// value besides the layout's content a template may insert unescaped.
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
  void add(const RowValues& row);
  // The rendered rows; the writer is empty afterwards.
  std::string take();

  // The row's shapes: the template rendered once for each combination of its
  // sections' flags that the rows use, with a marker in place of each value;
  // a row of that combination is then its shape with the row's own values
  // escaped into place: the same bytes the template gives, without walking
  // the template for every row.
  struct Shapes;

 private:
  // Each reads the row's flags and values for the shapes; false when the row
  // holds something a shape cannot place (a list, a value that is not text).
  bool gather(const data& row);
  bool gather(const RowValues& row);
  // Writes the gathered row by its shape; false when the shape is unusable.
  bool write_shape();
  void reserve_after_first_row(std::size_t before);

  std::string name_;
  std::size_t expected_rows_;
  std::unique_ptr<kainjow::mustache::mustache> parsed_;  // borrowed; given back when done
  std::unique_ptr<Shapes> shapes_;  // none: every row is rendered by the template
  std::size_t rows_ = 0;
  std::string html_;
};

// Parses every embedded template once; throws std::runtime_error naming the
// first that does not parse or names a partial there is none of. Called by
// create_app.
void check_templates();

}  // namespace gavel
