// TrueType tables: what the invoice writer reads from a font file itself,
// without handing the font to libharu: which characters it has (the Unicode
// character map), and which glyphs a composite glyph is built from.
//
// A composite glyph (an accented letter, or a CJK ideograph assembled from
// shared strokes) draws other glyphs. libharu embeds a subset of a font and
// keeps only the glyphs it marked as used, but it marks the parts of a
// composite glyph one level deep and reads part numbers above 32767 as
// negative, dropping them: DroidSansFallbackFull (49,382 glyphs) lost parts of
// most ideographs (秀 printed as its upper half, 英 as nothing), and DejaVu's
// "ễ" its marks. add_all_parts() marks every glyph that a set of glyphs
// draws, so the writer can mark them before saving.
//
// The reader holds a view of the bytes, which must outlive it. A malformed
// table reads as "no glyph" and "no parts", never out of bounds.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace gavel::true_type {

// A glyph's outline box, in font units (y up from the baseline).
struct GlyphBox {
  int x_min = 0;
  int y_min = 0;
  int x_max = 0;
  int y_max = 0;
};

class FontTables {
 public:
  // Reads the table directory of `bytes`, a TrueType font file.
  explicit FontTables(std::string_view bytes);

  // The glyph that the Windows Unicode character map (platform 3, encoding
  // 1, format 4: the one libharu draws with) gives `c`, or 0 when it has none.
  std::uint16_t glyph_of(char32_t c) const;

  std::uint16_t glyph_count() const { return glyph_count_; }
  int units_per_em() const { return units_per_em_; }

  // The advance width of `glyph`, in font units.
  int advance(std::uint16_t glyph) const;

  // The outline box of `glyph`; all zero for a glyph without an outline.
  GlyphBox box(std::uint16_t glyph) const;

  // Sets used[g] for every glyph that a glyph already set in `used` draws as
  // a part, following composite glyphs inside composite glyphs. `used` has
  // one entry per glyph of the font (glyph_count()).
  void add_all_parts(std::uint8_t* used, std::size_t count) const;

 private:
  struct Table {
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  Table find(std::string_view tag) const;
  std::string_view glyph_data(std::uint16_t glyph) const;
  std::uint16_t u16(std::size_t at) const;
  std::uint32_t u32(std::size_t at) const;

  std::string_view bytes_;
  Table cmap4_;  // the format 4 subtable, or empty
  Table loca_;
  Table glyf_;
  Table hmtx_;
  bool long_offsets_ = false;
  std::uint16_t glyph_count_ = 0;
  std::uint16_t metric_count_ = 0;
  int units_per_em_ = 1000;
};

}  // namespace gavel::true_type
