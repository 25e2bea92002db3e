// The row writer renders a table's rows from shapes of the row template (one
// per combination of flags) instead of walking the template for every row:
// every row template, over rows of every kind, must give exactly the bytes
// the template itself gives row by row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/routes/assets.h"
#include "app/routes/template_pool.h"

namespace gavel {
namespace {

// The flags the row templates test and the values they print.
const std::vector<std::string> kFlags = {"sold",        "passed",      "has_value",
                                         "has_sale",    "shown",       "newest",
                                         "has_invoice", "has_account", "can_delete"};
const std::vector<std::string> kValues = {
    "id",         "paddle_number", "name",        "phone",     "lot_number",  "description",
    "status",     "status_class",  "total",       "total_due", "tax",         "lots_won",
    "edit_url",   "delete_url",    "value_text",  "url",       "total_text",  "tax_text",
    "subtotal",   "subtotal_text", "paid",        "paddle",    "invoice_url", "generate_url",
    "donor",      "button_class",  "bidder_name", "balance",   "amount",      "amount_text",
    "account_url"};
const std::vector<std::string> kTexts = {"Zoë O'Brien",
                                         "<b>&amp; \"quoted\"</b>",
                                         "",
                                         "Νίκος Παπαδόπουλος",
                                         "Nguyễn Thị Hồng",
                                         "Ирина Смирнова",
                                         "12",
                                         "a'b'c&&<<>>",
                                         std::string(300, 'x') + "&"};

// Row `i`: each flag true, false or left out, each value one of the texts or
// left out, in patterns that differ from row to row.
data row_number(std::size_t i) {
  data row(data::type::object);
  for (std::size_t f = 0; f < kFlags.size(); ++f) {
    const std::size_t state = (i / (f + 1) + f) % 3;
    if (state != 0) row.set(kFlags[f], state == 2);
  }
  for (std::size_t v = 0; v < kValues.size(); ++v) {
    const std::size_t pick = (i * 7 + v * 3) % (kTexts.size() + 1);
    if (pick < kTexts.size()) row.set(kValues[v], kTexts[pick]);
  }
  return row;
}

TEST(RowWriter, EveryRowTemplateGivesTheTemplatesOwnBytes) {
  std::vector<data> rows;
  for (std::size_t i = 0; i < 60; ++i) rows.push_back(row_number(i));
  // Rows the shapes do not cover: a flag that is text, a value that is a flag.
  data text_flag = row_number(1);
  for (const std::string& flag : kFlags) text_flag.set(flag, std::string("yes"));
  rows.push_back(text_flag);
  data flag_value = row_number(2);
  for (const std::string& value : kValues) flag_value.set(value, true);
  rows.push_back(flag_value);
  rows.push_back(row_number(3));

  std::size_t templates = 0;
  for (std::size_t a = 0; a < kAssetCount; ++a) {
    const std::string name(kAssets[a].name);
    if (name.rfind("templates/rows/", 0) != 0) continue;
    const std::string row_template = name.substr(std::string("templates/").size());
    ++templates;
    SCOPED_TRACE(row_template);
    std::string expected;
    for (const data& row : rows) render_template(expected, row_template, row);
    RowWriter writer(row_template, rows.size());
    for (const data& row : rows) writer.add(row);
    EXPECT_EQ(writer.take(), expected);
  }
  EXPECT_GT(templates, 0u);
}

// Pages fill one RowValues per table, setting every name for each row; the
// rows must come out as the template gives them from the same values, and a
// row whose flag is text is rendered by the template itself.
TEST(RowWriter, ReusedRowValuesGiveTheTemplatesOwnBytes) {
  auto fill = [](RowValues& row, std::size_t i) {
    for (std::size_t f = 0; f < kFlags.size(); ++f) row.flag(kFlags[f], (i / (f + 1) + f) % 3 == 2);
    for (std::size_t v = 0; v < kValues.size(); ++v) {
      const std::size_t pick = (i * 7 + v * 3) % (kTexts.size() + 1);
      row.text(kValues[v], pick < kTexts.size() ? kTexts[pick] : "");
    }
  };
  for (std::size_t a = 0; a < kAssetCount; ++a) {
    const std::string name(kAssets[a].name);
    if (name.rfind("templates/rows/", 0) != 0) continue;
    const std::string row_template = name.substr(std::string("templates/").size());
    SCOPED_TRACE(row_template);
    std::string expected;
    RowWriter writer(row_template, 40);
    RowValues row;
    for (std::size_t i = 0; i < 40; ++i) {
      fill(row, i);
      if (i == 17) row.text(kFlags[i % kFlags.size()], "yes");  // a flag given as text
      render_template(expected, row_template, row.to_data());
      writer.add(row);
    }
    EXPECT_EQ(writer.take(), expected);
  }
}

}  // namespace
}  // namespace gavel
