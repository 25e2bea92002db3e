// The CSV reader: byte-order marks, both separators, quoted fields, column
// names written loosely, and the files it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/support/csv_reader.h"

namespace gavel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Turns a table into plain rows of field text so that whole tables can be compared with EXPECT_EQ.
// The header row is not among the records.
Rows fields_of(const CsvTable& table) {
  Rows rows;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CsvRecord record = table.record(i);
    std::vector<std::string>& fields = rows.emplace_back();
    for (std::size_t column = 0; column < record.size(); ++column) {
      fields.emplace_back(record.field(column));
    }
  }
  return rows;
}

TEST(CsvReader, ReadsWhatSpreadsheetsWrite) {
  struct Case {
    const char* label;
    std::string bytes;
    char separator;
    Rows records;
  };
  // Together the cases show that the separator is detected per file, a leading byte-order mark and
  // blank or separator-only lines are dropped, a record may be shorter than the header, and a
  // quoted empty field is kept as an empty string.
  const std::vector<Case> cases = {
      {"plain, LF", "paddle_number,name\n1,Ann\n2,Bob\n", ',', {{"1", "Ann"}, {"2", "Bob"}}},
      {"CRLF, no final line break",
       "paddle_number,name\r\n1,Ann\r\n2,Bob",
       ',',
       {{"1", "Ann"}, {"2", "Bob"}}},
      {"byte-order mark", "\xEF\xBB\xBFpaddle_number,name\r\n1,Ann\r\n", ',', {{"1", "Ann"}}},
      {"semicolons, with commas inside names",
       "paddle_number;name;phone\n1;Lee, Ann;\n2;Bob;555\n",
       ';',
       {{"1", "Lee, Ann", ""}, {"2", "Bob", "555"}}},
      {"quoted commas, doubled quotes, line breaks",
       "paddle_number,name\n1,\"Okafor, Margaret\"\n2,\"Daniel \"\"Dan\"\" "
       "Brennan\"\n3,\"two\nlines\"\n",
       ',',
       {{"1", "Okafor, Margaret"}, {"2", "Daniel \"Dan\" Brennan"}, {"3", "two\nlines"}}},
      {"spaces kept as written", "paddle_number,name\n 7 ,  Ann  \n", ',', {{" 7 ", "  Ann  "}}},
      {"blank lines and rows of separators left out",
       "paddle_number;name\n\n1;Ann\n;;\n\n",
       ';',
       {{"1", "Ann"}}},
      {"blank lines before the header, records shorter than it",
       "\r\n\npaddle_number,name,phone\n1\n,Bob\n\n3,,\"\"\n",
       ',',
       {{"1"}, {"", "Bob"}, {"3", "", ""}}},
      {"Greek, Vietnamese, Cyrillic",
       "paddle_number,name\n1,Νίκος Παπαδόπουλος\n2,Nguyễn Thị Minh\n3,Анна Иванова\n",
       ',',
       {{"1", "Νίκος Παπαδόπουλος"}, {"2", "Nguyễn Thị Minh"}, {"3", "Анна Иванова"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CsvTable table = read_csv(c.bytes);
    EXPECT_EQ(table.separator, c.separator);
    EXPECT_EQ(fields_of(table), c.records);
  }
}

TEST(CsvReader, NumbersRowsAsTheSpreadsheetDoes) {
  // The second record spans two lines inside quotes, yet the third is row 4, not 5. Rows are
  // numbered by record, with the header as row 1.
  CsvTable table = read_csv("paddle_number,name\n1,Ann\n2,\"B\nob\"\n3,Cy\n");
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.record(0).row(), 2u);
  EXPECT_EQ(table.record(2).row(), 4u);
}

TEST(CsvReader, FindsColumnsWhateverTheirCaseSpacesAndUnderscores) {
  // Semicolons are detected here. Trailing spaces, capitals, a space for an underscore and a
  // trailing underscore all still match, and a header with no records leaves the table empty.
  CsvTable table = read_csv("Name ; PADDLE NUMBER;Phone_\n");
  EXPECT_EQ(table.column("paddle_number"), 1u);
  EXPECT_EQ(table.column("name"), 0u);
  EXPECT_EQ(table.column("phone"), 2u);
  EXPECT_EQ(table.column("email"), std::nullopt);
  EXPECT_TRUE(table.empty());
}

TEST(CsvReader, RefusesWhatIsNotCsvText) {
  struct Case {
    const char* label;
    std::string bytes;
    const char* message_part;
  };
  // Each refusal is checked by a part of its message, so the wording around that part may change.
  const std::vector<Case> cases = {
      {"empty", "", "empty"},
      {"only blank lines", "\r\n\r\n", "empty"},
      {"Latin-1", "paddle_number,name\n1,Jos\xE9\n", "UTF-8"},
      {"a spreadsheet's zip file",
       std::string("PK\x03\x04\x14\x00\x06\x00", 8) + "[Content_Types].xml", "UTF-8"},
      {"quote never closed", "paddle_number,name\n1,\"Ann\n2,Bob\n", "quotation mark"},
      {"quote inside a field", "paddle_number,name\n1,An\"n\n", "quotation mark"},
      {"larger than 1 MiB", "paddle_number,name\n" + std::string(kMaxCsvBytes, 'a'), "1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      read_csv(c.bytes);
      // Reached only if read_csv returns. Any exception other than CsvError escapes the loop and
      // fails the test through gtest.
      ADD_FAILURE() << "read without complaint";
    } catch (const CsvError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
  }
  // Exactly 1 MiB is still read.
  std::string largest = "paddle_number,name\n1,";
  // The header and "1," count toward the limit, so the padding brings the whole input to exactly
  // kMaxCsvBytes.
  largest += std::string(kMaxCsvBytes - largest.size(), 'a');
  EXPECT_EQ(read_csv(largest).size(), 1u);
}

}  // namespace
}  // namespace gavel
