// The settings page: saving the organisation's name, tax rate and currency
// symbol, and each refusal, through the real server.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::Fields;
using testing::Reply;
using testing::TestServer;

// Each expected message is written as the alert's category, a colon and a space, then its text,
// the same form testing::shown_flashes returns for each alert on a page.
constexpr const char* kNameRequired = "danger: Organization name is required.";
constexpr const char* kBadTaxRate =
    "danger: Tax rate must be a number from 0 to 100 with at most two decimals.";
constexpr const char* kBadSymbol = "danger: Currency symbol must be 1 to 5 characters.";

// The value attribute of the input with this id.
std::string input_value(const std::string& page, const std::string& id) {
  std::smatch found;
  // The id is spliced into the pattern unescaped, so it must hold no regex metacharacters, and the
  // pattern only matches when id comes before value in the same tag; a page without such an input
  // yields "(missing)", which keeps an absent input distinct from an empty value.
  std::regex pattern("<input[^>]*id=\"" + id + "\"[^>]*value=\"([^\"]*)\"");
  return std::regex_search(page, found, pattern) ? found[1].str() : "(missing)";
}

// Builds the three-field body for POST /settings; cases that need a field left out write their
// Fields literal directly instead of calling this.
Fields form(std::string name, std::string rate, std::string symbol) {
  return {{"organization_name", std::move(name)},
          {"tax_rate_percent", std::move(rate)},
          {"currency_symbol", std::move(symbol)}};
}

// The stored row, as the database holds it.
std::string stored(TestServer& server) {
  // Joins the columns with '|' and includes typeof(tax_rate_percent), so a test also sees the
  // SQLite storage type, e.g. "100" stored as integer but "8.25" as real; query_text reads only
  // the first row, so tests count rows separately.
  return server.query_text(
      "SELECT organization_name || '|' || tax_rate_percent || '|' || typeof(tax_rate_percent) || "
      "'|' || "
      "currency_symbol FROM settings");
}

// A fresh server's form must show the default values, with the rate printed to two decimals.
TEST(Settings, ShowsTheCurrentValues) {
  TestServer server;
  Reply page = server.get("/settings");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(input_value(page.body, "organization_name"), "My Organization");
  EXPECT_EQ(input_value(page.body, "tax_rate_percent"), "0.00");
  EXPECT_EQ(input_value(page.body, "currency_symbol"), "$");
  // Each input must have a label whose for attribute names it, found by plain substring search.
  for (const char* field : {"organization_name", "tax_rate_percent", "currency_symbol"}) {
    EXPECT_NE(page.body.find(std::string("<label for=\"") + field + "\""), std::string::npos)
        << field;
  }
}

TEST(Settings, SavesAndShowsTheNewValues) {
  TestServer server;
  // post does not follow the redirect, so the 302 and its Location can be checked before follow
  // fetches the page.
  Reply answer = server.post("/settings", form("Riverside Rotary", "8.25", "€"));
  ASSERT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("Location"), "/settings");
  // The rate lands as a real, and the multibyte symbol comes back byte for byte.
  EXPECT_EQ(stored(server), "Riverside Rotary|8.25|real|€");

  // The flash is read from the page after the redirect, fetched with whatever session cookie
  // TestServer kept from the post's reply.
  Reply page = server.follow(answer);
  EXPECT_EQ(testing::shown_flashes(page.body),
            std::vector<std::string>{"success: Settings saved."});
  EXPECT_EQ(input_value(page.body, "organization_name"), "Riverside Rotary");
  EXPECT_EQ(input_value(page.body, "tax_rate_percent"), "8.25");
  EXPECT_EQ(input_value(page.body, "currency_symbol"), "€");
  // The saved name also reaches the page title.
  EXPECT_NE(page.body.find("<title>Settings · Riverside Rotary</title>"), std::string::npos);
  // Saving updates the existing row in place rather than adding a second one.
  EXPECT_EQ(server.query_int("SELECT COUNT(*) FROM settings"), 1);
}

TEST(Settings, AcceptsEveryFormOfAnAllowedValue) {
  // Each case pairs a submitted form with the whole expected stored() string, so trimming, number
  // normalisation and the stored type are checked together.
  struct Case {
    Fields fields;
    const char* stored;
  };
  // For instance "-0" must store as integer 0 and "1_0.5" as real 10.5, so each case fixes both
  // the value and its type.
  const Case cases[] = {
      {form("  Hall & Co  ", "100", "$"), "Hall & Co|100|integer|$"},  // outer spaces dropped
      {form("A", "0", "kr"), "A|0|integer|kr"},
      {form("A", "-0", "$"), "A|0|integer|$"},
      {form("A", " 8.250 ", "$"), "A|8.25|real|$"},  // trailing zeros are not decimals
      {form("A", "1_0.5", "$"), "A|10.5|real|$"},    // a form decimal: underscores ignored
      {form("A", "8.25e0", "$"), "A|8.25|real|$"},
      {form("A", "\xEF\xBC\x98.25", "$"), "A|8.25|real|$"},  // a full-width 8
      {form("A", "5", "€€€€€"), "A|5|integer|€€€€€"},        // five characters, fifteen bytes
      {form("A", "5", "CHF "), "A|5|integer|CHF "},          // a symbol is kept as typed
  };
  for (const Case& c : cases) {
    // A fresh server per case means every save starts from the default row and one case cannot
    // mask another.
    TestServer server;
    Reply page = server.post_and_follow("/settings", c.fields);
    EXPECT_EQ(testing::shown_flashes(page.body),
              std::vector<std::string>{"success: Settings saved."})
        << c.stored;
    EXPECT_EQ(stored(server), c.stored);
  }
}

TEST(Settings, RefusesBadValuesAndStoresNothing) {
  struct Case {
    Fields fields;
    const char* message;
  };
  // Fields literals with a field left out check that a missing field gets the same refusal as an
  // empty one.
  const Case cases[] = {
      {form("", "5", "$"), kNameRequired},
      {form(" \t\xE3\x80\x80", "5", "$"),
       kNameRequired},  // white space alone, an ideographic one too
      {{{"tax_rate_percent", "5"}, {"currency_symbol", "$"}}, kNameRequired},
      {form("A", "", "$"), kBadTaxRate},
      {form("A", "abc", "$"), kBadTaxRate},
      {form("A", "8,25", "$"), kBadTaxRate},
      {form("A", "-0.01", "$"), kBadTaxRate},
      {form("A", "100.01", "$"), kBadTaxRate},
      {form("A", "8.255", "$"), kBadTaxRate},
      {form("A", "1e-400", "$"), kBadTaxRate},
      {form("A", "1e400", "$"), kBadTaxRate},
      {form("A", "nan", "$"), kBadTaxRate},
      {{{"organization_name", "A"}, {"currency_symbol", "$"}}, kBadTaxRate},
      {form("A", "5", ""), kBadSymbol},
      {form("A", "5", "   "), kBadSymbol},
      {form("A", "5", "DOLLAR"), kBadSymbol},
      {form("A", "5", "€€€€€€"), kBadSymbol},
      {{{"organization_name", "A"}, {"tax_rate_percent", "5"}}, kBadSymbol},
      // The first problem is the one reported.
      {form("", "abc", ""), kNameRequired},
      {form("A", "abc", ""), kBadTaxRate},
  };
  // One server serves all cases: since no refusal may change the row, before is taken once and
  // every case compares against it.
  TestServer server;
  const std::string before = stored(server);
  for (const Case& c : cases) {
    Reply answer = server.post("/settings", c.fields);
    // A refusal still answers 302 back to /settings; its message travels as the flash shown on the
    // next page.
    ASSERT_EQ(answer.status, 302);
    EXPECT_EQ(answer.header("Location"), "/settings");
    Reply page = server.follow(answer);
    // The encoded form labels which case failed.
    EXPECT_EQ(testing::shown_flashes(page.body), std::vector<std::string>{c.message})
        << testing::form_encode(c.fields);
    EXPECT_EQ(stored(server), before) << testing::form_encode(c.fields);
  }
}

TEST(Settings, AnEmptySettingsTableGetsOneRow) {
  TestServer server;
  // Deleting the row checks that a save on an empty table inserts exactly one row rather than
  // updating nothing.
  server.exec("DELETE FROM settings");
  Reply page = server.post_and_follow("/settings", form("New Org", "7.5", "£"));
  EXPECT_EQ(testing::shown_flashes(page.body),
            std::vector<std::string>{"success: Settings saved."});
  EXPECT_EQ(server.query_int("SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(stored(server), "New Org|7.5|real|£");
}

TEST(Settings, SavedTextIsEscapedOnThePage) {
  TestServer server;
  // The post's redirect is not followed; the later get reads the page built from the stored
  // values.
  server.post("/settings", form("<script>alert(1)</script> \"Q\"", "0", "<b>"));
  Reply page = server.get("/settings");
  // No raw tag from the saved values may reach the page, only the escaped form inside the value
  // attribute, where quotes become &quot; so the attribute cannot be closed early.
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>"), std::string::npos);
  EXPECT_EQ(input_value(page.body, "organization_name"),
            "&lt;script&gt;alert(1)&lt;/script&gt; &quot;Q&quot;");
  EXPECT_EQ(input_value(page.body, "currency_symbol"), "&lt;b&gt;");
}

// The letters' form, the second on the page.

Fields letters_form(std::string address, std::string contact, std::string signatory,
                    std::string tax_id) {
  // Builds the four-field body for POST /settings/letters, in the order the letters form lists its
  // fields.
  return {{"postal_address", std::move(address)},
          {"contact_line", std::move(contact)},
          {"signatory", std::move(signatory)},
          {"tax_id", std::move(tax_id)}};
}

// The stored row of `letter_settings` (NULL as "NULL"), or "(none)".
std::string stored_letters(TestServer& server) {
  // An empty table reads "(none)" so it differs from a row of all NULLs; group_concat joins rows
  // with '#', so a second row would show up in the compared string.
  if (server.query_int("SELECT count(*) FROM letter_settings") == 0) return "(none)";
  return server.query_text(
      "SELECT group_concat(coalesce(postal_address, 'NULL') || '|' || coalesce(contact_line, "
      "'NULL') || '|' || coalesce(signatory, 'NULL') || '|' || coalesce(tax_id, 'NULL'), '#') "
      "FROM letter_settings");
}

// The text inside the textarea with this id.
std::string textarea_text(const std::string& page, const std::string& id) {
  std::smatch found;
  // The capture stops at the first '<', so a match only succeeds when the text holds no raw '<';
  // an absent textarea yields "(missing)".
  std::regex pattern("<textarea[^>]*id=\"" + id + "\"[^>]*>([^<]*)</textarea>");
  return std::regex_search(page, found, pattern) ? found[1].str() : "(missing)";
}

// The names of the fields of the page's form posting to `action`, in order.
std::vector<std::string> form_fields(const std::string& page, const std::string& action) {
  // The form is found by its exact opening tag, so any change to its attributes or their order
  // shows as "(no form)".
  const std::size_t start = page.find("<form method=\"post\" action=\"" + action + "\">");
  if (start == std::string::npos) return {"(no form)"};
  // Without a closing tag, find returns npos and substr takes the rest of the page.
  const std::string form = page.substr(start, page.find("</form>", start) - start);
  std::vector<std::string> names;
  // Only lowercase-and-underscore names match, collected in document order, so the expected vector
  // fixes both the set and the order of fields.
  static const std::regex name("name=\"([a-z_]+)\"");
  for (std::sregex_iterator it(form.begin(), form.end(), name), end; it != end; ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

TEST(LetterSettings, SavesAndShowsThemBelowTheSettingsForm) {
  TestServer server;
  const std::string settings_before = stored(server);
  // The address carries CRLF line ends, surrounding spaces and a blank line; the stored form joins
  // the trimmed non-blank lines with LF.
  Reply answer = server.post("/settings/letters",
                             letters_form(" 12 River Road\r\n\r\n  Springfield, IL 62701 \r\n",
                                          "Call 555-0100.", " Jane Doe, Treasurer ", "12-3456789"));
  ASSERT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("Location"), "/settings");
  // Lines trimmed, the blank one dropped; the settings row untouched.
  EXPECT_EQ(stored_letters(server),
            "12 River Road\nSpringfield, IL 62701|Call 555-0100.|Jane Doe, Treasurer|12-3456789");
  // Posting letters must leave the settings row as it was.
  EXPECT_EQ(stored(server), settings_before);

  Reply page = server.follow(answer);
  EXPECT_EQ(testing::shown_flashes(page.body),
            std::vector<std::string>{"success: Letter settings saved."});
  EXPECT_EQ(textarea_text(page.body, "postal_address"), "12 River Road\nSpringfield, IL 62701");
  EXPECT_EQ(input_value(page.body, "contact_line"), "Call 555-0100.");
  EXPECT_EQ(input_value(page.body, "signatory"), "Jane Doe, Treasurer");
  EXPECT_EQ(input_value(page.body, "tax_id"), "12-3456789");

  // The optional fields may be emptied again; saving twice keeps one row.
  server.post("/settings/letters", letters_form("1 Main St", "", "Jo", ""));
  // Empty optional fields are stored as NULL; one row remains because a second row would appear
  // after a '#'.
  EXPECT_EQ(stored_letters(server), "1 Main St|NULL|Jo|NULL");
  // Who changed what is on the activity log.
  EXPECT_EQ(server.query_text("SELECT detail FROM activity ORDER BY id DESC LIMIT 1"),
            "letters' postal address 12 River Road, Springfield, IL 62701 \u2192 1 Main St; "
            "letters' contact line Call 555-0100. \u2192 (none); letters' signatory Jane Doe, "
            "Treasurer \u2192 Jo; tax registration number 12-3456789 \u2192 (none)");
}

TEST(LetterSettings, TheSettingsFormStaysAsItWasAndComesFirst) {
  TestServer server;
  const Reply page = server.get("/settings");
  EXPECT_EQ(form_fields(page.body, "/settings"),
            (std::vector<std::string>{"organization_name", "tax_rate_percent", "currency_symbol"}));
  EXPECT_EQ(form_fields(page.body, "/settings/letters"),
            (std::vector<std::string>{"postal_address", "contact_line", "signatory", "tax_id"}));
  // The settings form's action must come before the letters section's id on the page.
  EXPECT_LT(page.body.find("action=\"/settings\""), page.body.find("id=\"letter-settings\""));
  // Saving the settings leaves the letters' row alone, and the other way round.
  server.post("/settings/letters", letters_form("1 Main St", "", "Jo", ""));
  server.post("/settings", form("Hall", "5", "$"));
  EXPECT_EQ(stored_letters(server), "1 Main St|NULL|Jo|NULL");
  // The rate 5 is stored as an integer, and the letters row saved earlier is untouched.
  EXPECT_EQ(stored(server), "Hall|5|integer|$");
}

TEST(LetterSettings, RefusesBadValuesAndStoresNothing) {
  const std::string address_required =
      "danger: Postal address is required: the letters print it below the name of the "
      "organization.";
  const std::string bad_address =
      "danger: Postal address must be at most 6 lines of at most 100 characters each.";
  const std::string bad_contact =
      "danger: Contact line must be one line of at most 200 characters.";
  const std::string signatory_required =
      "danger: Signatory is required: the letters print the name under the signature line.";
  const std::string bad_signatory = "danger: Signatory must be one line of at most 100 characters.";
  const std::string bad_tax_id =
      "danger: Tax registration number must be one line of at most 40 characters.";
  struct Case {
    Fields fields;
    std::string message;
  };
  // Cases probe each limit just past its edge: seven address lines, a 101-character line, a
  // control byte, 201 and 41 characters, and a line break (CR, LF or U+2028) in a one-line field.
  const Case cases[] = {
      {letters_form("", "", "Jo", ""), address_required},
      {letters_form(" \r\n\t\r\n", "", "Jo", ""), address_required},
      {{{"signatory", "Jo"}}, address_required},
      {letters_form("1\n2\n3\n4\n5\n6\n7", "", "Jo", ""), bad_address},
      {letters_form(std::string(101, 'a'), "", "Jo", ""), bad_address},
      {letters_form("1 Main St\x01", "", "Jo", ""), bad_address},
      {letters_form("1 Main St", std::string(201, 'c'), "Jo", ""), bad_contact},
      {letters_form("1 Main St", "Call\nus", "Jo", ""), bad_contact},
      {letters_form("1 Main St", "", "", ""), signatory_required},
      {letters_form("1 Main St", "", "   ", ""), signatory_required},
      {letters_form("1 Main St", "", std::string(101, 's'), ""), bad_signatory},
      {letters_form("1 Main St", "", "Jo\r\nDoe", ""), bad_signatory},
      {letters_form("1 Main St", "", "Jo", std::string(41, '9')), bad_tax_id},
      {letters_form("1 Main St", "", "Jo", "12\u2028345"), bad_tax_id},
      // The first problem is the one reported.
      {letters_form("", std::string(201, 'c'), "", ""), address_required},
  };
  TestServer server;
  // A valid row is saved first, so before holds real values and any refused post that overwrote
  // them would show.
  server.post_and_follow("/settings/letters",
                         letters_form("Old Road 1", "Old line", "Old Name", "OLD-1"));
  const std::string before = stored_letters(server);
  // The activity count is taken after the valid save; refusals must add no entry, which is checked
  // after the loop.
  const long long activity = server.query_int("SELECT count(*) FROM activity");
  for (const Case& c : cases) {
    Reply answer = server.post("/settings/letters", c.fields);
    ASSERT_EQ(answer.status, 302);
    EXPECT_EQ(answer.header("Location"), "/settings");
    EXPECT_EQ(testing::shown_flashes(server.follow(answer).body),
              std::vector<std::string>{c.message})
        << testing::form_encode(c.fields);
    EXPECT_EQ(stored_letters(server), before) << testing::form_encode(c.fields);
  }
  // Activity count unchanged: no refused post logged anything.
  EXPECT_EQ(server.query_int("SELECT count(*) FROM activity"), activity);
  // Limits count characters, not bytes: 100 Greek letters make an allowed line.
  std::string greek;
  // Each U+03B1 is two bytes in UTF-8, so the line has 100 characters but 200 bytes and passes
  // only if the limit counts characters.
  for (int i = 0; i < 100; ++i) greek += "\u03b1";
  EXPECT_EQ(
      testing::shown_flashes(
          server.post_and_follow("/settings/letters", letters_form(greek, "", "Jo", "")).body),
      std::vector<std::string>{"success: Letter settings saved."});
}

TEST(LetterSettings, SavedTextIsEscapedOnThePage) {
  TestServer server;
  // The newline followed by </textarea> in the address would end the textarea if left raw; the
  // test requires that sequence never to appear unescaped.
  server.post("/settings/letters",
              letters_form("<script>x</script>\n</textarea><b>", "\"Q\" & co", "<i>Jo</i>", ""));
  const std::string page = server.get("/settings").body;
  EXPECT_EQ(page.find("<script>x"), std::string::npos);
  EXPECT_EQ(page.find("</textarea><b>"), std::string::npos);
  EXPECT_EQ(input_value(page, "contact_line"), "&quot;Q&quot; &amp; co");
  EXPECT_EQ(input_value(page, "signatory"), "&lt;i&gt;Jo&lt;/i&gt;");
}

}  // namespace
}  // namespace gavel
