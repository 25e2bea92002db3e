// Paper for the night through HTTP: the lots' bid sheets and the guests'
// paddle cards, read back with pdftotext, rendered with pdftoppm, and their
// barcodes decoded with zbarimg.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::TestServer;

constexpr const char* kLongOrganisation =
    "The Friends of the Riverside Community Library and Historical Preservation Trust";
constexpr const char* kLongDescription =
    "A week at a restored farmhouse in the hills above the lake, with breakfast each morning, a "
    "guided walk to the old mill, a cooking class with the chef of the village inn and a bottle "
    "of the house wine at every dinner for two";

class PaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.exec(std::string("UPDATE settings SET organization_name = '") + kLongOrganisation +
                 "'");
    server_.exec(
        "INSERT INTO bidders (paddle_number, name, phone, created_at) VALUES "
        "(104, 'Αλέξανδρος Παπαδόπουλος', '', '2024-05-01 18:00:00.000000'), "
        "(7, '王秀英', '', '2024-05-01 18:00:00.000000'), "
        "(2345, 'Margaret Okafor-Lindqvist', '', '2024-05-01 18:00:00.000000')");
    server_.exec("INSERT INTO lots (lot_number, description) VALUES (12, '" +
                 std::string(kLongDescription) + "'), (3, 'Tea set'), (20, 'Kite')");
    server_.exec(
        "INSERT INTO lot_details (lot_id, donor, fair_market_value, opening_bid, minimum_raise) "
        "SELECT id, 'Κώστας Νικολάου', 450, 1000, 250 FROM lots WHERE lot_number = 12");
    // An opening bid without a raise: no ladder.
    server_.exec(
        "INSERT INTO lot_details (lot_id, donor, opening_bid) "
        "SELECT id, '李小龍', 40 FROM lots WHERE lot_number = 3");
  }

  // GETs `target`, which must answer a PDF shown inline, and keeps it in a file.
  std::string fetch_pdf(const std::string& target, const std::string& name) {
    testing::Reply reply = server_.get(target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.header("Content-Type"), "application/pdf") << target;
    EXPECT_EQ(reply.header("Content-Disposition").rfind("inline", 0), 0u) << target;
    const std::string path = (server_.data_dir() / name).string();
    std::ofstream(path, std::ios::binary) << reply.body;
    return path;
  }

  static std::string page_text(const std::string& pdf, int page) {
    const std::string number = std::to_string(page);
    return testing::run_program({"pdftotext", "-layout", "-f", number, "-l", number, pdf, "-"});
  }

  static int pages(const std::string& pdf) {
    static const std::regex count(R"(Pages:\s+(\d+))");
    const std::string info = testing::run_program({"pdfinfo", pdf});
    std::smatch match;
    return std::regex_search(info, match, count) ? std::stoi(match[1]) : -1;
  }

  // What zbarimg reads on page `page`, rendered at 150 dpi: one code a line.
  std::string barcodes(const std::string& pdf, int page) {
    const std::string number = std::to_string(page);
    const std::string root = (server_.data_dir() / ("scan" + number)).string();
    testing::run_program(
        {"pdftoppm", "-r", "150", "-png", "-singlefile", "-f", number, "-l", number, pdf, root});
    return testing::run_program({"zbarimg", "-q", "--raw", root + ".png"});
  }

  // Whether every page, rendered in grey, is white in a band `band` pt wide
  // along each edge: nothing runs off the page or into the printer's margin.
  void expect_clear_edges(const std::string& pdf, double band) {
    const int dpi = 72;
    const std::string root = (server_.data_dir() / "edges").string();
    for (int page = 1; page <= pages(pdf); ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      const std::string number = std::to_string(page);
      testing::run_program({"pdftoppm", "-gray", "-r", std::to_string(dpi), "-singlefile", "-f",
                            number, "-l", number, pdf, root});
      std::ifstream in(root + ".pgm", std::ios::binary);
      std::string magic;
      int width = 0, height = 0, max_value = 0;
      in >> magic >> width >> height >> max_value;
      in.get();
      const std::string pixels{std::istreambuf_iterator<char>(in), {}};
      ASSERT_EQ(magic, "P5");
      ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * height);
      EXPECT_EQ(width, 612);
      EXPECT_EQ(height, 792);
      const int edge = static_cast<int>(band * dpi / 72);
      int inked = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const bool in_band = x < edge || y < edge || x >= width - edge || y >= height - edge;
          if (in_band && static_cast<unsigned char>(pixels[y * width + x]) < 250) ++inked;
        }
      }
      EXPECT_EQ(inked, 0);
    }
  }

  TestServer server_;
};

TEST_F(PaperTest, BidSheetsPrintEachLotWithItsLadderAndBarcode) {
  const std::string pdf = fetch_pdf("/lots/bid_sheets.pdf", "sheets.pdf");
  ASSERT_EQ(pages(pdf), 3);  // one page per lot, by lot number: 3, 12, 20

  const std::string sheet = page_text(pdf, 2);
  EXPECT_NE(sheet.find("Lot 12"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("The Friends of the Riverside Community Library"), std::string::npos);
  EXPECT_NE(sheet.find("every dinner for two"), std::string::npos);
  EXPECT_NE(sheet.find("Donated by Κώστας Νικολάου"), std::string::npos);
  EXPECT_NE(sheet.find("Value $450.00"), std::string::npos);
  EXPECT_NE(sheet.find("Opening bid $1,000.00"), std::string::npos);
  EXPECT_NE(sheet.find("Minimum raise $250.00"), std::string::npos);
  EXPECT_NE(sheet.find("Paddle #"), std::string::npos);
  // Twenty lines, from the opening bid up by one raise a line.
  std::vector<std::string> ladder;
  static const std::regex amount(R"(^\s+(\$[\d,]+\.\d\d)\s*$)");
  std::istringstream lines(sheet);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, amount)) ladder.push_back(match[1]);
  }
  ASSERT_EQ(ladder.size(), 20u) << sheet;
  EXPECT_EQ(ladder.front(), "$1,000.00");
  EXPECT_EQ(ladder[1], "$1,250.00");
  EXPECT_EQ(ladder.back(), "$5,750.00");

  // Without a raise the bid column is left blank; the Chinese donor prints.
  const std::string tea = page_text(pdf, 1);
  EXPECT_NE(tea.find("Donated by 李小龍"), std::string::npos) << tea;
  EXPECT_NE(tea.find("Opening bid $40.00"), std::string::npos);
  EXPECT_EQ(tea.find("Minimum raise"), std::string::npos);
  EXPECT_EQ(std::count(tea.begin(), tea.end(), '$'), 1) << tea;

  EXPECT_EQ(barcodes(pdf, 2), "L12\n");
  expect_clear_edges(pdf, 18);
}

TEST_F(PaperTest, BidSheetsPrintTheLotsSelected) {
  struct Case {
    const char* query;
    int pages;            // of the PDF; 0: refused
    const char* message;  // the refusal shown on the catalogue page
  };
  const std::vector<Case> cases = {
      {"?lots=12", 1, ""},
      {"?lots=%203%20,%2010-20", 3, ""},
      {"?lots=", 3, ""},
      {"?lots=4-11", 0, "danger: No lot in the catalogue is numbered 4-11."},
      {"?lots=x", 0, "danger: Choose the lots to print as numbers and ranges, such as 3,7-12."},
      {"?lots=12-3", 0, "danger: Choose the lots to print as numbers and ranges, such as 3,7-12."},
      {"?lots=3,,12", 0, "danger: Choose the lots to print as numbers and ranges, such as 3,7-12."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string target = std::string("/lots/bid_sheets.pdf") + c.query;
    if (c.pages > 0) {
      EXPECT_EQ(pages(fetch_pdf(target, "chosen.pdf")), c.pages);
      continue;
    }
    testing::Reply reply = server_.get(target);
    ASSERT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), "/lots");
    EXPECT_EQ(testing::shown_flashes(server_.follow(reply).body),
              std::vector<std::string>{c.message});
  }
  // The catalogue and the bidders pages link to the documents.
  EXPECT_NE(server_.get("/lots").body.find("href=\"/lots/bid_sheets.pdf\""), std::string::npos);
  EXPECT_NE(server_.get("/bidders").body.find("href=\"/bidders/cards.pdf\""), std::string::npos);
}

TEST_F(PaperTest, PaddleCardsPrintTwoToAPageWithLargeNumbersAndBarcodes) {
  const std::string pdf = fetch_pdf("/bidders/cards.pdf", "cards.pdf");
  ASSERT_EQ(pages(pdf), 2);  // three cards, by paddle number: 7 and 104, then 2345
  const std::string first = page_text(pdf, 1);
  EXPECT_NE(first.find("王秀英"), std::string::npos) << first;
  EXPECT_NE(first.find("Αλέξανδρος Παπαδόπουλος"), std::string::npos) << first;
  EXPECT_LT(first.find("王秀英"), first.find("104"));
  EXPECT_NE(page_text(pdf, 2).find("Margaret Okafor-Lindqvist"), std::string::npos);
  EXPECT_NE(page_text(pdf, 2).find("2345"), std::string::npos);

  // The numbers' font sizes, as pdftohtml reads them: 200 pt and more.
  const std::string xml =
      testing::run_program({"pdftohtml", "-xml", "-stdout", "-i", "-zoom", "1", pdf});
  for (const char* number : {"7", "104", "2345"}) {
    SCOPED_TRACE(number);
    std::smatch text;
    ASSERT_TRUE(std::regex_search(
        xml, text, std::regex(std::string(R"re(font="(\d+)"><b>)re") + number + "</b>")));
    std::smatch font;
    ASSERT_TRUE(std::regex_search(
        xml, font, std::regex("<fontspec id=\"" + text[1].str() + "\" size=\"(\\d+)\"")));
    EXPECT_GE(std::stoi(font[1]), 200);
  }

  EXPECT_EQ(barcodes(pdf, 2), "P2345\n");
  const std::string one = fetch_pdf("/bidders/cards.pdf?paddles=104", "card.pdf");
  ASSERT_EQ(pages(one), 1);
  EXPECT_EQ(barcodes(one, 1), "P104\n");
  expect_clear_edges(pdf, 12);

  testing::Reply none = server_.get("/bidders/cards.pdf?paddles=500-600");
  ASSERT_EQ(none.status, 302);
  EXPECT_EQ(testing::shown_flashes(server_.follow(none).body),
            std::vector<std::string>{"danger: No guest holds a paddle numbered 500-600."});
}

}  // namespace
}  // namespace gavel
