// Paper for the night through HTTP: the lots' bid sheets, the guests' paddle
// cards and the paper pack, read back with pdftotext, rendered with pdftoppm,
// and the barcodes decoded with zbarimg.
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

  testing::Reply none = server_.get("/bidders/cards.pdf?paddles=500-600");
  ASSERT_EQ(none.status, 302);
  EXPECT_EQ(testing::shown_flashes(server_.follow(none).body),
            std::vector<std::string>{"danger: No guest holds a paddle numbered 500-600."});
}

// Every document, rendered, leaves a band along each page edge blank: nothing
// runs off the page or into the printer's margin (the organisation's long
// name included).
TEST_F(PaperTest, EveryDocumentStaysInsideItsPages) {
  struct Case {
    const char* target;
    double band;  // pt
  };
  const std::vector<Case> cases = {
      {"/lots/bid_sheets.pdf", 18},
      {"/bidders/cards.pdf", 12},
      {"/reports/paper_pack.pdf", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    expect_clear_edges(fetch_pdf(c.target, "edges.pdf"), c.band);
  }
}

// The lines of `text` that hold `what`, joined: a table row as pdftotext
// lays it out.
std::string line_with(const std::string& text, const std::string& what) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(what) != std::string::npos) return line;
  }
  return "";
}

// The positions of `names` in `text`, in the order given: each must be there.
std::vector<std::size_t> positions(const std::string& text, const std::vector<std::string>& names) {
  std::vector<std::size_t> found;
  for (const std::string& name : names) {
    found.push_back(text.find(name));
    EXPECT_NE(found.back(), std::string::npos) << name << " in\n" << text;
  }
  return found;
}

TEST_F(PaperTest, PaperPackListsTheGuestsTheLotsAndBlankClerkingSheets) {
  // Names that a sort by bytes would misplace: lower case, an accented
  // capital; and two that go word by word.
  server_.exec(
      "INSERT INTO bidders (paddle_number, name, phone, created_at) VALUES "
      "(12, 'Émile Zola', '(555) 010-0012', '2024-05-01 18:00:00.000000'), "
      "(31, 'bea Lowe', NULL, '2024-05-01 18:00:00.000000'), "
      "(40, 'Anna Black', '555 0140', '2024-05-01 18:00:00.000000'), "
      "(41, 'Ann Smith', '', '2024-05-01 18:00:00.000000'), "
      "(55, 'Edith Ames', '', '2024-05-01 18:00:00.000000'), "
      "(60, 'Frank Ortiz', '', '2024-05-01 18:00:00.000000'), "
      "(300, 'Дмитрий Иванов', '+7 912 345-67-89', '2024-05-01 18:00:00.000000')");
  const std::string pdf = fetch_pdf("/reports/paper_pack.pdf", "pack.pdf");
  // By name, by paddle, the lots, five clerking sheets: a page each here.
  ASSERT_EQ(pages(pdf), 8);

  const std::string by_name = page_text(pdf, 1);
  EXPECT_NE(by_name.find("The Friends of the Riverside Community Library"), std::string::npos);
  EXPECT_NE(by_name.find("Guests by name"), std::string::npos) << by_name;
  EXPECT_NE(by_name.find("10 guests"), std::string::npos);
  const std::vector<std::size_t> name_order =
      positions(by_name, {"Ann Smith", "Anna Black", "bea Lowe", "Edith Ames", "Émile Zola",
                          "Frank Ortiz", "Margaret Okafor-Lindqvist", "Αλέξανδρος Παπαδόπουλος",
                          "Дмитрий Иванов", "王秀英"});
  EXPECT_TRUE(std::is_sorted(name_order.begin(), name_order.end())) << by_name;
  EXPECT_TRUE(std::regex_search(line_with(by_name, "Émile Zola"),
                                std::regex(R"(Émile Zola\s+12\s+\(555\) 010-0012)")))
      << line_with(by_name, "Émile Zola");
  EXPECT_TRUE(std::regex_search(line_with(by_name, "Дмитрий Иванов"),
                                std::regex(R"(Дмитрий Иванов\s+300\s+\+7 912 345-67-89)")))
      << line_with(by_name, "Дмитрий Иванов");
  EXPECT_TRUE(std::regex_search(line_with(by_name, "王秀英"), std::regex(R"(王秀英\s+7\s*$)")))
      << line_with(by_name, "王秀英");

  const std::string by_paddle = page_text(pdf, 2);
  EXPECT_NE(by_paddle.find("Guests by paddle number"), std::string::npos) << by_paddle;
  const std::vector<std::size_t> paddle_order =
      positions(by_paddle, {"王秀英", "Émile Zola", "bea Lowe", "Anna Black", "Ann Smith",
                            "Edith Ames", "Frank Ortiz", "Αλέξανδρος Παπαδόπουλος",
                            "Дмитрий Иванов", "Margaret Okafor-Lindqvist"});
  EXPECT_TRUE(std::is_sorted(paddle_order.begin(), paddle_order.end())) << by_paddle;
  EXPECT_TRUE(std::regex_search(line_with(by_paddle, "Anna Black"),
                                std::regex(R"(^\s*40\s+Anna Black\s+555 0140)")))
      << line_with(by_paddle, "Anna Black");

  const std::string lots = page_text(pdf, 3);
  EXPECT_NE(lots.find("Lots"), std::string::npos) << lots;
  EXPECT_TRUE(std::regex_search(line_with(lots, "Tea set"),
                                std::regex(R"(^\s*3\s+Tea set\s+李小龍\s+\$40\.00)")))
      << line_with(lots, "Tea set");
  EXPECT_TRUE(std::regex_search(line_with(lots, "Κώστας Νικολάου"),
                                std::regex(R"(Κώστας Νικολάου\s+\$1,000\.00)")))
      << line_with(lots, "Κώστας Νικολάου");
  EXPECT_NE(lots.find("every dinner for two"), std::string::npos);
  EXPECT_TRUE(std::regex_search(line_with(lots, "Kite"), std::regex(R"(^\s*20\s+Kite\s*$)")))
      << line_with(lots, "Kite");

  for (int sheet = 1; sheet <= 5; ++sheet) {
    SCOPED_TRACE(sheet);
    const std::string text = page_text(pdf, 3 + sheet);
    EXPECT_NE(text.find("Clerking sheet " + std::to_string(sheet) + " of 5"), std::string::npos)
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Lot\s+Paddle\s+Amount\s+Initials)")));
    // Every page names its part and its number, under the name cut short.
    EXPECT_NE(text.find("The Friends of the Riverside C\u2026 \u2014 Clerking sheet " +
                        std::to_string(sheet) + " of 5 \u2014 page " + std::to_string(3 + sheet) +
                        " of 8"),
              std::string::npos)
        << text;
  }
  EXPECT_NE(page_text(pdf, 1).find("Guests by name \u2014 page 1 of 8"), std::string::npos);
  EXPECT_NE(server_.get("/reports").body.find("href=\"/reports/paper_pack.pdf\""),
            std::string::npos);
}

// A guest list longer than a page runs onto the next with its table's header
// again; the lists' parts start on pages of their own.
TEST_F(PaperTest, PaperPackRepeatsTheTableHeaderOnEveryPageOfALongList) {
  std::string values;
  for (int i = 0; i < 80; ++i) {
    values += std::string(i ? ", " : "") + "(" + std::to_string(3000 + i) + ", 'Guest " +
              std::to_string(1000 + i) + "', '555 01" + std::to_string(10 + i) +
              "', '2024-05-01 18:00:00.000000')";
  }
  server_.exec("INSERT INTO bidders (paddle_number, name, phone, created_at) VALUES " + values);
  const std::string pdf = fetch_pdf("/reports/paper_pack.pdf", "long.pdf");
  const int count = pages(pdf);
  ASSERT_GT(count, 8);
  int name_pages = 0;
  for (int page = 1; page <= count; ++page) {
    const std::string text = page_text(pdf, page);
    if (text.find("Guests by name \u2014 page") == std::string::npos) continue;
    ++name_pages;
    SCOPED_TRACE(page);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Name\s+Paddle\s+Phone)"))) << text;
  }
  EXPECT_GE(name_pages, 2);
  // The last guest by name ends its part; the paddles' part starts on a page
  // of its own.
  EXPECT_NE(page_text(pdf, name_pages).find("王秀英"), std::string::npos);
  const std::string after = page_text(pdf, name_pages + 1);
  EXPECT_NE(after.find("Guests by paddle number"), std::string::npos) << after;
}

}  // namespace
}  // namespace gavel