// Tests of the PDF layout: where paragraphs, table rows and footers go, read
// from the placements each drawing call answers; the page count and footers
// are also read back from the saved document with the poppler tools.
//
// Widths follow Helvetica's metrics at 10 pt: "W" is 9.44 pt, a space 2.78 pt.

#include "app/services/pdf_layout.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/services/embedded_fonts.h"
#include "tests/support/test_support.h"

namespace gavel::pdf {
namespace {

constexpr double kTolerance = 1e-3;

// A small page whose column is 200 pt wide and 300 pt tall.
constexpr PageGeometry kGeometry{300, 400, 50, 250, 350, 50, 25, 8};

// Rows of 4 + n x 12 + 4 pt: fifteen one-line rows fill the column exactly.
constexpr double kSize = 10;
constexpr double kLeading = 12;
constexpr double kPad = 4;

FlowDocument standard_document() { return FlowDocument(kGeometry, Fonts::kStandard, {}); }

// A table of three columns, 40, 100 and 60 pt wide, from the column's left edge.
TableLayout three_columns() { return TableLayout{50, {40, 100, 60}, 5, true}; }

TableRow row_of(std::vector<TableCell> cells) {
  return TableRow{std::move(cells), kPad, kPad, Rgb{0, 0, 0}, std::nullopt};
}

// A one-column table, as wide as the column.
const TableLayout kOneColumn{50, {200}, 5, false};

// Draws a row of `lines` short lines in kOneColumn.
PlacedRow draw_row(FlowDocument& document, int lines) {
  std::string text = "1";
  for (int i = 2; i <= lines; ++i) text += "\n" + std::to_string(i);
  return document.row(kOneColumn, row_of({TableCell{text, Face::kRegular, Align::kLeft}}), kSize,
                      kLeading);
}

std::vector<std::string> texts_of(const std::vector<PlacedLine>& lines) {
  std::vector<std::string> texts;
  for (const PlacedLine& line : lines) texts.push_back(line.text);
  return texts;
}

// ---------------------------------------------------------------------------
// Table cells.

TEST(PdfLayoutTest, CellLinesBreakWrapAndAlign) {
  struct Case {
    const char* name;
    std::string text;
    bool wrap;
    Align align;
    std::vector<std::string> lines;
  };
  // The middle column leaves 90 pt for text between its paddings.
  const Case cases[] = {
      {"fits", "WWW WWW WW", true, Align::kCenter, {"WWW WWW WW"}},  // 81.08 pt
      {"wraps at the space before the word that does not fit",
       "WWW WWW WWW",  // 90.52 pt
       true,
       Align::kCenter,
       {"WWW WWW", "WWW"}},
      {"spaces at a soft break are dropped",
       "WWW WWW    WWW",
       true,
       Align::kLeft,
       {"WWW WWW", "WWW"}},
      {"line breaks start new lines",
       "Signed print\nframed\r\nby\rhand",
       true,
       Align::kLeft,
       {"Signed print", "framed", "by", "hand"}},
      {"a word wider than the cell is broken between letters",
       std::string(16, 'W'),  // nine W are 84.96 pt, ten 94.4
       true,
       Align::kRight,
       {std::string(9, 'W'), std::string(7, 'W')}},
      {"a cell that does not wrap runs past its edge",
       "WWW WWW WWW",
       false,
       Align::kLeft,
       {"WWW WWW WWW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowDocument document = standard_document();
    const TableRow content = row_of({TableCell{"7", Face::kRegular, Align::kCenter},
                                     TableCell{c.text, Face::kRegular, c.align, c.wrap},
                                     TableCell{"$250.00", Face::kBold, Align::kRight}});
    const double expected_height = 2 * kPad + static_cast<double>(c.lines.size()) * kLeading;
    EXPECT_NEAR(document.row_height(three_columns(), content, kSize, kLeading), expected_height,
                kTolerance);
    const PlacedRow row = document.row(three_columns(), content, kSize, kLeading);
    ASSERT_EQ(row.cells.size(), 3u);
    EXPECT_EQ(texts_of(row.cells[1]), c.lines);
    EXPECT_NEAR(row.top, 350, kTolerance);
    EXPECT_NEAR(row.top - row.bottom, expected_height, kTolerance);

    // Lines are set from the bottom up: the last line of every cell sits on
    // the same baseline, 4 pt above the row's bottom plus a fifth of a line.
    const double last_baseline = row.bottom + kPad + 0.2 * kLeading;
    for (const std::vector<PlacedLine>& cell : row.cells) {
      ASSERT_FALSE(cell.empty());
      EXPECT_NEAR(cell.back().baseline, last_baseline, kTolerance) << cell.back().text;
    }
    const std::vector<PlacedLine>& lines = row.cells[1];
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const PlacedLine& line = lines[i];
      EXPECT_NEAR(line.baseline,
                  last_baseline + kLeading * static_cast<double>(lines.size() - 1 - i), kTolerance)
          << line.text;
      if (c.wrap) {
        EXPECT_LE(line.width, 90 + kTolerance) << line.text;
      }
      // The middle column spans 90-190 pt; text keeps 5 pt from its edges.
      switch (c.align) {
        case Align::kLeft:
          EXPECT_NEAR(line.x, 95, kTolerance) << line.text;
          break;
        case Align::kCenter:
          EXPECT_NEAR(line.x + line.width / 2, 140, kTolerance) << line.text;
          break;
        case Align::kRight:
          EXPECT_NEAR(line.x + line.width, 185, kTolerance) << line.text;
          break;
      }
    }
    // The neighbours keep their own alignment in columns 50-90 and 190-250.
    EXPECT_NEAR(row.cells[0][0].x + row.cells[0][0].width / 2, 70, kTolerance);
    EXPECT_NEAR(row.cells[2][0].x + row.cells[2][0].width, 245, kTolerance);
  }
}

// ---------------------------------------------------------------------------
// Pages break between rows only.

TEST(PdfLayoutTest, ARowThatDoesNotFitMovesWholeToTheNextPage) {
  struct Placement {
    std::size_t page;
    double top;
  };
  struct Case {
    const char* name;
    std::vector<int> rows;  // lines in each row, drawn in order
    // Where the last two rows go.
    Placement before_last;
    Placement last;
  };
  // `count` one-line rows (20 pt each), then `more`.
  auto rows = [](int count, std::vector<int> more) {
    std::vector<int> all(static_cast<std::size_t>(count), 1);
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"rows that fill the column exactly stay", rows(15, {}), {0, 90}, {0, 70}},
      {"the next row starts the next page", rows(15, {1}), {0, 70}, {1, 350}},
      // Thirteen rows leave 40 pt: a row of three lines (44 pt) moves whole.
      {"a taller row moves whole", rows(13, {3}), {0, 110}, {1, 350}},
      // Five rows leave 200 pt: exactly a row of sixteen lines.
      {"a row that fills what is left stays", rows(5, {16}), {0, 270}, {0, 250}},
      {"a row one line taller moves", rows(5, {17}), {0, 270}, {1, 350}},
      // A row taller than the column starts a page and runs past its bottom.
      {"a row taller than the column gets a page of its own", rows(1, {30}), {0, 350}, {1, 350}},
      {"the row after it starts the next page", {30, 1}, {0, 350}, {1, 350}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowDocument document = standard_document();
    std::vector<PlacedRow> placed;
    for (int lines : c.rows) placed.push_back(draw_row(document, lines));
    ASSERT_GE(placed.size(), 2u);
    const PlacedRow& before_last = placed[placed.size() - 2];
    const PlacedRow& last = placed.back();
    EXPECT_EQ(before_last.page, c.before_last.page);
    EXPECT_NEAR(before_last.top, c.before_last.top, kTolerance);
    EXPECT_EQ(last.page, c.last.page);
    EXPECT_NEAR(last.top, c.last.top, kTolerance);
    // Every line of a row is on the row's page.
    for (const PlacedRow& row : placed) {
      for (const PlacedLine& line : row.cells[0]) EXPECT_EQ(line.page, row.page) << line.text;
    }
    EXPECT_EQ(document.page_count(), c.last.page + 1);
  }
}

TEST(PdfLayoutTest, GapsAreDroppedAtTheTopOfAPageAndNeverCarriedOver) {
  struct Case {
    const char* name;
    int rows_before;  // one-line rows of 20 pt before the gap; -1: a new section
    double keep;      // kept together before the gap (0: nothing)
    double gap;
    std::size_t page;  // where the row after the gap goes
    double top;
  };
  const Case cases[] = {
      {"at the start of the document", 0, 0, 100, 0, 350},
      {"at the start of a section", -1, 0, 100, 1, 350},
      {"on a page that keeping content together started", 14, 100, 30, 1, 350},
      {"between rows", 2, 0, 10, 0, 350 - 40 - 10},
      {"filling the column exactly", 14, 0, 20, 1, 350},
      {"running past the bottom", 14, 0, 50, 1, 350},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowDocument document = standard_document();
    if (c.rows_before < 0) {
      draw_row(document, 1);
      document.start_section();
    }
    for (int i = 0; i < c.rows_before; ++i) draw_row(document, 1);
    if (c.keep > 0) document.keep_together(c.keep);
    document.gap(c.gap);
    const PlacedRow row = draw_row(document, 1);
    EXPECT_EQ(row.page, c.page);
    EXPECT_NEAR(row.top, c.top, kTolerance);
  }
}

// ---------------------------------------------------------------------------
// Paragraphs.

// The code points of UTF-8 `text`.
std::vector<UChar32> code_points(const std::string& text) {
  std::vector<UChar32> out;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
    out.push_back(c);
  }
  return out;
}

TEST(PdfLayoutTest, AWordWiderThanTheColumnIsBrokenNeverBeforeAnAccent) {
  struct Case {
    const char* name;
    Fonts fonts;
    std::string word;  // as drawn: composed (NFC) in the embedded font
  };
  std::string vietnamese;  // "ễ" (U+1EC5), and "ệ" with a tilde no letter holds composed
  for (int i = 0; i < 12; ++i) vietnamese += "Nguy\u1EC5n\u1EC7\u0303";
  std::string stacked;  // a letter with a mark composed, and three more marks
  for (int i = 0; i < 40; ++i) stacked += "\u1EA1\u0301\u0304\u0306";  // canonical order
  // U+0488, a combining mark with a width of its own: a break before it
  // would fit where the letter and its mark together do not. Each of the
  // leading letters shifts where the column ends within a letter and mark.
  std::string enclosed;
  for (int i = 0; i < 40; ++i) enclosed += "\u0430\u0488";
  const Case cases[] = {
      {"standard fonts", Fonts::kStandard, std::string(60, 'W')},
      {"Vietnamese in the embedded font", Fonts::kEmbedded, vietnamese},
      {"stacked marks in the embedded font", Fonts::kEmbedded, stacked},
      {"a wide mark", Fonts::kEmbedded, enclosed},
      {"a wide mark, one letter on", Fonts::kEmbedded, "a" + enclosed},
      {"a wide mark, two letters on", Fonts::kEmbedded, "aa" + enclosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowDocument document(kGeometry, c.fonts, embedded_font_files);
    const std::vector<PlacedLine> lines =
        document.paragraph({Span{Face::kBold, c.word}}, kSize, kLeading);
    ASSERT_GE(lines.size(), 2u);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const PlacedLine& line = lines[i];
      joined += line.text;
      EXPECT_NEAR(line.x, 50, kTolerance);
      EXPECT_LE(line.width, 200 + kTolerance) << line.text;
      EXPECT_NEAR(line.baseline, 350 - kLeading * static_cast<double>(i + 1) + 0.2 * kLeading,
                  kTolerance);
      const std::vector<UChar32> points = code_points(line.text);
      ASSERT_FALSE(points.empty());
      EXPECT_EQ(U_GET_GC_MASK(points.front()) & U_GC_M_MASK, 0u)
          << "line " << i << " starts with U+" << std::hex << points.front();
      // Filled: the next line's first character would not have fitted.
      if (i + 1 < lines.size()) {
        EXPECT_GT(line.width, 200 - 20) << line.text;
      }
    }
    EXPECT_EQ(joined, c.word);
  }
}

TEST(PdfLayoutTest, ParagraphsWrapAtSpacesAcrossFaces) {
  struct Case {
    const char* name;
    std::vector<std::pair<Face, std::string>> spans;
    std::vector<std::string> lines;
  };
  // Two words of ten W and a space are 191.58 pt: they fit in 200 pt, but
  // not after "Bidder: " (35 pt in bold and a space).
  const std::string words = "WWWWWWWWWW WWWWWWWWWW";
  const Case cases[] = {
      {"a bold label, then regular words",
       {{Face::kBold, "Bidder:"},
        {Face::kRegular, " "},
        {Face::kRegular, words + " WWWWWWWWWW\nsecond"}},
       {"Bidder: WWWWWWWWWW", words, "second"}},
      {"a word that changes face midway moves whole",
       {{Face::kRegular, words}, {Face::kBold, "WWW"}},
       {"WWWWWWWWWW", "WWWWWWWWWWWWW"}},
      {"leading spaces are kept, trailing ones dropped", {{Face::kRegular, "  WW  "}}, {"  WW"}},
      {"an empty line keeps its place", {{Face::kRegular, "a\n\nb"}}, {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowDocument document = standard_document();
    std::vector<Span> spans;
    for (const auto& [face, text] : c.spans) spans.push_back(Span{face, text});
    const std::vector<PlacedLine> lines = document.paragraph(spans, kSize, kLeading);
    EXPECT_EQ(texts_of(lines), c.lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].width, 200 + kTolerance) << lines[i].text;
      EXPECT_NEAR(lines[i].baseline, 350 - kLeading * static_cast<double>(i + 1) + 0.2 * kLeading,
                  kTolerance);
    }
  }
}

// ---------------------------------------------------------------------------
// Footers and the saved document.

TEST(PdfLayoutTest, FootersOnlyOnASectionOfSeveralPages) {
  struct Case {
    const char* name;
    std::vector<int> sections;         // one-line rows in each section
    std::vector<std::size_t> footers;  // footers drawn for each section
  };
  const Case cases[] = {
      {"one page", {15}, {0}},
      {"two pages", {16}, {2}},
      {"three pages", {31}, {3}},
      {"a section of two pages, then one of one", {20, 3}, {2, 0}},
      {"a section of one page, then one of two", {3, 20}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowDocument document = standard_document();
    std::size_t first_page = 0;
    std::vector<std::string> expected_footers;
    for (std::size_t s = 0; s < c.sections.size(); ++s) {
      document.start_section();
      for (int i = 0; i < c.sections[s]; ++i) draw_row(document, 1);
      const std::vector<PlacedLine> footers =
          document.page_footers([](std::size_t page, std::size_t pages) {
            return "Page " + std::to_string(page) + " of " + std::to_string(pages);
          });
      ASSERT_EQ(footers.size(), c.footers[s]) << "section " << s;
      for (std::size_t k = 0; k < footers.size(); ++k) {
        const std::string text =
            "Page " + std::to_string(k + 1) + " of " + std::to_string(footers.size());
        EXPECT_EQ(footers[k].text, text);
        EXPECT_EQ(footers[k].page, first_page + k);
        EXPECT_NEAR(footers[k].x + footers[k].width / 2, 150, kTolerance);
        EXPECT_NEAR(footers[k].baseline, 25, kTolerance);
        expected_footers.push_back(text);
      }
      first_page = document.page_count();
    }

    // The saved file has the pages and footers the layout answered.
    const testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "layout.pdf";
    std::ofstream(file, std::ios::binary) << document.save();
    const std::string info = testing::run_program({"pdfinfo", file.string()});
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info, pages, std::regex(R"(Pages:\s+(\d+))"))) << info;
    EXPECT_EQ(pages[1].str(), std::to_string(document.page_count()));
    const std::string text = testing::run_program({"pdftotext", "-layout", file.string(), "-"});
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find("Page ");
      if (at != std::string::npos) found.push_back(line.substr(at));
    }
    EXPECT_EQ(found, expected_footers);
  }
}

TEST(PdfLayoutTest, KeepTogetherStartsAPageOnlyWhenTheHeightDoesNotFit) {
  struct Case {
    const char* name;
    double height;
    std::size_t page;
  };
  // Ten rows leave 100 pt.
  const Case cases[] = {{"fits", 100, 0}, {"does not fit", 101, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowDocument document = standard_document();
    for (int i = 0; i < 10; ++i) draw_row(document, 1);
    document.keep_together(c.height);
    EXPECT_EQ(draw_row(document, 1).page, c.page);
  }
}

TEST(PdfLayoutTest, CharactersNoEmbeddedFontHasAreReportedOnce) {
  FlowDocument document(kGeometry, Fonts::kEmbedded, embedded_font_files);
  // Decomposed input is drawn composed; Devanagari is in no font, and
  // libharu draws no character beyond the Basic Multilingual Plane.
  const std::vector<PlacedLine> lines = document.paragraph(
      {Span{Face::kRegular, "Zoe\u0308 क 李 Ωμέγα क 😀 e\u0301\u094D"}}, kSize, kLeading);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Zoë \uFFFD 李 Ωμέγα \uFFFD \uFFFD \u00E9\uFFFD");
  EXPECT_EQ(document.unprintable(), (std::vector<char32_t>{U'क', U'😀', U'\u094D'}));
}

TEST(PdfLayoutTest, AFallbackFontIsLoadedOnlyForADocumentThatDrawsInIt) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> files_asked;  // how often each fallback's file was asked for
  };
  const Case cases[] = {
      {"Latin, Greek, Cyrillic", "Zoë Ωμέγα Дмитрий", {0, 0}},
      {"in no font", "क 😀", {0, 0}},
      {"Chinese", "王秀英 王", {1, 0}},
      // Droid Sans Fallback holds 가 as well: Hangul goes to the Korean font.
      {"Korean", "김가영 가", {0, 1}},
      {"Japanese and Korean", "山田 김가영", {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> asked(2, 0);
    const TrueTypeSource counted = [&asked] {
      TrueTypeFamily family = embedded_font_files();
      EXPECT_EQ(family.fallbacks.size(), 2u);
      for (std::size_t i = 0; i < family.fallbacks.size(); ++i) {
        family.fallbacks[i].file = [&asked, i, file = family.fallbacks[i].file] {
          ++asked[i];
          return file();
        };
      }
      return family;
    };
    FlowDocument document(kGeometry, Fonts::kEmbedded, counted);
    document.paragraph({Span{Face::kRegular, c.text}, Span{Face::kBold, c.text}}, kSize, kLeading);
    const std::string bytes = document.save();
    EXPECT_EQ(asked, c.files_asked);
    EXPECT_EQ(bytes.find("DroidSansFallback") != std::string::npos, c.files_asked[0] > 0);
    EXPECT_EQ(bytes.find("NanumSquare") != std::string::npos, c.files_asked[1] > 0);
  }
}

TEST(PdfLayoutTest, AMissingEmbeddedFontIsAnError) {
  EXPECT_THROW((void)FlowDocument(kGeometry, Fonts::kEmbedded, {}), PdfError);
  FlowDocument document = standard_document();
  EXPECT_THROW(document.use_fonts(Fonts::kEmbedded), PdfError);
  const TrueTypeSource missing = [] {
    return TrueTypeFamily{{"Nowhere Sans", "/nonexistent/Nowhere.ttf"},
                          {"Nowhere Sans Bold", "/nonexistent/Nowhere-Bold.ttf"}};
  };
  try {
    FlowDocument broken(kGeometry, Fonts::kEmbedded, missing);
    ADD_FAILURE() << "no error for a missing font file";
  } catch (const PdfError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("PDF error while loading the font Nowhere Sans: ", 0),
              0u)
        << error.what();
  }
}

}  // namespace
}  // namespace gavel::pdf
