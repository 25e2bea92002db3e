// Finding a guest from a few letters through GET /api/guests: names in several
// scripts found without their accents, case, punctuation or spaces, the
// paddle's digits, the limit and order of the answer, and the specified bidder
// search left as it was.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/routes/http.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::TestServer;

class GuestSearchTest : public ::testing::Test {
 protected:
  void add_guest(long long paddle, const std::string& name) {
    server_.exec("INSERT INTO bidders (paddle_number, name, phone, created_at) VALUES (" +
                 std::to_string(paddle) + ", '" + name + "', NULL, '2024-05-01 18:00:00.000000')");
  }

  // The answer to `text` (sent URL-encoded), checked to be a JSON list.
  nlohmann::json guests(const std::string& text) {
    testing::Reply reply = server_.get("/api/guests?q=" + url_encode(text));
    EXPECT_EQ(reply.status, 200) << text;
    EXPECT_EQ(reply.header("Content-Type").rfind("application/json", 0), 0u) << text;
    nlohmann::json answer = nlohmann::json::parse(reply.body);
    EXPECT_TRUE(answer.is_array()) << reply.body;
    return answer;
  }

  std::vector<long long> paddles(const std::string& text) {
    std::vector<long long> found;
    for (const auto& guest : guests(text)) found.push_back(guest.at("paddle_number"));
    return found;
  }

  TestServer server_;
};

TEST_F(GuestSearchTest, FindsNamesWhateverTheirAccentsCaseAndPunctuation) {
  add_guest(3, "Marie Côté");
  add_guest(7, "Seán O''Brien");  // SQL quoting: the name is Seán O'Brien
  add_guest(12, "Γιώργος Παπαδόπουλος");
  add_guest(15, "Nguyễn Thị Minh Khai");
  add_guest(21, "Иван Петров");
  add_guest(22, "Алёна Соколова");
  add_guest(30, "王秀英");
  add_guest(101, "Siobhán Ní Bhriain");
  add_guest(110, "Jean-Luc Lefèvre");
  add_guest(210, "Zoë Smith");
  struct Case {
    const char* text;
    std::vector<long long> paddles;
  };
  const std::vector<Case> cases = {
      // French
      {"cote", {3}},
      {"CÔTÉ", {3}},
      {"lefevre", {110}},
      {"jean luc", {110}},
      {"jeanluc", {110}},
      // Irish
      {"obrien", {7}},
      {"o brien", {7}},
      {"O'BRIEN", {7}},
      {"sean", {7}},
      {"ni bhriain", {101}},
      {"siobhan", {101}},
      // Greek: unaccented, capitals, a final sigma typed as σ
      {"Γιωργος", {12}},
      {"ΓΙΩΡΓΟΣ", {12}},
      {"γιωργοσ", {12}},
      {"παπαδοπουλος", {12}},
      // Vietnamese
      {"nguyen", {15}},
      {"thi minh", {15}},
      // Cyrillic: case, and ё typed as е
      {"иван", {21}},
      {"ПЕТРОВ", {21}},
      {"алена", {22}},
      // Chinese
      {"王", {30}},
      {"秀英", {30}},
      // Part of a word, anywhere in the name
      {"uc lef", {110}},
      {"zoe", {210}},
      // The paddle's digits: the decimal text holds them anywhere
      {"10", {101, 110, 210}},
      {"#101", {101}},
      {"１０", {101, 110, 210}},  // full-width digits
      {"7", {7}},
      // Nothing to look for, or nothing found: no wildcards here
      {"", {}},
      {"   ", {}},
      {"'", {}},
      {"%", {}},
      {"_", {}},
      {"lef%vre", {}},
      {"smyth", {}},
      {"\xFF", {}},  // not UTF-8: read as U+FFFD, which no name holds
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paddles(c.text), c.paddles) << "q=" << c.text;
  }
  // Each guest comes as its id, paddle and name, in that order.
  testing::Reply reply = server_.get("/api/guests?q=cote");
  const long long id = server_.query_int("SELECT id FROM bidders WHERE paddle_number = 3");
  EXPECT_EQ(reply.body, R"([{"id":)" + std::to_string(id) +
                            R"(,"paddle_number":3,"name":"Marie Côté"}])"
                            "\n");
}

TEST_F(GuestSearchTest, AnswersTheFirstTwentyByPaddleNumber) {
  // Registered in the reverse order of their paddles.
  for (long long paddle = 1030; paddle > 1000; --paddle) {
    add_guest(paddle, "Guest Müller " + std::to_string(paddle));
  }
  std::vector<long long> expected;
  for (long long paddle = 1001; paddle <= 1020; ++paddle) expected.push_back(paddle);
  EXPECT_EQ(paddles("muller"), expected);
  const nlohmann::json first = guests("muller").at(0);
  EXPECT_EQ(first.at("name"), "Guest Müller 1001");
  EXPECT_EQ(first.at("id"), server_.query_int("SELECT id FROM bidders WHERE paddle_number = 1001"));
}

TEST_F(GuestSearchTest, TheBidderSearchKeepsItsOwnRules) {
  add_guest(3, "Marie Côté");
  // The pages' search is the database's pattern match, unchanged: no accent
  // folding, and % still a wildcard.
  EXPECT_NE(server_.get("/bidders?q=cote").body.find(R"(id="no-bidders")"), std::string::npos);
  EXPECT_NE(server_.get("/bidders?q=C%25t").body.find(R"(data-paddle="3")"), std::string::npos);
  EXPECT_NE(server_.get("/invoices?q=cote").body.find(R"(id="no-match")"), std::string::npos);
}

}  // namespace
}  // namespace gavel
