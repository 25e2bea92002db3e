/*
 * Reads a TrueType font from a borrowed byte view. The constructor finds tables through the
 * directory, takes a few header fields and picks the Windows Unicode format 4 character map.
 * glyph_of, advance, box and add_all_parts then read only inside those located tables. Every read
 * goes through u16 or u32, which give 0 past the end of the bytes, so a truncated or malformed
 * table yields zeros and empty results.
 */
#include "app/services/true_type.h"

#include <algorithm>
#include <vector>

namespace gavel::true_type {

namespace {

// Flags of a part of a composite glyph (the OpenType 'glyf' table).
constexpr std::uint16_t kArgsAreWords = 0x0001;
// Per part, only the first of these three flags tested is honoured; it adds 2, 4 or 8 bytes of
// scale values after the arguments.
constexpr std::uint16_t kHasScale = 0x0008;
constexpr std::uint16_t kMoreComponents = 0x0020;
constexpr std::uint16_t kHasXYScale = 0x0040;
constexpr std::uint16_t kHasTwoByTwo = 0x0080;

// Box coordinates and numberOfContours are signed 16-bit fields; a negative contour count marks a
// composite glyph.
std::int16_t as_signed(std::uint16_t value) { return static_cast<std::int16_t>(value); }

}  // namespace

FontTables::FontTables(std::string_view bytes) : bytes_(bytes) {
  const Table head = find("head");
  // A 54-byte head holds unitsPerEm at 18 and indexToLocFormat at 50; a zero unitsPerEm falls back
  // to 1000.
  if (head.length >= 54) {
    units_per_em_ = u16(head.offset + 18);
    if (units_per_em_ == 0) units_per_em_ = 1000;
    // A nonzero indexToLocFormat means 32-bit loca entries; otherwise entries are 16-bit halves of
    // the offset.
    long_offsets_ = u16(head.offset + 50) != 0;
  }
  const Table maxp = find("maxp");
  if (maxp.length >= 6) glyph_count_ = u16(maxp.offset + 4);
  const Table hhea = find("hhea");
  // numberOfHMetrics, which advance() uses to clamp glyph numbers.
  if (hhea.length >= 36) metric_count_ = u16(hhea.offset + 34);
  loca_ = find("loca");
  glyf_ = find("glyf");
  hmtx_ = find("hmtx");

  const Table cmap = find("cmap");
  if (cmap.length < 4) return;
  const std::uint16_t subtables = u16(cmap.offset + 2);
  // Encoding records of 8 bytes follow a 4-byte header: platform, encoding, then an offset from
  // the start of cmap. The loop stops at the first 3/1 record whose subtable is format 4, even
  // when that subtable's length overruns the bytes.
  for (std::uint16_t i = 0; i < subtables; ++i) {
    const std::size_t record = cmap.offset + 4 + 8 * static_cast<std::size_t>(i);
    if (record + 8 > cmap.offset + cmap.length) break;
    if (u16(record) != 3 || u16(record + 2) != 1) continue;
    const std::size_t at = cmap.offset + u32(record + 4);
    if (u16(at) != 4) continue;
    const std::size_t length = u16(at + 2);
    if (at + length <= bytes_.size()) cmap4_ = Table{at, length};
    break;
  }
}

FontTables::Table FontTables::find(std::string_view tag) const {
  // The directory is a 12-byte header with the table count at 4, then 16-byte records: tag,
  // checksum, offset, length. A missing or overrunning table returns length 0, which fails every
  // later length check.
  if (bytes_.size() < 12) return {};
  const std::uint16_t count = u16(4);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t record = 12 + 16 * static_cast<std::size_t>(i);
    if (record + 16 > bytes_.size()) break;
    if (bytes_.substr(record, 4) != tag) continue;
    const std::size_t offset = u32(record + 8);
    const std::size_t length = u32(record + 12);
    if (offset > bytes_.size() || length > bytes_.size() - offset) return {};
    return Table{offset, length};
  }
  return {};
}

std::uint16_t FontTables::u16(std::size_t at) const {
  if (at + 2 > bytes_.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes_[at]) << 8 |
                                    static_cast<unsigned char>(bytes_[at + 1]));
}

std::uint32_t FontTables::u32(std::size_t at) const {
  return static_cast<std::uint32_t>(u16(at)) << 16 | u16(at + 2);
}

std::uint16_t FontTables::glyph_of(char32_t c) const {
  if (cmap4_.length < 14 || c > 0xFFFF) return 0;
  const std::size_t at = cmap4_.offset;
  // Layout after the 14-byte header: end codes, 2 pad bytes, start codes, deltas, range offsets.
  // With 3 segments: ends at 14, starts at 22, deltas at 28, range offsets at 34.
  const std::size_t segments = u16(at + 6) / 2;
  const std::size_t ends = at + 14;
  const std::size_t starts = ends + 2 * segments + 2;
  const std::size_t deltas = starts + 2 * segments;
  const std::size_t range_offsets = deltas + 2 * segments;
  if (range_offsets + 2 * segments > at + cmap4_.length) return 0;
  // The segments are sorted by their last character: the first that ends at
  // or after `c` is the only one that may hold it.
  std::size_t low = 0, high = segments;
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (u16(ends + 2 * middle) < c) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == segments) return 0;
  const std::uint16_t start = u16(starts + 2 * low);
  if (c < start) return 0;
  const std::uint16_t delta = u16(deltas + 2 * low);
  const std::size_t range_offset_at = range_offsets + 2 * low;
  const std::uint16_t range_offset = u16(range_offset_at);
  // The delta wraps modulo 65536: c 0x41 with delta 0xFFE3 gives glyph 36.
  if (range_offset == 0) return static_cast<std::uint16_t>(c + delta);
  // A range offset counts bytes from its own position into the glyph array that follows.
  const std::size_t glyph_at = range_offset_at + range_offset + 2 * (c - start);
  if (glyph_at + 2 > at + cmap4_.length) return 0;
  const std::uint16_t glyph = u16(glyph_at);
  return glyph == 0 ? 0 : static_cast<std::uint16_t>(glyph + delta);
}

int FontTables::advance(std::uint16_t glyph) const {
  if (metric_count_ == 0) return 0;
  // Glyphs past numberOfHMetrics share the last record's advance; each record is 4 bytes, advance
  // first.
  const std::size_t index = glyph < metric_count_ ? glyph : metric_count_ - 1u;
  if (4 * index + 2 > hmtx_.length) return 0;
  return u16(hmtx_.offset + 4 * index);
}

std::string_view FontTables::glyph_data(std::uint16_t glyph) const {
  if (glyph >= glyph_count_) return {};
  std::size_t start = 0, end = 0;
  if (long_offsets_) {
    // Glyph g needs loca entries g and g+1 for its start and end.
    if (4 * (glyph + 2u) > loca_.length) return {};
    start = u32(loca_.offset + 4 * glyph);
    end = u32(loca_.offset + 4 * (glyph + 1u));
  } else {
    if (2 * (glyph + 2u) > loca_.length) return {};
    start = 2u * u16(loca_.offset + 2 * glyph);
    end = 2u * u16(loca_.offset + 2 * (glyph + 1u));
  }
  // Equal offsets mean a glyph without an outline, so box() returns zeros.
  if (end <= start || end > glyf_.length) return {};
  return bytes_.substr(glyf_.offset + start, end - start);
}

GlyphBox FontTables::box(std::uint16_t glyph) const {
  const std::string_view data = glyph_data(glyph);
  if (data.size() < 10) return {};
  // The offset is taken back relative to bytes_ so that u16 keeps its bounds check.
  const std::size_t at = static_cast<std::size_t>(data.data() - bytes_.data());
  return GlyphBox{as_signed(u16(at + 2)), as_signed(u16(at + 4)), as_signed(u16(at + 6)),
                  as_signed(u16(at + 8))};
}

void FontTables::add_all_parts(std::uint8_t* used, std::size_t count) const {
  const std::size_t glyphs = std::min<std::size_t>(count, glyph_count_);
  // Glyphs still to read for parts: every used glyph, then each part newly marked.
  std::vector<std::uint16_t> pending;
  for (std::size_t g = 0; g < glyphs; ++g) {
    if (used[g] != 0) pending.push_back(static_cast<std::uint16_t>(g));
  }
  // Each glyph is pushed only when it is newly marked, so it is read at most once and a cycle of
  // composites still ends.
  while (!pending.empty()) {
    const std::string_view data = glyph_data(pending.back());
    pending.pop_back();
    if (data.size() < 10) continue;
    const std::size_t begin = static_cast<std::size_t>(data.data() - bytes_.data());
    const std::size_t end = begin + data.size();
    if (as_signed(u16(begin)) >= 0) continue;  // a simple glyph: no parts
    std::size_t at = begin + 10;
    // Seeded so that the first part is always read.
    std::uint16_t flags = kMoreComponents;
    while ((flags & kMoreComponents) != 0 && at + 4 <= end) {
      flags = u16(at);
      const std::uint16_t part = u16(at + 2);
      // Each part is flags, glyph index, then two arguments of 2 bytes each with
      // ARG_1_AND_2_ARE_WORDS, else 1 byte each.
      at += 4 + ((flags & kArgsAreWords) != 0 ? 4 : 2);
      if ((flags & kHasScale) != 0) {
        at += 2;
      } else if ((flags & kHasXYScale) != 0) {
        at += 4;
      } else if ((flags & kHasTwoByTwo) != 0) {
        at += 8;
      }
      if (part < glyphs && used[part] == 0) {
        used[part] = 1;
        pending.push_back(part);
      }
    }
  }
}

}  // namespace gavel::true_type
