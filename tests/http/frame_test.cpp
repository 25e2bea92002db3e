// The HTTP frame: route matching, methods, the flash queue, local-only safety
// and failure pages, through the real server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/models/database.h"
#include "app/routes/flash.h"
#include "app/routes/route_table.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::Reply;
using testing::TestServer;

// Each case gives the route the path must reach, or "" for a path that must match nothing. The
// cases fix the rules: integer parameters take only plain digits that fit a signed 64-bit value
// (9223372036854775807 matches, one more does not), while signs, trailing letters, empty segments
// and trailing slashes all miss. The open_pdf parameter may hold a slash but may not start with
// one.
TEST(RouteTable, MatchesParametersOfEachKind) {
  struct Case {
    const char* path;
    const char* route;  // "" for no match
    const char* param;  // the parameter as the handler gets it
  };
  const Case cases[] = {
      {"/", "main.index", ""},
      {"/bidders", "main.bidders", ""},
      {"/bidders/", "", ""},
      {"/bidders/delete/7", "main.delete_bidder", "7"},
      {"/bidders/delete/-7", "", ""},
      {"/bidders/delete/+7", "", ""},
      {"/bidders/delete/7x", "", ""},
      {"/bidders/delete/", "", ""},
      {"/api/lot/abc", "", ""},
      {"/api/lot/9223372036854775807", "main.get_lot_info", "9223372036854775807"},
      {"/api/lot/9223372036854775808", "", ""},
      {"/api/paddle_valid/-5", "", ""},
      {"/report/csv/bidder_totals", "main.export_csv", "bidder_totals"},
      {"/report/csv/a/b", "", ""},
      {"/open_pdf/a/b.pdf", "main.open_pdf", "a/b.pdf"},
      {"/open_pdf//etc/passwd", "", ""},
      {"/open_pdf/", "", ""},
      {"/nowhere", "", ""},
  };
  for (const Case& c : cases) {
    auto match = match_route(c.path);
    // match_route's result is only tested for truth before it is dereferenced, so an unmatched
    // path is checked with EXPECT_FALSE and the case is skipped.
    if (*c.route == '\0') {
      EXPECT_FALSE(match) << c.path;
      continue;
    }
    ASSERT_TRUE(match) << c.path;
    EXPECT_EQ(match->route->name, c.route) << c.path;
    if (*c.param != '\0') {
      // params.at(0) throws when no parameter was captured, so a route that wrongly matches
      // without one fails the test instead of reading past the end.
      EXPECT_EQ(match->params.at(0).text, c.param) << c.path;
    }
  }
}

// url_for fills the named parameters and percent-escapes them, but leaves a slash inside a path
// parameter as it is. For example, "a b/c.pdf" becomes "/open_pdf/a%20b/c.pdf". An unknown route
// name throws std::out_of_range.
TEST(RouteTable, UrlForBuildsPathsAndEscapesParameters) {
  EXPECT_EQ(url_for("main.index"), "/");
  EXPECT_EQ(url_for("main.delete_bidder", {{"bidder_id", "12"}}), "/bidders/delete/12");
  EXPECT_EQ(url_for("main.open_pdf", {{"filename", "a b/c.pdf"}}), "/open_pdf/a%20b/c.pdf");
  EXPECT_THROW(url_for("main.nothing"), std::out_of_range);
}

// The cookie is signed with the given key, so decoding fails both with another key and after any
// one character is changed.
TEST(FlashCookie, RoundTripsAndRejectsTampering) {
  std::vector<FlashMessage> queue = {{"success", "One <b>&"}, {"danger", "Two ✓"}};
  std::string cookie = encode_flash_cookie(queue, "key");
  auto decoded = decode_flash_cookie(cookie, "key");
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[1].text, "Two ✓");
  EXPECT_FALSE(decode_flash_cookie(cookie, "other key"));
  std::string tampered = cookie;
  // Choosing whichever of 'A' and 'B' the character is not makes sure the cookie really changes.
  tampered[3] = tampered[3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(decode_flash_cookie(tampered, "key"));
  // None of these is a cookie signed with "key", whether it is empty, lacks the separator or has
  // well-formed-looking parts; each must decode to nothing rather than throw.
  for (const char* garbage : {"", ".", "abc", "abc.def", "!!!.???", "e30.e30"}) {
    EXPECT_FALSE(decode_flash_cookie(garbage, "key")) << garbage;
  }
  // A queue too large for a browser cookie keeps its newest messages.
  std::vector<FlashMessage> many(200, {"success", std::string(100, 'x')});
  many.back().text = "newest";
  std::string big = encode_flash_cookie(many, "key");
  // 200 messages of 100 characters come to about 20,000 bytes of text. The encoder drops the
  // oldest messages until the cookie fits in 4000 bytes, so the last one kept is still "newest".
  EXPECT_LE(big.size(), 4000u);
  EXPECT_EQ(decode_flash_cookie(big, "key")->back().text, "newest");
}

TEST(FlashCookie, KeepsARefusedFormsFieldsUnlessTheyWouldCrowdOutTheMessage) {
  // The message carries an id (3) and the refused form's fields, so the page can refill the form.
  FlashMessage refusal("danger", "Paddle number 7 is already taken.", "refused", 3);
  refusal.kept = {{"name", "Zoë \"O'Brien\""}, {"phone", ""}};
  auto decoded = decode_flash_cookie(encode_flash_cookie({refusal}, "key"), "key");
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 1u);
  EXPECT_EQ(decoded->front().about_id, 3);
  // Quotes, a non-ASCII letter and an empty value all come back unchanged, and so does the id.
  EXPECT_EQ(decoded->front().kept, refusal.kept);
  // Fields too long for a cookie are dropped; the refusal itself still shows.
  refusal.kept = {{"name", std::string(5000, 'x')}};
  // A 5000-character field cannot fit in any cookie under the bound checked above. The encoder
  // must give up the kept fields rather than the message.
  decoded = decode_flash_cookie(encode_flash_cookie({refusal}, "key"), "key");
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 1u);
  EXPECT_EQ(decoded->front().text, refusal.text);
  EXPECT_TRUE(decoded->front().kept.empty());
}

// Each test gets a fresh TestServer. raw_exchange skips the test client so that it can send
// malformed requests byte for byte.
class FrameTest : public ::testing::Test {
 protected:
  // Sends `request` as raw bytes and reads the first answer, or with
  // `until_closed` everything until the server closes the connection ("" when
  // it kept it open for 5 s).
  std::string raw_exchange(const std::string& request, bool until_closed = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // ASSERT_* macros return void and cannot be used in a function that returns std::string, so a
    // failed socket is only recorded.
    EXPECT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server_.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The receive timeout makes recv fail with -1 after 5 s instead of blocking forever when the
    // server neither answers nor closes.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string received;
    // MSG_NOSIGNAL stops a connection the server has already closed from raising SIGPIPE and
    // ending the test process. A short send leaves the reply empty.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        const std::size_t head_end = received.find("\r\n\r\n");
        const std::size_t length_at = received.find("Content-Length: ");
        // The loop stops once the head and Content-Length bytes of body have arrived. For example,
        // a head ending at offset 100 with "Content-Length: 26" needs 100 + 4 + 26 = 130 bytes.
        // length_at < head_end makes sure the header is in the head, since npos compares larger.
        // std::stoul stops reading at the "\r\n".
        if (!until_closed && head_end != std::string::npos && length_at < head_end &&
            received.size() >= head_end + 4 + std::stoul(received.substr(length_at + 16))) {
          break;
        }
      }
      // recv returning 0 means the server closed the connection, which keeps what was read; only
      // -1 from the timeout counts as staying open.
      if (until_closed && n < 0) received.clear();  // timed out: the connection stayed open
    }
    ::close(fd);
    return received;
  }

  TestServer server_;
};

// Allow lists every method a route takes, in alphabetical order, with HEAD for each GET route and
// OPTIONS always. A path that matches no route gets 404 and an empty Allow.
TEST_F(FrameTest, MethodsAnswerAsTheRouteTableSays) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* allow;
  };
  const Case cases[] = {
      {"GET", "/bidders/delete/7", 405, "OPTIONS, POST"},
      {"GET", "/backup", 405, "OPTIONS, POST"},
      {"POST", "/reports", 405, "GET, HEAD, OPTIONS"},
      {"PUT", "/bidders", 405, "GET, HEAD, OPTIONS, POST"},
      {"DELETE", "/clerking", 405, "GET, HEAD, OPTIONS, POST"},
      {"OPTIONS", "/bidders", 200, "GET, HEAD, OPTIONS, POST"},
      {"OPTIONS", "/bidders/delete/3", 200, "OPTIONS, POST"},
      {"GET", "/bidders/", 404, ""},
      {"GET", "/api/lot/abc", 404, ""},
      {"GET", "/api/lot/-1", 404, ""},
      {"GET", "/api/paddle_valid/99999999999999999999", 404, ""},
      {"GET", "/report/csv/a/b", 404, ""},
      {"GET", "/no/such/page", 404, ""},
  };
  for (const Case& c : cases) {
    Reply reply = server_.request(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.header("Allow"), c.allow) << c.method << " " << c.path;
  }
  // OPTIONS answers with the Allow header only and no body.
  EXPECT_EQ(server_.request("OPTIONS", "/bidders").body, "");
}

TEST_F(FrameTest, GetRoutesAnswerHeadWithoutABody) {
  Reply head = server_.request("HEAD", "/bidders");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD runs the GET handler's headers, so Content-Type is the same as for GET, while the body is
  // dropped.
  EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(FrameTest, PercentEscapesAreDecodedBeforeMatching) {
  EXPECT_EQ(server_.get("/%62idders").status, 200);
  // "%31" decodes to lot number 1, which does not exist, so the description is empty.
  EXPECT_EQ(server_.get("/api/lot/%31").body, "{\"description\":\"\"}\n");
  // "%2F" decodes to a slash before matching, so the parameter spans two segments and misses, just
  // as "/report/csv/a/b" does.
  EXPECT_EQ(server_.get("/report/csv/a%2Fb").status, 404);
}

TEST_F(FrameTest, WrongMethodChangesNothing) {
  server_.exec("INSERT INTO bidders (paddle_number, name) VALUES (7, 'Ada')");
  // The method is checked before any handler runs, so a GET to the POST-only delete route removes
  // nothing.
  EXPECT_EQ(server_.get("/bidders/delete/1").status, 405);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 1);
}

TEST_F(FrameTest, FlashMessagesShowOnceInTheOrderQueued) {
  // An empty form is refused with a redirect, and the flash queue goes into a cookie that scripts
  // cannot read.
  Reply first = server_.post("/bidders", {{"paddle_number", ""}, {"name", ""}});
  EXPECT_EQ(first.status, 302);
  EXPECT_EQ(first.header("Location"), "/bidders");
  EXPECT_NE(first.header("Set-Cookie").find("HttpOnly"), std::string::npos);
  EXPECT_NE(first.header("Set-Cookie").find("SameSite=Lax"), std::string::npos);
  server_.post("/bidders", {{"paddle_number", "x"}, {"name", "Ada"}});
  // Both refusals show on whatever page is loaded next, in the order they were queued. Showing
  // them empties the queue, so a second load shows none.
  Reply page = server_.get("/reports");
  EXPECT_EQ(testing::shown_flashes(page.body),
            (std::vector<std::string>{"danger: Paddle number and name are required.",
                                      "danger: Paddle number must be a positive integer."}));
  EXPECT_TRUE(testing::shown_flashes(server_.get("/reports").body).empty());
}

// The queue lives in the browser's own signed cookie. Without it nothing shows, and a cookie
// signed with another key is ignored as if absent. The saved cookie was never shown, so it still
// holds its one message.
TEST_F(FrameTest, QueuesArePerBrowserAndForgedCookiesAreIgnored) {
  server_.post("/bidders", {{"paddle_number", ""}, {"name", ""}});
  std::string mine = server_.cookie();
  server_.clear_cookies();
  EXPECT_TRUE(testing::shown_flashes(server_.get("/bidders").body).empty());
  std::string forged = encode_flash_cookie({{"success", "forged"}}, "not the key");
  server_.set_cookie(forged);
  EXPECT_TRUE(testing::shown_flashes(server_.get("/bidders").body).empty());
  server_.set_cookie(mine);
  EXPECT_EQ(testing::shown_flashes(server_.get("/bidders").body).size(), 1u);
}

TEST_F(FrameTest, ForeignHostsAndCrossSiteRequestsAreRefused) {
  std::string port = std::to_string(server_.port());
  struct Case {
    const char* method;
    const char* path;
    testing::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"GET", "/", {{"Host", "evil.example:" + port}}, 403},
      {"GET", "/", {{"Host", "127.0.0.1:1"}}, 403},
      {"GET", "/", {{"Host", "localhost:" + port}}, 200},
      {"POST", "/bidders", {{"Origin", "http://evil.example"}}, 403},
      {"POST", "/bidders", {{"Origin", "null"}}, 403},
      {"POST", "/bidders", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"POST", "/bidders", {{"Origin", "http://127.0.0.1:" + port}}, 302},
      {"POST",
       "/bidders",
       {{"Origin", "http://localhost:" + port}, {"Sec-Fetch-Site", "same-origin"}},
       302},
      {"POST", "/bidders", {}, 302},
      {"GET", "/invoice/pdf/1", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"GET", "/open_pdf/x.pdf", {{"Origin", "http://evil.example"}}, 403},
      {"GET", "/bidders", {{"Sec-Fetch-Site", "cross-site"}}, 200},
  };
  for (const Case& c : cases) {
    // All three accepted POSTs register paddle 5. Only the first adds a row, so the count of 1
    // also shows that no refused POST reached the database.
    std::string body = c.method == std::string("POST") ? "paddle_number=5&name=Eve" : "";
    Reply reply = server_.request(c.method, c.path, body, "", c.headers);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
  }
  // Only the same-origin posts registered anything.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 1);
}

// Pages and answers hold live figures and are never kept by the browser; the
// embedded assets may be.
TEST_F(FrameTest, OnlyTheEmbeddedAssetsMayBeCached) {
  // Pages and JSON answers alike must carry no-store.
  for (const char* path : {"/", "/reports", "/api/paddle_valid/101"}) {
    Reply reply = server_.get(path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.header("Cache-Control"), "no-store") << path;
  }
  Reply asset = server_.get("/static/app.css");
  EXPECT_EQ(asset.status, 200);
  EXPECT_NE(asset.header("Cache-Control"), "no-store");
}

TEST_F(FrameTest, OversizedBodiesAreRefused) {
  // 2 << 20 is 2,097,152 bytes of name, over the server's body limit. The 100,000-character name
  // below stays under it.
  std::string big = "name=" + std::string(2 << 20, 'a');
  EXPECT_EQ(server_.request("POST", "/bidders", big).status, 413);
  // So is a file sent to a page that takes none.
  EXPECT_EQ(server_
                .request("POST", "/bidders", testing::multipart_file("big.csv", big),
                         testing::multipart_content_type())
                .status,
            413);
  // Neither refused body reached a handler.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 0);
  // A large but acceptable form still works (the library's own 8 KB cap does not apply).
  std::string fine = "paddle_number=9&name=" + std::string(100000, 'b');
  EXPECT_EQ(server_.request("POST", "/bidders", fine).status, 302);
}

TEST_F(FrameTest, ContentLengthThatIsNotANumberIsRefusedAndTheConnectionClosed) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
  const std::string body = "paddle_number=5&name=Ann";
  // "+24" and "24abc" both parse as 24 with a lenient parser, so only a string of plain digits may
  // count as a length, whatever the method.
  for (const std::string length : {"abc", "-1", "+24", "24abc"}) {
    SCOPED_TRACE(length);
    for (const std::string start : {"POST /bidders", "GET /bidders"}) {
      const std::string answer = raw_exchange(start + " HTTP/1.1\r\n" + host +
                                              "Content-Length: " + length + "\r\n\r\n" + body);
      EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << start << ": " << answer.substr(0, 40);
      EXPECT_NE(answer.find("Connection: close"), std::string::npos) << start;
    }
  }
  // Two different lengths: which one ends the body is anybody's guess.
  EXPECT_EQ(raw_exchange("POST /bidders HTTP/1.1\r\n" + host +
                         "Content-Length: 24\r\nContent-Length: 3\r\n\r\n" + body)
                .rfind("HTTP/1.1 400 ", 0),
            0u);
  // What follows the headers is dropped with the request, never read as a
  // request of its own, and the connection is closed.
  const std::string smuggled =
      raw_exchange("POST /bidders HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\n" +
                       "POST /bidders HTTP/1.1\r\n" + host + "Content-Length: 24\r\n\r\n" + body,
                   true);
  EXPECT_EQ(smuggled.rfind("HTTP/1.1 400 ", 0), 0u) << smuggled;
  // Searching from offset 1 skips the first status line. Any other "HTTP/1.1" would be an answer
  // to the trailing bytes.
  EXPECT_EQ(smuggled.find("HTTP/1.1", 1), std::string::npos) << smuggled;
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 0);
  // A plain number still works.
  EXPECT_EQ(raw_exchange("POST /bidders HTTP/1.1\r\n" + host + "Content-Length: 24\r\n" +
                         "Connection: close\r\n\r\n" + body)
                .rfind("HTTP/1.1 302 ", 0),
            0u);
  // The well-formed request sends Connection: close, so raw_exchange's single read still gets the
  // whole answer, and the bidder is saved.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 1);
}

TEST_F(FrameTest, FullDiskAnswersThatNothingWasSavedAndTheServerGoesOn) {
  server_.post("/bidders", {{"paddle_number", "101"}, {"name", "Ann Lee"}});
  // The database may not grow by a single page on any connection the server
  // will use: to SQLite, the disk is full.
  {
    // The leases stay alive together until the block ends, then go back to the pool with the page
    // cap still set on each connection.
    std::vector<ConnectionPool::Lease> leases;
    for (int i = 0; i < 8; ++i) leases.push_back(server_.app().pool().acquire());
    for (ConnectionPool::Lease& lease : leases) {
      Statement pages = lease->prepare("PRAGMA page_count");
      ASSERT_TRUE(pages.step());
      // max_page_count set to the current page_count stops the file from growing, while writes
      // that fit in free pages can still succeed.
      lease->exec("PRAGMA max_page_count = " + std::to_string(pages.get_int(0)));
    }
  }
  const std::string big(200000, 'x');  // needs new pages wherever it is stored
  struct Case {
    const char* target;
    testing::Fields fields;
  };
  const Case cases[] = {
      {"/bidders", {{"paddle_number", "102"}, {"name", big}}},
      {"/clerking",
       {{"lot_number", "7"},
        {"description", big},
        {"winning_bid_amount", "250"},
        {"paddle_number", "101"}}},
      {"/settings",
       {{"organization_name", big}, {"tax_rate_percent", "8.25"}, {"currency_symbol", "$"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply reply = server_.post(c.target, c.fields);
    // 507 is HTTP's Insufficient Storage. The handler turns the full-disk database failure into
    // its own page instead of a 500.
    EXPECT_EQ(reply.status, 507);
    EXPECT_NE(reply.body.find("<h1>The disk is full</h1>"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("Nothing was saved"), std::string::npos);
  }
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 1);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lots"), 0);
  // Each refused write left nothing behind: the bidder count stays at Ann's one, no lot was added
  // and the settings keep their default.
  EXPECT_EQ(server_.query_text("SELECT organization_name FROM settings"), "My Organization");
  // Reading goes on, and so does writing what still fits.
  EXPECT_EQ(server_.get("/bidders").status, 200);
  EXPECT_EQ(server_.post("/bidders", {{"paddle_number", "103"}, {"name", "Bo"}}).status, 302);
  // The two bidders are Ann and Bo; paddle 102 was never saved.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 2);
}

TEST_F(FrameTest, UncaughtFailuresAnswer500WithoutDetail) {
  // Dropping the table makes the bidders handler fail with an exception no route catches.
  server_.exec("DROP TABLE bidders");
  Reply reply = server_.get("/bidders");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body.find("bidders"), std::string::npos);
  // Neither the body nor an EXCEPTION_WHAT header may carry the failure's text.
  EXPECT_EQ(reply.header("EXCEPTION_WHAT"), "");
}

TEST_F(FrameTest, RangeHeadersDoNotCutResponses) {
  Reply whole = server_.get("/bidders");
  Reply ranged = server_.get("/bidders", {{"Range", "bytes=0-3"}});
  // Range is ignored: the full page comes back with 200 rather than 206.
  EXPECT_EQ(ranged.status, 200);
  EXPECT_EQ(ranged.body.size(), whole.body.size());
}

TEST_F(FrameTest, StaticFilesAreServedFromTheProgram) {
  Reply css = server_.get("/static/bootstrap.min.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_GT(css.body.size(), 100000u);
  // Static paths that climb out of the asset set, or name no embedded file, answer 404.
  EXPECT_EQ(server_.get("/static/../templates/layout.html").status, 404);
  EXPECT_EQ(server_.get("/static/nothing.js").status, 404);
}

// One kept-alive connection of a browser or a polling page, on raw sockets.
class RawConnection {
 public:
  // The one-second timeout bounds read_answer. The request is built once and sent again on each
  // poll, with a loopback Host, because foreign hosts are refused.
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    request_ = "GET /api/totals HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  }
  ~RawConnection() { ::close(fd_); }
  // Copying is deleted so that two objects never close the same descriptor.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Returns false when connect failed or the whole request was not sent.
  bool send_request() {
    return connected_ && ::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(request_.size());
  }
  // Reads one whole answer; false when none came within a second.
  bool read_answer() {
    std::string received;
    char buffer[4096];
    for (;;) {
      const std::size_t head_end = received.find("\r\n\r\n");
      const std::size_t length_at = received.find("Content-Length: ");
      // The Content-Length test works as in raw_exchange. Bytes beyond one answer are dropped with
      // the local buffer, which is enough with one request in flight.
      if (head_end != std::string::npos && length_at < head_end &&
          received.size() >= head_end + 4 + std::stoul(received.substr(length_at + 16))) {
        return true;
      }
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string request_;
};

// Every browser keeps a few connections open between pages and a display
// polls every second: neither may keep another desk's request from being
// answered.
TEST_F(FrameTest, KeptAliveAndPollingConnectionsDoNotStopAnotherRequest) {
  // 200 idle and 200 polling connections, 400 in all, stay open while the write request is made.
  constexpr int kIdle = 200;
  constexpr int kPolling = 200;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server_.port()));
    idle.back()->send_request();  // answered or not, it then stays open and quiet
  }
  std::vector<std::unique_ptr<RawConnection>> polling;
  for (int i = 0; i < kPolling; ++i) {
    polling.push_back(std::make_unique<RawConnection>(server_.port()));
  }
  std::atomic<bool> done{false};
  std::atomic<int> polls{0};
  // The poller loops over every polling connection and counts each answered poll. It checks done
  // inside the loop so it stops within one exchange once the test has its answer.
  std::thread poller([&] {
    while (!done) {
      for (auto& connection : polling) {
        if (done) break;
        if (connection->send_request() && connection->read_answer()) ++polls;
      }
    }
  });
  // Every poller answered once: each holds its connection from now on.
  for (int i = 0; i < 1000 && polls < kPolling; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const auto start = std::chrono::steady_clock::now();
  const std::string answer =
      raw_exchange("POST /bidders HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
                   "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 26\r\n"
                   "Connection: close\r\n\r\npaddle_number=104&name=Ada");
  const auto waited = std::chrono::steady_clock::now() - start;
  // done is set only after the exchange, so polling goes on for the whole time the write request
  // is waiting.
  done = true;
  poller.join();

  EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer.substr(0, 200);
  // raw_exchange's own 5-second timeout would return an empty answer, so this bound and the 302
  // check both fail if the request was starved.
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders WHERE paddle_number = 104"), 1);
  // There must be at least as many answered polls as polling connections, so the pollers were
  // being served throughout.
  EXPECT_GE(polls.load(), kPolling);
}

}  // namespace
}  // namespace gavel
