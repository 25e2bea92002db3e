// Tests of the TrueType table reader on Debian's fonts: the parts of
// composite glyphs that libharu's subsetting leaves out, and fonts cut short.

#include "app/services/true_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gavel::true_type {
namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << path;
  return bytes;
}

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// The glyphs `glyph` draws, itself included, as add_all_parts() marks them.
std::vector<std::uint16_t> drawn_by(const FontTables& font, std::uint16_t glyph) {
  std::vector<std::uint8_t> used(font.glyph_count());
  used[glyph] = 1;
  font.add_all_parts(used.data(), used.size());
  std::vector<std::uint16_t> glyphs;
  for (std::size_t g = 0; g < used.size(); ++g) {
    if (used[g] != 0) glyphs.push_back(static_cast<std::uint16_t>(g));
  }
  return glyphs;
}

bool holds(const std::vector<std::uint16_t>& glyphs, std::uint16_t glyph) {
  return std::find(glyphs.begin(), glyphs.end(), glyph) != glyphs.end();
}

TEST(TrueTypeTest, EveryPartOfACompositeGlyphIsMarked) {
  const std::string droid_bytes = read(kDroid);
  const FontTables droid(droid_bytes);
  ASSERT_EQ(droid.glyph_count(), 49382);
  // 秀 and 英 are built of parts numbered above 32767, which libharu read as
  // negative and dropped.
  for (const char32_t c : {U'秀', U'英'}) {
    const std::vector<std::uint16_t> glyphs = drawn_by(droid, droid.glyph_of(c));
    EXPECT_GE(glyphs.size(), 2u);
    EXPECT_GT(glyphs.back(), 32767);
  }

  const std::string dejavu_bytes = read(kDejaVu);
  const FontTables dejavu(dejavu_bytes);
  // "ễ" is drawn from parts that are composite themselves, which libharu
  // did not follow: the parts of its parts are marked too.
  const std::uint16_t e_circumflex_tilde = dejavu.glyph_of(U'\u1EC5');
  const std::vector<std::uint16_t> all = drawn_by(dejavu, e_circumflex_tilde);
  EXPECT_TRUE(holds(all, dejavu.glyph_of(U'e')));
  bool nested = false;
  for (const std::uint16_t part : all) {
    if (part == e_circumflex_tilde) continue;
    for (const std::uint16_t inner : drawn_by(dejavu, part)) {
      nested = nested || inner != part;
      EXPECT_TRUE(holds(all, inner)) << inner << ", a part of " << part;
    }
  }
  EXPECT_TRUE(nested);
  // A letter without parts draws itself alone.
  EXPECT_EQ(drawn_by(dejavu, dejavu.glyph_of(U'e')),
            std::vector<std::uint16_t>{dejavu.glyph_of(U'e')});
}

TEST(TrueTypeTest, AFontCutShortIsReadWithinItsBytes) {
  // Every table that would run past the end reads as missing; the sanitizer
  // build checks that nothing is read beyond the bytes given.
  const std::string bytes = read(kDejaVu);
  const FontTables whole(bytes);
  ASSERT_NE(whole.glyph_of(U'A'), 0);
  for (const std::size_t length : {std::size_t{0}, std::size_t{11}, std::size_t{12 + 16 * 5},
                                   bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(length);
    // A copy of that length alone, so that a read past it is a read past the allocation.
    const std::string cut = bytes.substr(0, length);
    const FontTables font(cut);
    std::vector<std::uint8_t> used(whole.glyph_count(), 1);
    font.add_all_parts(used.data(), used.size());
    for (const char32_t c : {U'A', U'\u1EC5', U'\uFFFF'}) {
      const std::uint16_t glyph = font.glyph_of(c);
      (void)font.box(glyph);
      (void)font.advance(glyph);
    }
    if (length < 12) EXPECT_EQ(font.glyph_of(U'A'), 0);
  }
  EXPECT_EQ(whole.glyph_of(U'\u0915'), 0);  // Devanagari: not in DejaVu Sans
  EXPECT_EQ(whole.glyph_of(U'\U0001F600'), 0);
}

}  // namespace
}  // namespace gavel::true_type
