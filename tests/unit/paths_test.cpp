// Names from URLs must stay inside their folder.
#include <gtest/gtest.h>

#include "app/support/paths.h"

namespace gavel {
namespace {

TEST(PathInside, KeepsNamesInsideTheFolderByWholeComponents) {
  const std::filesystem::path folder = "/data/exports/invoices";
  struct Case {
    std::string name;
    const char* expect;  // "" when refused
  };
  // Names resolve by whole components: empty parts and "." vanish and ".." steps up.
  // "../invoices/x.pdf" comes back inside the folder, but "../invoices_old" and "../invoicesX" are
  // refused even though they begin with the folder's name. Absolute names and names holding a NUL
  // byte are refused too.
  const Case cases[] = {
      {"invoice_paddle_101_20261216_1500.pdf",
       "/data/exports/invoices/invoice_paddle_101_20261216_1500.pdf"},
      {"a/b.pdf", "/data/exports/invoices/a/b.pdf"},
      {"a//b.pdf", "/data/exports/invoices/a/b.pdf"},
      {"./x.pdf", "/data/exports/invoices/x.pdf"},
      {"a/../x.pdf", "/data/exports/invoices/x.pdf"},
      {".", "/data/exports/invoices"},
      {"..", ""},
      {"../invoices/x.pdf", "/data/exports/invoices/x.pdf"},
      {"../invoices_old/x.pdf", ""},
      {"../invoicesX", ""},
      {"../../auction.db", ""},
      {"a/../../x.pdf", ""},
      {"/etc/passwd", ""},
      {std::string("x\0.pdf", 6), ""},
  };
  for (const Case& c : cases) {
    auto result = path_inside(folder, c.name);
    // An empty expectation means the name must be refused.
    if (*c.expect == '\0') {
      EXPECT_FALSE(result) << c.name;
    } else {
      // ASSERT ends this case before an empty result is dereferenced.
      ASSERT_TRUE(result) << c.name;
      // generic_string uses forward slashes, so the comparison holds on Windows too.
      EXPECT_EQ(result->generic_string(), c.expect) << c.name;
    }
  }
}

}  // namespace
}  // namespace gavel
