// Tests of the invoice PDF writer. Each written document is read back with the
// poppler command-line tools: pdfinfo (pages, page size), pdffonts (fonts),
// pdftotext -bbox (words and their positions, in points from the top left),
// pdftohtml -xml (bold runs and text colours) and pdftoppm (pixels).

#include "app/services/invoice_pdf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "app/models/database.h"
#include "app/models/schema.h"
#include "app/models/unit_of_work.h"
#include "app/services/true_type.h"
#include "app/support/clock.h"
#include "tests/unit/invoice_fixture_content.h"

// The test's environment is handed to each spawned tool, so posix_spawnp searches the same PATH
// the test runs with.
extern char** environ;

namespace gavel {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Running the poppler tools.

struct CommandResult {
  // Stays -1 when the pipe or the spawn fails, or when the child is ended by a signal rather than
  // exiting.
  int exit_code = -1;
  // Everything the child wrote to standard output, even when it then failed.
  std::string out;
};

// Runs `args` (looked up on PATH, no shell) and captures its standard output.
CommandResult run_command(const std::vector<std::string>& args) {
  // fds[0] is the read end, kept by this process, and fds[1] is the write end, handed to the
  // child.
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child. The dup2 below gives the child a copy as standard
  // output that does not close on exec. A failed pipe returns an empty result with exit code -1.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  CommandResult result;
  char buffer[65536];
  // All output is drained before waitpid. Waiting first could deadlock once the child fills the
  // pipe and blocks. An interrupted read is retried, and any other error, like end of file, ends
  // the loop.
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // No child was started, so there is nothing to wait for and the exit code stays -1.
  if (spawned != 0) return result;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit gives a code, and a signal leaves -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A failed command is recorded as a test failure, but its output is still returned and the test
// goes on.
std::string tool_output(const std::vector<std::string>& args) {
  CommandResult result = run_command(args);
  EXPECT_EQ(result.exit_code, 0) << "command failed: " << args[0];
  return result.out;
}

// `utf8` in composed form (NFC): the embedded font's text is drawn
// decomposed, and pdftotext reads it back that way.
std::string composed(const std::string& utf8) {
  // All ICU calls share `status`. Once one fails, the later calls do nothing, so a single check at
  // the end covers the whole chain. Ill-formed UTF-8 becomes U+FFFD instead of failing the
  // conversion.
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  // Each UTF-8 byte yields at most one UTF-16 unit, so `in` cannot overflow, and `out` leaves room
  // for normalisation to grow the text.
  std::vector<UChar> in(utf8.size() + 1), out(utf8.size() * 2 + 8);
  std::int32_t in_length = 0;
  u_strFromUTF8WithSub(in.data(), static_cast<std::int32_t>(in.size()), &in_length, utf8.data(),
                       static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  const std::int32_t out_length = unorm2_normalize(nfc, in.data(), in_length, out.data(),
                                                   static_cast<std::int32_t>(out.size()), &status);
  // A UTF-16 unit never needs more than 3 UTF-8 bytes, so three times the buffer is always enough.
  // The string is then cut to the length ICU reports.
  std::string result(out.size() * 3, '\0');
  std::int32_t length = 0;
  u_strToUTF8(result.data(), static_cast<std::int32_t>(result.size()), &length, out.data(),
              out_length, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  result.resize(static_cast<std::size_t>(length));
  return result;
}

// Decodes the five named XML entities and decimal character references. An '&' with no ';' after
// it is copied as it stands, while an unknown entity name makes map::at throw.
std::string unescape_xml(const std::string& text) {
  static const std::map<std::string, std::string> kNamed{
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t semi = text[i] == '&' ? text.find(';', i) : std::string::npos;
    if (semi == std::string::npos) {
      out += text[i];
      continue;
    }
    const std::string name = text.substr(i + 1, semi - i - 1);
    if (!name.empty() && name[0] == '#') {
      const long code = std::stol(name.substr(1));
      out += static_cast<char>(code);  // only ASCII is escaped numerically
    } else {
      out += kNamed.at(name);
    }
    // Moves to the ';', so the loop's ++i resumes just after the entity.
    i = semi;
  }
  return out;
}

// A word as pdftotext -bbox reports it; y grows downwards from the page top.
struct Word {
  // page counts from 1, in the order pdftotext reports pages, and the coordinates are in points.
  int page = 0;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::string text;
};

// Words on one baseline, left to right.
struct TextLine {
  // y_max is the bottom of the first word that opened this line. Later words join it when their
  // bottom is within 0.5 pt.
  int page = 0;
  double y_max = 0;
  std::vector<Word> words;

  // Joins the words with single spaces, whatever the gaps between them on the page. That is why
  // expected strings such as "Lot #" can be compared directly.
  std::string text() const {
    std::string joined;
    for (const Word& w : words) joined += (joined.empty() ? "" : " ") + w.text;
    return joined;
  }
};

// What one invoice file holds, as the poppler tools read it.
struct PdfView {
  // pages and page_size are taken from pdfinfo's "Pages:" and "Page size:" lines. page_size keeps
  // the rest of that line.
  int pages = 0;
  std::string page_size;
  std::string fonts;  // pdffonts table
  std::vector<Word> words;
  std::vector<TextLine> lines;
  std::string xml;  // pdftohtml -xml at 1:1 scale

  // "Starts with" test: rfind at position 0 only matches at the start. Lines are sorted by page
  // and then from top to bottom, so the topmost match on the earliest page wins.
  const TextLine* line_starting(const std::string& prefix) const {
    for (const TextLine& line : lines) {
      if (line.text().rfind(prefix, 0) == 0) return &line;
    }
    return nullptr;
  }
  // The first word with exactly this text, in the order pdftotext wrote the words.
  const Word* word(const std::string& text) const {
    for (const Word& w : words) {
      if (w.text == text) return &w;
    }
    return nullptr;
  }
  int count_words(const std::string& text) const {
    return static_cast<int>(
        std::count_if(words.begin(), words.end(), [&](const Word& w) { return w.text == text; }));
  }
  // The inner markup of each of pdftohtml's text elements whose plain text is
  // `text`, in reading order, e.g. {"<b>GRAND TOTAL:</b>"}.
  std::vector<std::string> markups(const std::string& text) const {
    // In ECMAScript regex '.' does not match a newline, so each match, including the greedy inner
    // group, stays within one line of the XML.
    static const std::regex kText(R"(<text [^>]*>(.*)</text>)");
    static const std::regex kTag(R"(<[^>]*>)");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), kText);
         it != std::sregex_iterator(); ++it) {
      const std::string inner = (*it)[1];
      // Tags are stripped and the result unescaped before it is compared with the plain text. The
      // returned markup keeps its <b> tags but has its entities decoded.
      if (unescape_xml(std::regex_replace(inner, kTag, "")) == text) {
        found.push_back(unescape_xml(inner));
      }
    }
    return found;
  }
  // The first matching element in reading order, or nothing.
  std::optional<std::string> markup(const std::string& text) const {
    std::vector<std::string> found = markups(text);
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  // The colour of the font pdftohtml used for the text element `text`.
  std::optional<std::string> color_of(const std::string& text) const {
    // First maps each fontspec id to its colour. Then the font of the first text element whose
    // plain text equals `text` is looked up in that map. An id with no fontspec yields an empty
    // string.
    static const std::regex kSpec(R"re(<fontspec id="(\d+)"[^>]* color="(#[0-9a-f]+)"/>)re");
    static const std::regex kText(R"re(<text [^>]* font="(\d+)">(.*)</text>)re");
    static const std::regex kTag(R"(<[^>]*>)");
    std::map<std::string, std::string> colors;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), kSpec);
         it != std::sregex_iterator(); ++it) {
      colors[(*it)[1]] = (*it)[2];
    }
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), kText);
         it != std::sregex_iterator(); ++it) {
      if (unescape_xml(std::regex_replace((*it)[2].str(), kTag, "")) == text) {
        return colors[(*it)[1]];
      }
    }
    return std::nullopt;
  }
};

// Reads the file with four poppler tools. Each must exit with 0, or a failure is recorded.
PdfView read_pdf(const fs::path& pdf) {
  PdfView view;
  const std::string info = tool_output({"pdfinfo", pdf.string()});
  std::smatch match;
  if (std::regex_search(info, match, std::regex(R"(Pages:\s+(\d+))"))) {
    view.pages = std::stoi(match[1]);
  }
  if (std::regex_search(info, match, std::regex(R"(Page size:\s+([^\n]*))"))) {
    view.page_size = match[1];
  }
  view.fonts = tool_output({"pdffonts", pdf.string()});
  // -i leaves images out, -zoom 1 keeps coordinates in points, and -stdout prints the XML instead
  // of writing a file.
  view.xml = tool_output({"pdftohtml", "-xml", "-i", "-zoom", "1", "-stdout", pdf.string()});

  // "-" sends the bounding-box XHTML to standard output. It is scanned line by line, with one word
  // element per line.
  const std::string bbox = tool_output({"pdftotext", "-bbox", pdf.string(), "-"});
  static const std::regex kPage(R"(<page width)");
  static const std::regex kWord(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">(.*)</word>)re");
  int page = 0;
  std::istringstream in(bbox);
  for (std::string text; std::getline(in, text);) {
    // Each page element starts a new page, so words are tagged 1, 2, … in document order.
    if (std::regex_search(text, kPage)) ++page;
    if (!std::regex_search(text, match, kWord)) continue;
    // The text is unescaped and composed so that tests can compare words with ordinary NFC
    // strings.
    view.words.push_back(Word{page, std::stod(match[1]), std::stod(match[2]), std::stod(match[3]),
                              std::stod(match[4]), composed(unescape_xml(match[5]))});
  }
  // A word joins the first line already found on the same page whose bottom is within 0.5 pt of
  // its own. Otherwise it opens a new line, which is why cells set at the same baseline read as
  // one line.
  for (const Word& w : view.words) {
    auto same = std::find_if(view.lines.begin(), view.lines.end(), [&](const TextLine& line) {
      return line.page == w.page && std::abs(line.y_max - w.y_max) < 0.5;
    });
    if (same == view.lines.end()) {
      view.lines.push_back(TextLine{w.page, w.y_max, {w}});
    } else {
      same->words.push_back(w);
    }
  }
  for (TextLine& line : view.lines) {
    std::sort(line.words.begin(), line.words.end(),
              [](const Word& a, const Word& b) { return a.x_min < b.x_min; });
  }
  // Lines in reading order: by page, then top to bottom.
  std::sort(view.lines.begin(), view.lines.end(), [](const TextLine& a, const TextLine& b) {
    return a.page != b.page ? a.page < b.page : a.y_max < b.y_max;
  });
  return view;
}

// A rendered page.
struct Raster {
  // pixels_per_point is dpi / 72, so 2 at the default 144 dpi.
  int width = 0, height = 0;
  double pixels_per_point = 2;
  // Zero for a full page. For a band, it is the band's first pixel row converted back to points.
  double top = 0;  // the page's y, in points from its top, of the first row
  std::string rgb;

  // The colour at a point given in PDF points from the top left.
  std::array<int, 3> at(double x_pt, double y_pt) const {
    const int x = static_cast<int>(x_pt * pixels_per_point);
    const int y = static_cast<int>((y_pt - top) * pixels_per_point);
    // Rows are stored top to bottom, with three bytes per pixel in R, G, B order.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

// Page `page` (from 1) of `pdf`, rendered at `dpi`; only the band `height`
// points tall from `top` points below the page's top edge when `height` is set.
Raster render_page(const fs::path& pdf, const fs::path& folder, int page = 1, int dpi = 144,
                   double top = 0, double height = 0) {
  // The page number is part of the output name, so different pages rendered into one folder do not
  // overwrite each other. -singlefile makes pdftoppm write exactly root + ".ppm".
  const fs::path root = folder / ("render" + std::to_string(page));
  std::vector<std::string> command{"pdftoppm",           "-r", std::to_string(dpi),  "-f",
                                   std::to_string(page), "-l", std::to_string(page), "-singlefile"};
  // -y and -H crop the render to a band. The start is truncated to a pixel and the height rounded
  // up, so the band always covers `height` points.
  if (height > 0) {
    for (const std::string& option :
         {std::string("-y"), std::to_string(static_cast<int>(top * dpi / 72.0)), std::string("-H"),
          std::to_string(static_cast<int>(std::ceil(height * dpi / 72.0)))}) {
      command.push_back(option);
    }
  }
  command.push_back(pdf.string());
  command.push_back(root.string());
  tool_output(command);
  std::ifstream in(root.string() + ".ppm", std::ios::binary);
  std::string magic;
  int max_value = 0;
  Raster raster;
  raster.pixels_per_point = dpi / 72.0;
  // The truncated pixel offset is turned back into points, so at() and ink_in() map onto the rows
  // actually rendered. For example, at 300 dpi a top of 100.3 pt gives row 417, and top is set to
  // 417 / 4.1667 ≈ 100.08 pt.
  raster.top = height > 0 ? static_cast<int>(top * dpi / 72.0) / raster.pixels_per_point : 0;
  in >> magic >> raster.width >> raster.height >> max_value;
  // Skips the single whitespace byte that ends the header; the binary pixels follow directly.
  in.get();
  raster.rgb.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(magic, "P6");
  // Three bytes per pixel assumes a maximum value below 256, and this also checks that the whole
  // image was read.
  EXPECT_EQ(raster.rgb.size(), static_cast<std::size_t>(raster.width) * raster.height * 3);
  return raster;
}

Raster render_first_page(const fs::path& pdf, const fs::path& folder) {
  return render_page(pdf, folder);
}

// ---------------------------------------------------------------------------
// Fixture: a fresh folder per test.

class InvoicePdfTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of `pattern` in place, so afterwards the string holds the new
  // folder's path.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "invoice_pdf_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // A one-page, two-line invoice in the standard fonts. With a 0.00 % rate it has no tax row, so
  // the layout tests can rely on its fixed positions.
  static InvoiceContent sample() {
    InvoiceContent content;
    content.bidder.id = 1;
    content.bidder.paddle_number = 101;
    content.bidder.name = "Ann Lee";
    content.bidder.phone = "555-0100";
    content.settings.organization_name = "Riverside Shelter";
    content.settings.tax_rate_percent = Money::of("0.00");
    content.settings.currency_symbol = "$";
    content.date_text = "2024-05-01 19:30";
    content.lines = {{7, "Quilt", Money::of("250.00")},
                     {9, "Dinner for two", Money::of("1000.00")}};
    return finished(content);
  }

  // The content is passed through finished() again. Tests edit the lines or the rate after
  // sample(), and the totals drawn must follow those edits.
  fs::path write(const InvoiceContent& content, const std::string& name = "invoice.pdf") {
    const fs::path path = folder_ / name;
    write_invoice_pdf(finished(content), path);
    return path;
  }

  // Sorted so that the folder's contents can be compared as a plain vector.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

// Positions read back from pdftotext must agree with the computed ones to within 0.05 pt.
constexpr double kTolerance = 0.05;

// ---------------------------------------------------------------------------
// The page, the fonts and the layout of the parts.

TEST_F(InvoicePdfTest, LetterPageWithStandardFontsNotEmbedded) {
  // 612 × 792 pt is 8.5 × 11 in at 72 pt per inch. The pdffonts rows must show both Helvetica
  // faces as Type 1 with WinAnsi encoding and "no" in the embedded column.
  const PdfView pdf = read_pdf(write(sample()));
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_EQ(pdf.page_size.substr(0, 14), "612 x 792 pts ");
  EXPECT_TRUE(std::regex_search(pdf.fonts, std::regex(R"(\nHelvetica\s+Type 1\s+WinAnsi\s+no\s)")))
      << pdf.fonts;
  EXPECT_TRUE(
      std::regex_search(pdf.fonts, std::regex(R"(\nHelvetica-Bold\s+Type 1\s+WinAnsi\s+no\s)")))
      << pdf.fonts;
  // Exactly the two fonts: the header, the dashes and two rows.
  EXPECT_EQ(std::count(pdf.fonts.begin(), pdf.fonts.end(), '\n'), 4) << pdf.fonts;
}

// The title is the topmost line, starts at the column's left edge at 78 pt, and is entirely bold.
TEST_F(InvoicePdfTest, TitleAndBidderParagraphSitInTheColumn) {
  const PdfView pdf = read_pdf(write(sample()));
  ASSERT_FALSE(pdf.lines.empty());
  const TextLine& title = pdf.lines.front();
  EXPECT_EQ(title.text(), "Invoice for Riverside Shelter");
  EXPECT_NEAR(title.words.front().x_min, 78.0, kTolerance);
  // The title's 22 pt line starts at the top of the column.
  EXPECT_GE(title.words.front().y_min, 78.0);
  EXPECT_LE(title.words.front().y_max, 78.0 + 22.0);
  EXPECT_EQ(pdf.markup("Invoice for Riverside Shelter"), "<b>Invoice for Riverside Shelter</b>");

  // Title line, 6 pt after it, a 0.2 in gap, then four 12 pt lines.
  const double first_line_top = 78.0 + 22.0 + 6.0 + 14.4;
  const std::vector<std::string> expected{"Bidder: Ann Lee", "Paddle #: 101", "Phone: 555-0100",
                                          "Date: 2024-05-01 19:30"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    const TextLine* line = pdf.line_starting(expected[i]);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), expected[i]);
    EXPECT_NEAR(line->words.front().x_min, 78.0, kTolerance);
    const double top = first_line_top + 12.0 * static_cast<double>(i);
    EXPECT_GE(line->words.front().y_min, top - kTolerance);
    EXPECT_LE(line->words.front().y_max, top + 12.0 + kTolerance);
  }
  // Labels in bold, values in the regular face.
  EXPECT_EQ(pdf.markup("Bidder: Ann Lee"), "<b>Bidder:</b> Ann Lee");
  EXPECT_EQ(pdf.markup("Paddle #: 101"), "<b>Paddle #:</b> 101");
  EXPECT_EQ(pdf.markup("Phone: 555-0100"), "<b>Phone:</b> 555-0100");
  EXPECT_EQ(pdf.markup("Date: 2024-05-01 19:30"), "<b>Date:</b> 2024-05-01 19:30");
}

// The column centres are (64.8 + 115.2) / 2 = 90, (115.2 + 439.2) / 2 = 277.2 and (439.2 + 547.2)
// / 2 = 493.2. "Lot #" and "Winning Bid" are two words each, so their centre is taken from the
// first word's left to the second's right.
TEST_F(InvoicePdfTest, ItemTableColumnsAlignment) {
  const PdfView pdf = read_pdf(write(sample()));
  // Header cells centred on the columns 64.8-115.2, 115.2-439.2, 439.2-547.2.
  const Word* lot = pdf.word("Lot");
  const Word* hash = pdf.word("#");
  const Word* description = pdf.word("Description");
  const Word* winning = pdf.word("Winning");
  const Word* bid = pdf.word("Bid");
  ASSERT_TRUE(lot && hash && description && winning && bid);
  EXPECT_NEAR((lot->x_min + hash->x_max) / 2, 90.0, kTolerance);
  EXPECT_NEAR((description->x_min + description->x_max) / 2, 277.2, kTolerance);
  EXPECT_NEAR((winning->x_min + bid->x_max) / 2, 493.2, kTolerance);
  for (const char* header : {"Lot #", "Description", "Winning Bid"}) {
    EXPECT_EQ(pdf.markup(header), std::string("<b>") + header + "</b>");
    // The header text is near white, drawn over the header's grey background probed below.
    EXPECT_EQ(pdf.color_of(header), "#f5f5f5");
  }

  // Body: lot numbers and descriptions centred, amounts right-aligned inside
  // the 6 pt padding; bottom-aligned text puts all three on one baseline.
  const Word* seven = pdf.word("7");
  const Word* quilt = pdf.word("Quilt");
  const Word* amount = pdf.word("$250.00");
  ASSERT_TRUE(seven && quilt && amount);
  EXPECT_NEAR((seven->x_min + seven->x_max) / 2, 90.0, kTolerance);
  EXPECT_NEAR((quilt->x_min + quilt->x_max) / 2, 277.2, kTolerance);
  // 547.2 − 6 pt of padding = 541.2, the right edge of every amount in the column.
  EXPECT_NEAR(amount->x_max, 541.2, kTolerance);
  EXPECT_NEAR(seven->y_max, amount->y_max, kTolerance);
  EXPECT_NEAR(pdf.word("$1,000.00")->x_max, 541.2, kTolerance);
  EXPECT_EQ(pdf.color_of("Quilt"), "#000000");

  // Vertical rhythm: the header row is 27 pt tall (3 + 12 + 12), body rows
  // 18 pt (3 + 12 + 3); the table starts 0.3 in below the bidder paragraph.
  const Word* date = pdf.word("Date:");
  const Word* nine = pdf.word("9");
  ASSERT_TRUE(date && nine);
  EXPECT_NEAR(lot->y_max - date->y_max, 21.6 + 27.0 - 12.0, kTolerance);
  EXPECT_NEAR(seven->y_max - lot->y_max, 12.0 + 18.0 - 3.0, kTolerance);
  EXPECT_NEAR(nine->y_max - seven->y_max, 18.0, kTolerance);
}

TEST_F(InvoicePdfTest, ItemTableBackgroundsAndGrid) {
  // Rendered at the default 144 dpi, 2 pixels per point. Each probe point is converted by
  // Raster::at.
  const Raster page = render_first_page(write(sample()), folder_);
  // The header row spans 190-217 pt from the top, the first body row 217-235.
  struct Probe {
    const char* what;
    double x, y;
    std::array<int, 3> color;
  };
  // The grid probes sit on the exact column edges, for example 64.8 pt becomes pixel column 129.
  // The background probes sit a few points inside a cell, away from the lines.
  const Probe probes[] = {
      {"header background", 70.0, 195.0, {0x80, 0x80, 0x80}},
      {"body background", 70.0, 222.0, {0xF5, 0xF5, 0xDC}},
      {"body background, third column", 450.0, 222.0, {0xF5, 0xF5, 0xDC}},
      {"left grid line", 64.8, 222.0, {0, 0, 0}},
      {"right grid line", 547.2, 222.0, {0, 0, 0}},
      {"grid between columns", 115.2, 222.0, {0, 0, 0}},
      {"grid between header and body", 70.0, 217.0, {0, 0, 0}},
      {"left of the table", 62.0, 222.0, {0xFF, 0xFF, 0xFF}},
      {"right of the table", 550.0, 222.0, {0xFF, 0xFF, 0xFF}},
      {"totals have no background", 60.0, 270.0, {0xFF, 0xFF, 0xFF}},
  };
  for (const Probe& probe : probes) {
    const std::array<int, 3> got = page.at(probe.x, probe.y);
    for (int c = 0; c < 3; ++c) {
      // Each channel may differ by up to 8 of 255, which absorbs anti-aliasing at the grid lines.
      EXPECT_NEAR(got[c], probe.color[c], 8) << probe.what << ", channel " << c;
    }
  }
}

// ---------------------------------------------------------------------------
// Amounts and the totals table.

struct TotalsCase {
  const char* name;
  std::vector<Money> amounts;
  const char* rate;
  // The amounts printed in the item rows, in row order, as they should read.
  std::vector<std::string> line_texts;  // the amount column, in order
  const char* subtotal;
  const char* tax_row;  // nullptr: no tax row
  const char* grand_total;
};

TEST_F(InvoicePdfTest, TotalsFollowTheAmountsAndTheRate) {
  // 100.10 × 8.25 % = 8.25825 rounds to 8.26, and 100.10 + 8.26 = 108.36. 10.00 × 0.05 % = 0.005
  // is exactly half a cent and rounds up to 0.01. Each from_stored(2.675) reads back as 2.67, and
  // the subtotal is 2.67 + 2.67 = 5.34.
  const TotalsCase cases[] = {
      {"two sales, no tax",
       {Money::of("250.00"), Money::of("1000.00")},
       "0.00",
       {"$250.00", "$1,000.00"},
       "$1,250.00",
       nullptr,
       "$1,250.00"},
      {"8.25 % rounds half up",
       {Money::of("100.10")},
       "8.25",
       {"$100.10"},
       "$100.10",
       "Tax (8.25%): $8.26",
       "$108.36"},
      {"0.05 % of 10.00 is half a cent, rounded up",
       {Money::of("10.00")},
       "0.05",
       {"$10.00"},
       "$10.00",
       "Tax (0.05%): $0.01",
       "$10.01"},
      {"rate shown with two decimals",
       {Money::of("100.10")},
       "10.00",
       {"$100.10"},
       "$100.10",
       "Tax (10.00%): $10.01",
       "$110.11"},
      {"amounts as read back are added",
       {Money::from_stored(2.675), Money::from_stored(2.675)},
       "0.00",
       {"$2.67", "$2.67"},
       "$5.34",
       nullptr,
       "$5.34"},
      {"a fraction of a cent reads back as 0.00",
       {Money::from_stored(0.004)},
       "0.00",
       {"$0.00"},
       "$0.00",
       nullptr,
       "$0.00"},
      {"thousands separators",
       {Money::of("1234567.89")},
       "0.00",
       {"$1,234,567.89"},
       "$1,234,567.89",
       nullptr,
       "$1,234,567.89"},
      {"no lines at all", {}, "0.00", {}, "$0.00", nullptr, "$0.00"},
      {"no lines, taxed", {}, "8.25", {}, "$0.00", "Tax (8.25%): $0.00", "$0.00"},
  };
  // Numbers the files so that each case writes its own.
  int index = 0;
  for (const TotalsCase& c : cases) {
    SCOPED_TRACE(c.name);
    InvoiceContent content = sample();
    content.settings.tax_rate_percent = Money::of(c.rate);
    content.lines.clear();
    for (std::size_t i = 0; i < c.amounts.size(); ++i) {
      // Every description is "Lot", so item rows can be told apart from the header row below by
      // their three words with "Lot" in the middle.
      content.lines.push_back({static_cast<std::int64_t>(i + 1), "Lot", c.amounts[i]});
    }
    const PdfView pdf = read_pdf(write(content, "case" + std::to_string(index++) + ".pdf"));

    std::vector<std::string> amounts;
    for (const TextLine& line : pdf.lines) {
      // The header line "Lot # Description Winning Bid" has more than three words, so it is never
      // taken for an item.
      if (line.words.size() == 3 && line.words[1].text == "Lot") {
        amounts.push_back(line.words[2].text);
        EXPECT_NEAR(line.words[2].x_max, 541.2, kTolerance) << line.text();
      }
    }
    EXPECT_EQ(amounts, c.line_texts);
    // Exactly one header, which shows that every case fits on one page.
    EXPECT_EQ(pdf.count_words("Description"), 1);

    std::vector<std::string> totals;
    for (const TextLine& line : pdf.lines) {
      const std::string text = line.text();
      if (text.rfind("Subtotal:", 0) == 0 || text.rfind("Tax", 0) == 0 ||
          text.rfind("GRAND TOTAL:", 0) == 0) {
        totals.push_back(text);
        // Labels end 6 pt inside the first column (51.6 + 374.4), amounts 6 pt
        // inside the column's right edge.
        const auto colon = std::find_if(line.words.begin(), line.words.end(),
                                        [](const Word& w) { return w.text.back() == ':'; });
        ASSERT_NE(colon, line.words.end()) << text;
        EXPECT_NEAR(colon->x_max, 420.0, kTolerance) << text;
        EXPECT_NEAR(line.words.back().x_max, 528.0, kTolerance) << text;
      }
    }
    std::vector<std::string> expected{std::string("Subtotal: ") + c.subtotal};
    if (c.tax_row != nullptr) expected.push_back(c.tax_row);
    expected.push_back(std::string("GRAND TOTAL: ") + c.grand_total);
    EXPECT_EQ(totals, expected);

    // The grand total is the last text with its amount.
    const std::vector<std::string> grand = pdf.markups(c.grand_total);
    ASSERT_FALSE(grand.empty());
    EXPECT_EQ(grand.back(), std::string("<b>") + c.grand_total + "</b>");
    EXPECT_EQ(pdf.markup("GRAND TOTAL:"), "<b>GRAND TOTAL:</b>");
    // Only the grand total row is bold; the subtotal label is plain.
    EXPECT_EQ(pdf.markup("Subtotal:"), "Subtotal:");
  }
}

// Payments taken at the checkout desk follow the grand total; an invoice
// without them has no such rows.
TEST_F(InvoicePdfTest, PaymentsFollowTheGrandTotal) {
  // `rows` lists the printed lines from the GRAND TOTAL line to the end of the page.
  struct Case {
    const char* name;
    const char* paid;  // nullptr: the bidder has not paid anything
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"nothing paid", nullptr, {"GRAND TOTAL: $1,250.00"}},
      {"part paid",
       "1000.00",
       {"GRAND TOTAL: $1,250.00", "Paid: $1,000.00", "Balance due: $250.00"}},
      {"paid in full", "1250.00", {"GRAND TOTAL: $1,250.00", "Paid: $1,250.00", "Paid in full"}},
      {"overpaid",
       "1300.00",
       {"GRAND TOTAL: $1,250.00", "Paid: $1,300.00", "Overpaid, refund due: $50.00"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InvoiceContent content = sample();
    // settle() works out the paid and remaining figures from the 1,250.00 total. For example,
    // 1,300.00 paid leaves 50.00 to refund.
    if (c.paid != nullptr) content.settlement = settle(Money::of("1250.00"), Money::of(c.paid));
    const PdfView pdf = read_pdf(write(content, "paid" + std::to_string(index++) + ".pdf"));
    std::vector<std::string> rows;
    bool after_total = false;
    for (const TextLine& line : pdf.lines) {
      // Once the grand total line is seen, the flag stays set, so it and every line after it are
      // collected.
      after_total = after_total || line.text().rfind("GRAND TOTAL:", 0) == 0;
      if (after_total) rows.push_back(line.text());
    }
    EXPECT_EQ(rows, c.rows);
  }
}

TEST_F(InvoicePdfTest, OtherCurrencySymbolsAreUsed) {
  InvoiceContent content = sample();
  content.settings.currency_symbol = "€";
  const PdfView pdf = read_pdf(write(content));
  // The symbol is put before every amount, in the rows and in the totals.
  EXPECT_NE(pdf.word("€250.00"), nullptr);
  EXPECT_NE(pdf.line_starting("GRAND TOTAL: €1,250.00"), nullptr);
}

// ---------------------------------------------------------------------------
// Text: substitutes, markup characters, line breaks, wrapping.

struct BidderCase {
  const char* name;
  std::string bidder_name;
  std::optional<std::string> phone;
  // The printed lines from "Bidder:" to the phone line. A line break in a field adds a line of its
  // own.
  std::vector<std::string> expected_lines;  // from "Bidder:" to the phone line
};

TEST_F(InvoicePdfTest, BidderDetailsAreShownAsTyped) {
  // An unset or empty phone prints "N/A". Markup characters print literally. A character no font
  // has becomes U+FFFD. Ill-formed UTF-8 bytes and the control character \x01 each become '?', a
  // tab becomes a space, and "\r\n" counts as one line break.
  const BidderCase cases[] = {
      {"phone unset", "Ann Lee", std::nullopt, {"Bidder: Ann Lee", "Paddle #: 101", "Phone: N/A"}},
      {"phone empty", "Ann Lee", "", {"Bidder: Ann Lee", "Paddle #: 101", "Phone: N/A"}},
      {"markup characters", "<b>&\"", "<i>", {"Bidder: <b>&\"", "Paddle #: 101", "Phone: <i>"}},
      {"no font has it", "Zoë क", "555", {"Bidder: Zoë \uFFFD", "Paddle #: 101", "Phone: 555"}},
      {"supplementary plane",
       "Ann 😀 Lee",
       "555",
       {"Bidder: Ann \uFFFD Lee", "Paddle #: 101", "Phone: 555"}},
      {"Greek, Cyrillic, Vietnamese, Yoruba",
       "Μαρία Παπαδοπούλου, Дмитрий Ковалёв",
       "Nguyễn Thị Minh Khai, Adéwálé Ọláòlúwa",
       {"Bidder: Μαρία Παπαδοπούλου, Дмитрий Ковалёв", "Paddle #: 101",
        "Phone: Nguyễn Thị Minh Khai, Adéwálé Ọláòlúwa"}},
      {"Windows-1252 beyond Latin-1",
       "€ „Müller“ — Œuvre",
       "555",
       {"Bidder: € „Müller“ — Œuvre", "Paddle #: 101", "Phone: 555"}},
      {"invalid UTF-8",
       "A\xff"
       "B\xc3",
       "555",
       {"Bidder: A?B?", "Paddle #: 101", "Phone: 555"}},
      {"control characters",
       std::string("A\x01"
                   "B\tC",
                   5),
       "555",
       {"Bidder: A?B C", "Paddle #: 101", "Phone: 555"}},
      {"line break in the name",
       "Ann Lee\nc/o Bob",
       "555",
       {"Bidder: Ann Lee", "c/o Bob", "Paddle #: 101", "Phone: 555"}},
      {"line break in the phone",
       "Ann",
       "555-0100\r\n555-0199",
       {"Bidder: Ann", "Paddle #: 101", "Phone: 555-0100", "555-0199"}},
  };
  int index = 0;
  for (const BidderCase& c : cases) {
    SCOPED_TRACE(c.name);
    InvoiceContent content = sample();
    content.bidder.name = c.bidder_name;
    content.bidder.phone = c.phone;
    const PdfView pdf = read_pdf(write(content, "case" + std::to_string(index++) + ".pdf"));
    std::vector<std::string> got;
    bool inside = false;
    for (const TextLine& line : pdf.lines) {
      const std::string text = line.text();
      // Collection starts at the Bidder line and stops before the Date line, so only the name and
      // phone details are gathered.
      if (text.rfind("Bidder:", 0) == 0) inside = true;
      if (text.rfind("Date:", 0) == 0) break;
      if (!inside) continue;
      got.push_back(text);
      // Lines continued after a break also start at the column's left edge.
      EXPECT_NEAR(line.words.front().x_min, 78.0, kTolerance) << text;
    }
    EXPECT_EQ(got, c.expected_lines);
  }
}

// Every line before "Bidder:" belongs to the wrapped title. Each must lie within the column, from
// 78 to 534 pt, and sit 22 pt below the previous line, the title's line height.
TEST_F(InvoicePdfTest, LongTitleWrapsWithinTheColumn) {
  InvoiceContent content = sample();
  content.settings.organization_name =
      "The Friends of the Riverside County Animal Shelter and Wildlife Rescue Association";
  const PdfView pdf = read_pdf(write(content));
  std::vector<const TextLine*> title_lines;
  for (const TextLine& line : pdf.lines) {
    if (line.text().rfind("Bidder:", 0) == 0) break;
    title_lines.push_back(&line);
  }
  ASSERT_GE(title_lines.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i < title_lines.size(); ++i) {
    const TextLine& line = *title_lines[i];
    // Joined with single spaces, the lines must give back the whole title, with no word lost or
    // repeated.
    joined += (i ? " " : "") + line.text();
    EXPECT_NEAR(line.words.front().x_min, 78.0, kTolerance);
    EXPECT_LE(line.words.back().x_max, 534.0 + kTolerance);
    if (i > 0) {
      EXPECT_NEAR(line.y_max - title_lines[i - 1]->y_max, 22.0, kTolerance);
    }
  }
  EXPECT_EQ(joined, "Invoice for " + content.settings.organization_name);
  // The first line is filled: its next word would not have fitted.
  EXPECT_GT(title_lines[0]->words.back().x_max, 534.0 - 120.0);
}

// The 60 W's have no space to break at, so they are split wherever the column ends. Gluing every
// word together without spaces must give exactly "Invoicefor" and the 60 letters.
TEST_F(InvoicePdfTest, OverlongWordIsBrokenAtTheColumnEdge) {
  InvoiceContent content = sample();
  content.settings.organization_name = std::string(60, 'W');
  const PdfView pdf = read_pdf(write(content));
  std::string letters;
  for (const TextLine& line : pdf.lines) {
    if (line.text().rfind("Bidder:", 0) == 0) break;
    EXPECT_LE(line.words.back().x_max, 534.0 + kTolerance) << line.text();
    for (const Word& w : line.words) letters += w.text;
  }
  EXPECT_EQ(letters, "Invoicefor" + std::string(60, 'W'));
}

// The description must stay within its cell, 121.2 to 433.2 pt. The first row's lot number and
// amount sit on its last line, and the next row starts 18 pt below it.
TEST_F(InvoicePdfTest, LongDescriptionWrapsWithinItsColumn) {
  // The description column runs from 115.2 to 439.2 pt, 6 pt of padding inside.
  struct Case {
    const char* name;
    std::string description;
  };
  const Case cases[] = {
      {"words",
       "A weekend for two in a lakeside cottage with breakfast each morning, dinner on "
       "Saturday, a guided boat trip on the lake and a late checkout on Sunday."},
      {"one long word", std::string(90, 'W')},
      {"Vietnamese",
       "Phở bò cho bốn người tại quán Nguyễn Trãi ở Hà Nội, đặt bàn trước bảy ngày, không "
       "áp dụng vào ngày lễ và cuối tuần"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InvoiceContent content = sample();
    content.lines = {{1, c.description, Money::of("1850.00")}, {2, "Quilt", Money::of("250.00")}};
    const PdfView pdf = read_pdf(write(content, "case" + std::to_string(index++) + ".pdf"));
    const Word* one = pdf.word("1");
    const Word* amount = pdf.word("$1,850.00");
    const Word* two = pdf.word("2");
    ASSERT_TRUE(one && amount && two);
    std::vector<const TextLine*> rows;
    std::string joined;
    for (const TextLine& line : pdf.lines) {
      // Only lines between the header's bottom and lot 1's bottom (plus 0.5 pt) belong to the
      // first row.
      if (line.y_max <= pdf.word("Description")->y_max || line.y_max > one->y_max + 0.5) continue;
      rows.push_back(&line);
      for (const Word& w : line.words) {
        // The lot number and the amount sit in their own columns and are not part of the
        // description.
        if (&w == one || w.text == "1" || w.text == "$1,850.00") continue;
        EXPECT_GE(w.x_min, 115.2 + 6.0 - kTolerance) << w.text;
        EXPECT_LE(w.x_max, 439.2 - 6.0 + kTolerance) << w.text;
        // A description with no spaces was broken inside a word, so its pieces are joined without
        // spaces. Otherwise the words are joined with single spaces.
        joined +=
            (joined.empty() || c.description.find(' ') == std::string::npos ? "" : " ") + w.text;
      }
    }
    // Words from read_pdf are NFC, so the typed Vietnamese is composed before it is compared.
    EXPECT_EQ(joined, composed(c.description));
    ASSERT_GE(rows.size(), 2u);
    // The row grows by 12 pt a line; lot and amount sit on its last line.
    EXPECT_NEAR(amount->y_max, one->y_max, kTolerance);
    // The lot's text ends 3 pt above its row's bottom. The next row's text ends 3 + 12 pt below
    // that top, so the gap is 18 pt.
    EXPECT_NEAR(two->y_max - one->y_max, 18.0, kTolerance);
    // With n description lines, the first line ends 12 × (n − 1) pt above the last.
    EXPECT_NEAR(one->y_max - rows.front()->y_max, 12.0 * (rows.size() - 1), kTolerance);
  }
}

// If any text on the invoice lies outside the standard fonts, the whole invoice is drawn in the
// embedded DejaVu Sans faces and Helvetica disappears. The '+' before the name marks an embedded
// subset.
TEST_F(InvoicePdfTest, UnicodeTextUsesTheEmbeddedFontThroughout) {
  InvoiceContent content = sample();
  content.bidder.name = "Μαρία Παπαδοπούλου";
  content.lines = {{7, "Ужин на двоих", Money::of("250.00")},
                   {9, "Tea set from 王先生", Money::of("1000.00")},
                   {11, "Sitar lesson by कख", Money::of("50.00")}};
  const fs::path path = folder_ / "invoice.pdf";
  const InvoiceWritten written = write_invoice_pdf(finished(content), path);
  const PdfView pdf = read_pdf(path);
  EXPECT_TRUE(std::regex_search(
      pdf.fonts, std::regex(R"(\+DejaVuSans,Book\s+CID TrueType\s+Identity-H\s+yes)")))
      << pdf.fonts;
  EXPECT_TRUE(std::regex_search(
      pdf.fonts, std::regex(R"(\+DejaVuSans-Bold,Bold\s+CID TrueType\s+Identity-H\s+yes)")))
      << pdf.fonts;
  EXPECT_EQ(pdf.fonts.find("Helvetica"), std::string::npos) << pdf.fonts;
  ASSERT_NE(pdf.line_starting("Bidder:"), nullptr);
  EXPECT_EQ(pdf.line_starting("Bidder:")->text(), "Bidder: Μαρία Παπαδοπούλου");
  // Same geometry as with the standard fonts: the amounts end 6 pt inside
  // the table's right edge (547.2 pt).
  ASSERT_NE(pdf.word("$1,000.00"), nullptr);
  // A looser 0.5 pt, since the amounts are measured with the embedded font's widths.
  EXPECT_NEAR(pdf.word("$1,000.00")->x_max, 547.2 - 6.0, 0.5);
  EXPECT_NE(pdf.word("王先生"), nullptr);
  // Devanagari is in none of the fonts.
  EXPECT_NE(pdf.word("\uFFFD\uFFFD"), nullptr);
  // The characters drawn as U+FFFD are reported in the order they appear. unprintable_note lists
  // each with its U+ code and gives an empty string when there are none.
  EXPECT_EQ(written.unprintable, (std::vector<char32_t>{U'क', U'ख'}));
  EXPECT_EQ(unprintable_note(written.unprintable),
            "These characters could not be printed and show as \uFFFD on the invoice: "
            "क (U+0915), ख (U+0916).");
  EXPECT_EQ(unprintable_note({}), "");
}

// DejaVu Sans is embedded for every name below, since the invoice's other text is drawn in it.
// Droid Sans Fallback appears only for the Chinese name and NanumSquare only for the Korean one. A
// name in no font brings in neither.
TEST_F(InvoicePdfTest, CjkFontsAreEmbeddedOnlyInInvoicesThatDrawInThem) {
  struct Case {
    const char* name;
    std::string bidder;
    bool droid;
    bool nanum;
  };
  const Case cases[] = {
      {"Greek and Cyrillic", "Μαρία Дмитрий", false, false},
      {"Chinese", "王秀英", true, false},
      {"Korean", "김가영", false, true},
      {"in no font", "कख", false, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InvoiceContent content = sample();
    content.bidder.name = c.bidder;
    const std::string fonts = tool_output(
        {"pdffonts", write(content, "case" + std::to_string(index++) + ".pdf").string()});
    EXPECT_NE(fonts.find("+DejaVuSans,Book"), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find("+DroidSansFallback") != std::string::npos, c.droid) << fonts;
    EXPECT_EQ(fonts.find("+NanumSquare") != std::string::npos, c.nanum) << fonts;
  }
}

// The box (in points from the page's top left) that the dark pixels of
// `raster` span inside an area, or none when the area has no ink.
struct Ink {
  // Edges in points from the page's top left; right and bottom lie just past the last inked pixel.
  double left, top, right, bottom;
};

// The area is clamped to the raster, rounding outward to whole pixels. A pixel counts as ink when
// its darkest channel is below 128. The box starts inverted (left at x1, right at x0), so if no
// pixel is inked right ≤ left still holds and nothing is returned.
std::optional<Ink> ink_in(const Raster& raster, double left, double top, double right,
                          double bottom) {
  const double scale = raster.pixels_per_point;
  const int x0 = std::max(0, static_cast<int>(std::floor(left * scale)));
  const int x1 = std::min(raster.width, static_cast<int>(std::ceil(right * scale)));
  const int y0 = std::max(0, static_cast<int>(std::floor((top - raster.top) * scale)));
  const int y1 =
      std::min(raster.height, static_cast<int>(std::ceil((bottom - raster.top) * scale)));
  int ink_x0 = x1, ink_x1 = x0, ink_y0 = y1, ink_y1 = y0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * raster.width + x) * 3;
      const int darkest = std::min({static_cast<unsigned char>(raster.rgb[i]),
                                    static_cast<unsigned char>(raster.rgb[i + 1]),
                                    static_cast<unsigned char>(raster.rgb[i + 2])});
      if (darkest >= 128) continue;
      ink_x0 = std::min(ink_x0, x);
      ink_x1 = std::max(ink_x1, x + 1);
      ink_y0 = std::min(ink_y0, y);
      ink_y1 = std::max(ink_y1, y + 1);
    }
  }
  if (ink_x1 <= ink_x0) return std::nullopt;
  return Ink{ink_x0 / scale, raster.top + ink_y0 / scale, ink_x1 / scale,
             raster.top + ink_y1 / scale};
}

// A font file from Debian's packages, read by the program's own table reader.
const true_type::FontTables& debian_font(const std::string& path) {
  // Each font file is read once and kept, with its parsed tables, in a static map for the rest of
  // the run. The reference returned stays valid across later calls.
  struct Font {
    std::string bytes;
    std::optional<true_type::FontTables> tables;
  };
  static std::map<std::string, std::unique_ptr<Font>> fonts;
  std::unique_ptr<Font>& font = fonts[path];
  if (!font) {
    font = std::make_unique<Font>();
    std::ifstream in(path, std::ios::binary);
    font->bytes.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_FALSE(font->bytes.empty()) << path;
    // The tables are built from the bytes held in the same Font, which lives as long as the map.
    font->tables.emplace(font->bytes);
  }
  return *font->tables;
}

TEST_F(InvoicePdfTest, EveryNamePrintsWholeInTheFirstFontThatHasIt) {
  // Each name is drawn as a whole glyph per character: the ink of each
  // character, found where the font's advance widths place it, spans the
  // outline box the font gives its glyph. (libharu's subset alone printed
  // 王秀英 as 王, the upper half of 秀 and nothing, and "ễ" without its marks.)
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::string droid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
  const std::string nanum = "/usr/share/fonts/truetype/nanum/NanumSquareR.ttf";
  struct Case {
    const char* script;
    std::string name;  // composed (NFC)
    std::string font;  // the font every letter is drawn in
    const char* font_name;
  };
  const Case cases[] = {
      {"Chinese", "王秀英", droid, "DroidSansFallback"},
      {"Japanese", "山田太郎 さくら", droid, "DroidSansFallback"},
      // Droid Sans Fallback has 가 too: a Korean name stays in the Korean font.
      {"Korean", "김가영 박서준", nanum, "NanumSquare"},
      {"Vietnamese", "Nguyễn Thị Minh Khai", dejavu, "DejaVuSans"},
      {"Greek", "Γιώργος Παπαδόπουλος", dejavu, "DejaVuSans"},
      {"Cyrillic", "Дмитрий Ковалёв", dejavu, "DejaVuSans"},
  };
  // Each name goes on its own copy of the sample invoice. The batch below gives one page per
  // invoice, so case i is on page i + 1.
  std::vector<InvoiceContent> contents;
  for (const Case& c : cases) {
    InvoiceContent& content = contents.emplace_back(sample());
    content.bidder.name = c.name;
    content = finished(content);
  }
  const fs::path path = folder_ / "names.pdf";
  const InvoiceWritten written = write_invoices_pdf(contents, path);
  // Every character of every name has a glyph in one of the fonts.
  EXPECT_EQ(written.unprintable, std::vector<char32_t>{});
  const PdfView pdf = read_pdf(path);
  ASSERT_EQ(pdf.pages, static_cast<int>(std::size(cases)));
  // Each font must appear as an embedded subset, with any suffix or style after its name allowed.
  for (const char* font : {"DejaVuSans", "DroidSansFallback", "NanumSquare"}) {
    EXPECT_TRUE(
        std::regex_search(pdf.fonts, std::regex(std::string(R"(\+)") + font +
                                                R"(\w*(,\w+)?\s+CID TrueType\s+Identity-H\s+yes)")))
        << pdf.fonts;
  }

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.script);
    const int page = static_cast<int>(i) + 1;
    const TextLine* line = nullptr;
    // Keeps the line on this page that starts with "Bidder:".
    for (const TextLine& candidate : pdf.lines) {
      if (candidate.page == page && candidate.text().rfind("Bidder:", 0) == 0) line = &candidate;
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), "Bidder: " + c.name);
    // The name's text in the right font.
    bool in_font = false;
    // words[0] is the bold "Bidder:" label, so words[1] is the name's first word.
    const std::string first_word = line->words.size() > 1 ? line->words[1].text : "";
    // Maps each pdftohtml font id to its family name. Then every text element holding the name's
    // first word is checked for the expected family.
    static const std::regex kSpec(R"re(<fontspec id="(\d+)"[^>]* family="([^"]*)")re");
    std::map<std::string, std::string> families;
    for (auto it = std::sregex_iterator(pdf.xml.begin(), pdf.xml.end(), kSpec);
         it != std::sregex_iterator(); ++it) {
      families[(*it)[1]] = (*it)[2];
    }
    static const std::regex kText(R"re(<text [^>]* font="(\d+)">([^<]*)</text>)re");
    for (auto it = std::sregex_iterator(pdf.xml.begin(), pdf.xml.end(), kText);
         it != std::sregex_iterator(); ++it) {
      if (composed(unescape_xml((*it)[2])).find(first_word) != std::string::npos) {
        in_font = in_font || families[(*it)[1]].find(c.font_name) != std::string::npos;
      }
    }
    EXPECT_TRUE(in_font) << first_word << " is not drawn in " << c.font_name;

    // The bidder's line, with room above and below.
    const Raster raster = render_page(path, folder_, page, 300, line->y_max - 20, 30);
    const true_type::FontTables& font = debian_font(c.font);
    // Converts font units to points. With 1000 units per em, an advance of 600 units is 6 pt.
    const double scale = 10.0 / font.units_per_em();  // the bidder line is set in 10 pt
    // Starts at 1 to skip the label, which is drawn in a different face.
    for (std::size_t w = 1; w < line->words.size(); ++w) {
      const Word& word = line->words[w];
      // Each character's place: where its advance starts, the advance, its
      // glyph's box, all in points.
      struct Placed {
        std::string text;
        double x, advance, left, right, height;
      };
      std::vector<Placed> placed;
      double x = word.x_min;
      const std::int32_t length = static_cast<std::int32_t>(word.text.size());
      for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 character = 0;
        // U8_NEXT reads one code point and moves `at` past all of its bytes.
        U8_NEXT(word.text.data(), at, length, character);
        const std::uint16_t glyph = font.glyph_of(static_cast<char32_t>(character));
        // Glyph 0 is the font's missing-glyph entry, so 0 means this font cannot draw the
        // character.
        ASSERT_NE(glyph, 0) << word.text;
        const true_type::GlyphBox box = font.box(glyph);
        const double advance = font.advance(glyph) * scale;
        placed.push_back(Placed{word.text.substr(start, at - start), x, advance,
                                x + box.x_min * scale, x + box.x_max * scale,
                                (box.y_max - box.y_min) * scale});
        x += advance;
      }
      // The word is as wide as the font's advances: it is drawn in that font.
      EXPECT_NEAR(x, word.x_max, 0.1) << word.text;
      for (std::size_t k = 0; k < placed.size(); ++k) {
        const Placed& p = placed[k];
        // The character's advance, less what a neighbour's outline reaches into.
        const double left = k > 0 ? std::max(p.x, placed[k - 1].right + 0.25) : p.x;
        const double right = k + 1 < placed.size()
                                 ? std::min(p.x + p.advance, placed[k + 1].left - 0.25)
                                 : p.x + p.advance;
        // The window reaches 3 pt above the word's box and 1 pt below it, so accents and tone
        // marks such as those on "ễ" are counted.
        const std::optional<Ink> ink = ink_in(raster, left, word.y_min - 3, right, word.y_max + 1);
        if (!ink) {
          ADD_FAILURE() << p.text << " in " << word.text << " has no ink";
          continue;
        }
        // The ink must fill the glyph's box within the window, to 0.75 pt, about 3 pixels at 300
        // dpi, in both width and height. A glyph drawn only in part, or missing its marks, fails
        // here.
        EXPECT_NEAR(ink->right - ink->left, std::min(right, p.right) - std::max(left, p.left), 0.75)
            << p.text << " in " << word.text;
        EXPECT_NEAR(ink->bottom - ink->top, p.height, 0.75) << p.text << " in " << word.text;
      }
    }
  }
}

TEST_F(InvoicePdfTest, LineBreakInACellMakesTheRowTaller) {
  InvoiceContent content = sample();
  content.lines = {{1, "Weekend stay\nBreakfast included", Money::of("300.00")},
                   {2, "Quilt", Money::of("250.00")}};
  const PdfView pdf = read_pdf(write(content));
  const Word* first = pdf.word("Weekend");
  const Word* second = pdf.word("Breakfast");
  const Word* one = pdf.word("1");
  const Word* amount = pdf.word("$300.00");
  const Word* two = pdf.word("2");
  ASSERT_TRUE(first && second && one && amount && two);
  EXPECT_NEAR(second->y_max - first->y_max, 12.0, kTolerance);
  // Single-line cells sit at the bottom, level with the cell's last line.
  EXPECT_NEAR(one->y_max, second->y_max, kTolerance);
  EXPECT_NEAR(amount->y_max, second->y_max, kTolerance);
  // The row is 3 + 2 x 12 + 3 pt tall.
  EXPECT_NEAR(two->y_max - one->y_max, 18.0, kTolerance);
  // Quilt's line ends 12 pt (down to "Breakfast") plus 18 pt (to the next row's text) below
  // "Weekend", which is 30 pt.
  EXPECT_NEAR(pdf.word("Quilt")->y_max - first->y_max, 30.0, kTolerance);
}

// ---------------------------------------------------------------------------
// Pages.

TEST_F(InvoicePdfTest, LongTableContinuesOnNewPagesWithoutHeader) {
  // At 18 pt a row, 60 rows cannot fit on one page.
  InvoiceContent content = sample();
  content.lines.clear();
  for (int lot = 1; lot <= 60; ++lot) {
    content.lines.push_back({lot, "Item " + std::to_string(lot), Money::of("10.00")});
  }
  const PdfView pdf = read_pdf(write(content));
  ASSERT_GE(pdf.pages, 2);
  EXPECT_EQ(pdf.count_words("Description"), 1);
  EXPECT_EQ(pdf.word("Description")->page, 1);

  // Rows stay whole and in order; every word lies inside the column.
  std::vector<int> lots;
  std::map<int, int> page_of;
  for (const TextLine& line : pdf.lines) {
    // The footer sits in the bottom margin, so it is left out of the column bounds check.
    if (line.text().rfind("Paddle 101 ", 0) == 0) continue;  // the footer
    for (const Word& w : line.words) {
      // The column runs from 78 to 714 pt, which is 792 − 78.
      EXPECT_GE(w.y_min, 78.0 - kTolerance) << w.text << " on page " << w.page;
      EXPECT_LE(w.y_max, 714.0 + kTolerance) << w.text << " on page " << w.page;
    }
    // An item row reads "N Item N $10.00": four words, with the same number in the lot column and
    // the description.
    if (line.words.size() == 4 && line.words[1].text == "Item") {
      EXPECT_EQ(line.words[0].text, line.words[2].text);
      EXPECT_EQ(line.words[3].text, "$10.00");
      const int lot = std::stoi(line.words[0].text);
      lots.push_back(lot);
      page_of[lot] = line.page;
    }
  }
  // The rows 1 to 60 must appear exactly once each, in order, across the pages.
  std::vector<int> expected(60);
  for (int i = 0; i < 60; ++i) expected[i] = i + 1;
  EXPECT_EQ(lots, expected);
  // 112 pt of title and details, a 27 pt header, then 18 pt rows: 27 rows
  // fit above the bottom of the first page's column.
  EXPECT_EQ(page_of[27], 1);
  EXPECT_EQ(page_of[28], 2);
  // The continued table starts at the top of the column.
  const Word* first_on_page_two = pdf.word("28");
  ASSERT_NE(first_on_page_two, nullptr);
  // Row 28's text lies between 81 and 93 pt, directly at the column's top with no header row above
  // it.
  EXPECT_GE(first_on_page_two->y_min, 78.0 + 3.0 - kTolerance);
  EXPECT_LE(first_on_page_two->y_max, 78.0 + 18.0 - 3.0 + kTolerance);
  const TextLine* grand = pdf.line_starting("GRAND TOTAL:");
  ASSERT_NE(grand, nullptr);
  EXPECT_EQ(grand->text(), "GRAND TOTAL: $600.00");
  EXPECT_EQ(grand->page, pdf.pages);

  // Each page carries its footer, centred on the column below it.
  int footers = 0;
  for (const TextLine& line : pdf.lines) {
    if (line.text().rfind("Paddle 101 ", 0) != 0) continue;
    ++footers;
    EXPECT_EQ(line.text(), "Paddle 101 \u2014 page " + std::to_string(line.page) + " of " +
                               std::to_string(pdf.pages));
    // Centred on 306 pt, half of the 612 pt page width, and placed in the bottom margin between
    // 714 and 792 pt.
    EXPECT_NEAR((line.words.front().x_min + line.words.back().x_max) / 2, 306.0, 0.5);
    EXPECT_GT(line.y_max, 792.0 - 78.0);
    EXPECT_LT(line.y_max, 792.0);
  }
  // One footer for each page, no more and no fewer.
  EXPECT_EQ(footers, pdf.pages);
}

TEST_F(InvoicePdfTest, OnePageInvoiceOfLatinTextLooksAsItAlwaysHas) {
  // Written by the writer as it was before wrapping, footers and the Unicode
  // font. The writer now leaves out a colour or font already in force, so the
  // bytes differ; every pixel and every word must still be the same.
  const fs::path path = write(latin_fixture_content());
  const fs::path saved = fs::path(GAVEL_SOURCE_DIR) / "tests/unit/fixtures/invoice_latin.pdf";
  ASSERT_TRUE(fs::exists(saved));
  // render_page names its output by page number alone, so the two first pages need separate
  // folders or one would overwrite the other.
  fs::create_directories(folder_ / "new");
  fs::create_directories(folder_ / "saved");
  const Raster got = render_first_page(path, folder_ / "new");
  const Raster want = render_first_page(saved, folder_ / "saved");
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  // The raw RGB bytes of the two renders must be identical, pixel for pixel.
  EXPECT_TRUE(got.rgb == want.rgb) << "the invoice is drawn differently from " << saved;
  EXPECT_EQ(tool_output({"pdftotext", "-layout", path.string(), "-"}),
            tool_output({"pdftotext", "-layout", saved.string(), "-"}));
  // The fixture's invoice fits on one page, and a one-page invoice carries no footer.
  EXPECT_EQ(read_pdf(path).line_starting("Paddle 42 "), nullptr);
}

// Page 2's column, 78 to 714 pt, holds 35 rows, numbered 28 to 62. After 58 rows the table ends at
// 78 + 31 × 18 = 636 pt. The 14.4 pt gap and 3 × 18 pt of totals then end at 704.4, which fits.
// After 60 rows the table ends at 672, and the totals would end at 740.4. Even with no tax row the
// two rows would end at 722.4, so the totals move to page 3.
TEST_F(InvoicePdfTest, TotalsAreNeverSplitAcrossPages) {
  // Page 1 holds rows 1-27 and page 2 up to 35 more. After 58 rows the gap and
  // three 18 pt totals rows still fit on page 2; after 60 or 61 only the first
  // totals row would.
  struct Case {
    int lines;
    const char* rate;
    int totals_page;
    std::vector<std::string> totals;
  };
  // 580 × 8.25 % = 47.85 and 600 × 8.25 % = 49.50. 610 × 8.25 % = 50.325 rounds half up to 50.33.
  const Case cases[] = {
      {58, "8.25", 2, {"Subtotal: $580.00", "Tax (8.25%): $47.85", "GRAND TOTAL: $627.85"}},
      {60, "8.25", 3, {"Subtotal: $600.00", "Tax (8.25%): $49.50", "GRAND TOTAL: $649.50"}},
      {61, "8.25", 3, {"Subtotal: $610.00", "Tax (8.25%): $50.33", "GRAND TOTAL: $660.33"}},
      {60, "0.00", 3, {"Subtotal: $600.00", "GRAND TOTAL: $600.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines at " + c.rate + " %");
    InvoiceContent content = sample();
    content.settings.tax_rate_percent = Money::of(c.rate);
    content.lines.clear();
    for (int lot = 1; lot <= c.lines; ++lot) {
      content.lines.push_back({lot, "Item " + std::to_string(lot), Money::of("10.00")});
    }
    const std::string name = "lines" + std::to_string(c.lines) + "_" + c.rate + ".pdf";
    const PdfView pdf = read_pdf(write(content, name));
    EXPECT_EQ(pdf.pages, c.totals_page);
    std::vector<std::string> totals;
    std::vector<const TextLine*> total_lines;
    const TextLine* last_item = nullptr;
    for (const TextLine& line : pdf.lines) {
      const std::string text = line.text();
      if (text.rfind("Subtotal:", 0) == 0 || text.rfind("Tax (", 0) == 0 ||
          text.rfind("GRAND TOTAL:", 0) == 0) {
        totals.push_back(text);
        total_lines.push_back(&line);
      } else if (line.words.size() == 4 && line.words[1].text == "Item") {
        last_item = &line;
      }
    }
    EXPECT_EQ(totals, c.totals);
    ASSERT_FALSE(total_lines.empty());
    ASSERT_NE(last_item, nullptr);
    // The last item row is on page 2 in every case, whether or not the totals follow it there.
    EXPECT_EQ(last_item->words[0].text, std::to_string(c.lines));
    EXPECT_EQ(last_item->page, 2);
    for (const TextLine* line : total_lines) {
      EXPECT_EQ(line->page, c.totals_page) << line->text();
    }
    if (c.totals_page == last_item->page) {
      // Staying on the page: 0.2 in below the table, rows 18 pt apart.
      EXPECT_NEAR(total_lines.front()->y_max - last_item->y_max, 14.4 + 18.0, kTolerance);
    } else {
      // Moved: the whole table starts at the top of the next page's column.
      const Word& first = total_lines.front()->words.front();
      // Moved totals start at the column's top: their first text lies 3 pt inside an 18 pt row
      // starting at 78 pt.
      EXPECT_GE(first.y_min, 78.0 + 3.0 - kTolerance);
      EXPECT_LE(first.y_max, 78.0 + 18.0 - 3.0 + kTolerance);
    }
    for (std::size_t i = 1; i < total_lines.size(); ++i) {
      EXPECT_NEAR(total_lines[i]->y_max - total_lines[i - 1]->y_max, 18.0, kTolerance);
    }
  }
}

// ---------------------------------------------------------------------------
// Files.

TEST_F(InvoicePdfTest, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  const fs::path path = folder_ / "invoice.pdf";
  // A file already at the target path must be replaced by the PDF.
  std::ofstream(path) << "old content";
  write_invoice_pdf(sample(), path);
  std::ifstream in(path, std::ios::binary);
  std::string head(5, '\0');
  in.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
  // The folder holds only the final file, with nothing left from writing it.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"invoice.pdf"});
}

TEST_F(InvoicePdfTest, SameContentGivesTheSameBytes) {
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Two writes of the same content under different names must match byte for byte, so neither the
  // file name nor the moment of writing reaches the output.
  EXPECT_EQ(bytes(write(sample(), "a.pdf")), bytes(write(sample(), "b.pdf")));
}

TEST_F(InvoicePdfTest, FailuresThrowAndLeaveNothingBehind) {
  // A folder that does not exist.
  const fs::path missing = folder_ / "no_such_folder" / "invoice.pdf";
  try {
    write_invoice_pdf(sample(), missing);
    ADD_FAILURE() << "no exception for a missing folder";
  } catch (const std::runtime_error& e) {
    // The error message must name the path that could not be written.
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(missing));

  // A path that names a folder: the rename fails after the file was written.
  const fs::path taken = folder_ / "taken.pdf";
  // A folder with a file inside occupies the target name. The write must fail without touching the
  // folder or its contents, and without leaving any other entry behind.
  fs::create_directory(taken);
  std::ofstream(taken / "keep") << "x";
  EXPECT_THROW(write_invoice_pdf(sample(), taken), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(taken));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"taken.pdf"});

  // A tax that cannot be rounded to cents within 28 digits: the account
  // cannot be made, so there is nothing to draw.
  InvoiceContent huge = sample();
  huge.settings.tax_rate_percent = Money::of("10.00");
  // 10^28 × 10 % is the case that cannot be rounded to cents within 28 digits. finished() fails
  // while building the account, before anything is drawn.
  huge.lines = {{1, "Everything", Money::of("10000000000000000000000000000.00")}};
  EXPECT_THROW(finished(huge), std::runtime_error);
}

// What a failed write tells the user, in the invoice's words.
TEST_F(InvoicePdfTest, WriteFailuresAreToldInTheInvoicesWords) {
  // The second case needs a folder at the target name.
  fs::create_directory(folder_ / "taken.pdf");
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {folder_ / "no_such_folder" / "invoice.pdf", "No such file or directory"},
      {folder_ / "taken.pdf", "Is a directory"},
  };
  for (const Case& c : cases) {
    try {
      write_invoice_pdf(sample(), c.path);
      ADD_FAILURE() << "no exception for " << c.path;
    } catch (const InvoiceError& e) {
      // The message joins the path with the system's text for the error.
      EXPECT_EQ(std::string(e.what()),
                "cannot write the invoice " + c.path.string() + ": " + c.reason);
    }
  }
}

// ---------------------------------------------------------------------------
// Generating from the database.

TEST_F(InvoicePdfTest, GeneratesFromTheBiddersWinningSales) {
  // The rows are inserted with plain SQL. Lot 3's sale is at 0 and Bob's lot is another bidder's,
  // so neither may appear on Ann's invoice. Lot 6's 0.004 is stored above 0, so it is listed, but
  // it reads back as 0.00.
  fs::create_directories(folder_ / "exports" / "invoices");
  ConnectionPool pool(folder_ / "auction.db");
  UnitOfWork uow(pool);
  create_schema(uow);
  uow.db().exec(
      "INSERT INTO bidders (id, paddle_number, name, phone) VALUES (1, 101, 'Ann Lee', NULL),"
      " (2, 102, 'Bob Ray', '555');"
      "INSERT INTO lots (id, lot_number, description) VALUES (1, 9, 'Quilt'), (2, 7, 'Vase'),"
      " (3, 8, 'Unsold'), (4, 5, 'Bob''s'), (5, 6, 'Pin');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount) VALUES (1, 1, 250),"
      " (2, 1, 2.675), (3, 1, 0), (4, 2, 100), (5, 1, 0.004);");
  uow.commit();
  Bidder bidder;
  bidder.id = 1;
  bidder.paddle_number = 101;
  bidder.name = "Ann Lee";
  Settings settings;
  settings.organization_name = "Riverside Shelter";
  settings.tax_rate_percent = Money::of("10.00");

  // The file name holds the minute of generation. Reading the clock before and after accepts a run
  // that crosses a minute boundary.
  const std::string before = local_time_text("%Y%m%d_%H%M");
  const std::string name = generate_invoice_pdf(uow, bidder, settings, folder_);
  const std::string after = local_time_text("%Y%m%d_%H%M");
  EXPECT_TRUE(name == "invoice_paddle_101_" + before + ".pdf" ||
              name == "invoice_paddle_101_" + after + ".pdf")
      << name;
  const PdfView pdf = read_pdf(folder_ / "exports" / "invoices" / name);

  // Sales stored above 0, by lot number; amounts as read back.
  std::vector<std::string> rows;
  for (const TextLine& line : pdf.lines) {
    const bool item_row = line.words.size() == 3 &&
                          std::isdigit(static_cast<unsigned char>(line.words[0].text[0])) &&
                          line.words[2].text[0] == '$';
    if (item_row) rows.push_back(line.text());
  }
  // Rows are ordered by lot number, not by insertion order.
  EXPECT_EQ(rows, (std::vector<std::string>{"6 Pin $0.00", "7 Vase $2.67", "9 Quilt $250.00"}));
  // 250 + 2.67 + 0.00 = 252.67. Ten percent of that is 25.267, which rounds to 25.27, for a grand
  // total of 277.94. Ann's stored phone is NULL and prints "N/A".
  EXPECT_NE(pdf.line_starting("Subtotal: $252.67"), nullptr);
  EXPECT_NE(pdf.line_starting("Tax (10.00%): $25.27"), nullptr);
  EXPECT_NE(pdf.line_starting("GRAND TOTAL: $277.94"), nullptr);
  EXPECT_NE(pdf.line_starting("Phone: N/A"), nullptr);
  const TextLine* date = pdf.line_starting("Date:");
  ASSERT_NE(date, nullptr);
  EXPECT_TRUE(std::regex_match(date->text(), std::regex(R"(Date: \d{4}-\d{2}-\d{2} \d{2}:\d{2})")))
      << date->text();

  // A folder removed meanwhile is made again; one that cannot be made is a
  // failure the caller hears of, and nothing is written.
  fs::remove_all(folder_ / "exports");
  // The exports folder was removed, yet generation creates it again and writes the file.
  const std::string again = generate_invoice_pdf(uow, bidder, settings, folder_);
  EXPECT_TRUE(fs::exists(invoices_folder(folder_) / again));
  fs::remove_all(folder_ / "exports");
  { std::ofstream blocker(folder_ / "exports"); }
  EXPECT_THROW(generate_invoice_pdf(uow, bidder, settings, folder_), std::runtime_error);
  // The failure leaves the blocking file as it was.
  EXPECT_TRUE(fs::is_regular_file(folder_ / "exports"));
}

// ---------------------------------------------------------------------------
// Several invoices in one document, for printing them all at once.

TEST_F(InvoicePdfTest, ABatchHoldsEachInvoiceExactlyAsWrittenAlone) {
  // Four invoices that change fonts and page counts from one to the next. In the batch, each must
  // read exactly as when written alone, shifted to its own pages.
  std::vector<InvoiceContent> contents;
  contents.push_back(sample());     // Helvetica, one page
  InvoiceContent greek = sample();  // the embedded font, a wrapped description
  greek.bidder.paddle_number = 102;
  greek.bidder.name = "Ανδρέας Παπαδόπουλος";
  greek.lines = {{3,
                  "Ταξίδι για δύο στη Θεσσαλονίκη με διαμονή τριών νυχτών σε ξενοδοχείο "
                  "δίπλα στη θάλασσα και δείπνο",
                  Money::of("1250.00")}};
  contents.push_back(greek);
  InvoiceContent long_one = sample();  // several pages with footers, taxed
  long_one.bidder.paddle_number = 103;
  long_one.bidder.name = "Nguyễn Thị Lan";
  long_one.settings.tax_rate_percent = Money::of("8.25");
  long_one.lines.clear();
  for (int lot = 1; lot <= 70; ++lot) {
    long_one.lines.push_back({lot, "Lot " + std::to_string(lot), Money::of("10.05")});
  }
  contents.push_back(long_one);
  InvoiceContent nothing_won = sample();  // Helvetica again after the embedded font
  nothing_won.bidder.paddle_number = 104;
  nothing_won.bidder.phone.reset();
  nothing_won.lines.clear();
  contents.push_back(nothing_won);
  // Totals are worked out for each invoice after its lines and rate are set.
  for (InvoiceContent& content : contents) content = finished(content);

  const fs::path batch_path = folder_ / "all.pdf";
  write_invoices_pdf(contents, batch_path);
  const PdfView batch = read_pdf(batch_path);

  int first_page = 1;
  for (const InvoiceContent& content : contents) {
    const std::string paddle = std::to_string(content.bidder.paddle_number);
    const PdfView alone = read_pdf(write(content, "alone_" + paddle + ".pdf"));
    ASSERT_GE(alone.pages, 1) << paddle;
    // The same words at the same places, on this invoice's own pages.
    std::vector<Word> expected = alone.words;
    std::vector<Word> found;
    for (const Word& word : batch.words) {
      // This invoice's pages in the batch run from first_page for as many pages as it had alone.
      if (word.page >= first_page && word.page < first_page + alone.pages) found.push_back(word);
    }
    ASSERT_EQ(found.size(), expected.size()) << "paddle " << paddle;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(found[i].text, expected[i].text) << "paddle " << paddle << ", word " << i;
      EXPECT_EQ(found[i].page - first_page + 1, expected[i].page)
          << "paddle " << paddle << ": " << expected[i].text;
      EXPECT_NEAR(found[i].x_min, expected[i].x_min, kTolerance)
          << "paddle " << paddle << ": " << expected[i].text;
      EXPECT_NEAR(found[i].y_min, expected[i].y_min, kTolerance)
          << "paddle " << paddle << ": " << expected[i].text;
    }
    first_page += alone.pages;
  }
  // The batch holds nothing but the invoices' pages: the sum of their page counts.
  EXPECT_EQ(batch.pages, first_page - 1) << "nothing but the invoices";
  // The 70-row invoice takes more than one page, so the batch has more pages than invoices.
  EXPECT_GT(batch.pages, static_cast<int>(contents.size())) << "one invoice ran over several pages";
}

// A batch's name tells when it began, to the second, and which invoices it
// holds; only a batch of every guest's invoices is read back.
TEST(InvoiceBatchName, ABatchOfEveryGuestTellsWhenItBegan) {
  // Every-guest batches are named "invoices_all_" and owing batches "invoices_owing_", each
  // followed by the local start time to the second.
  const auto started = std::chrono::system_clock::now();
  const std::string every = batch_file_name(InvoiceBatch::kEveryGuest, started);
  EXPECT_EQ(every, "invoices_all_" + local_time_text("%Y%m%d_%H%M%S", started) + ".pdf");
  EXPECT_EQ(batch_file_name(InvoiceBatch::kStillOwing, started),
            "invoices_owing_" + local_time_text("%Y%m%d_%H%M%S", started) + ".pdf");
  const auto read = every_guest_batch_time(every);
  ASSERT_TRUE(read);
  // Reading the name back gives the start time cut down to whole seconds.
  EXPECT_EQ(*read, std::chrono::floor<std::chrono::seconds>(started));

  struct Case {
    const char* name;
    const char* started;  // local time, or "" when the name is not read
  };
  // A name to the minute is read with seconds at 0. Owing batches, single invoices, a trailing
  // ".tmp", a wrong digit count, a wrong separator, a letter among the digits, a 13th month or a
  // missing time are not read.
  const Case cases[] = {
      {"invoices_all_20240501_193005.pdf", "2024-05-01 19:30:05"},
      {"invoices_all_20240501_1930.pdf", "2024-05-01 19:30:00"},  // to the minute
      {"invoices_owing_20240501_193005.pdf", ""},
      {"invoice_paddle_101_20240501_1930.pdf", ""},
      {"invoices_all_20240501_193005.pdf.tmp", ""},
      {"invoices_all_2024051_193005.pdf", ""},
      {"invoices_all_20240501-193005.pdf", ""},
      {"invoices_all_2024o501_193005.pdf", ""},
      {"invoices_all_20241301_193005.pdf", ""},  // no 13th month
      {"invoices_all_.pdf", ""},
  };
  for (const Case& c : cases) {
    const auto moment = every_guest_batch_time(c.name);
    // An unread name compares as the empty string.
    EXPECT_EQ(moment ? local_time_text("%Y-%m-%d %H:%M:%S", *moment) : "", c.started) << c.name;
  }
}

}  // namespace
}  // namespace gavel
