// Tests of the UTF-8 to Windows-1252 encoder and of the check for text the
// code page holds.

#include "app/support/windows_1252.h"

#include <gtest/gtest.h>

#include <string>

namespace gavel {
namespace {

// The bytes as C-style escapes, so that a failure shows them readably.
std::string escaped(const std::string& bytes) {
  std::string out;
  // Iterating as unsigned char keeps bytes from 0x80 up as 128 to 255, so only printable ASCII
  // passes through and a byte such as 0xEB shows as the four characters \xEB.
  for (unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

struct EncodeCase {
  const char* name;
  std::string utf8;
  std::string expected;
};

TEST(Windows1252Test, EncodesEveryCharacterToOneByteOrAQuestionMark) {
  // Malformed input is counted case by case: the truncated E2 82 gives one ?, each lone 80 its
  // own, and the encoded surrogate ED A0 80 three. A valid four-byte emoji gives one, and a
  // combining mark loses only itself, so e plus U+0301 keeps the e. The explicit length 7 keeps
  // the embedded NUL and the d after it.
  const EncodeCase cases[] = {
      {"empty", "", ""},
      {"ASCII", "Ann Lee, 555-0100", "Ann Lee, 555-0100"},
      {"Latin-1 letters", "Zoë Müller-Lefèvre", "Zo\xEB M\xFCller-Lef\xE8vre"},
      {"the code page's extras in 0x80-0x9F", "€ „x“ — Œ ™ …",
       "\x80 \x84x\x93 \x97 \x8C \x99 \x85"},
      {"no-break space and soft hyphen", "a\u00A0b\u00ADc",
       "a\xA0"
       "b\xAD"
       "c"},
      {"Greek, one ? per letter", "Ωμέγα", "?????"},
      {"Cyrillic and Vietnamese", "Дми Nguyễn", "??? Nguy?n"},
      {"decomposed accent: the mark alone is missing", "e\u0301", "e?"},
      {"a surrogate pair gives one ?", "A😀B", "A?B"},
      {"tab becomes a space", "a\tb", "a b"},
      {"C0 controls",
       std::string("a\x01"
                   "b\x1F"
                   "c\0d",
                   7),
       "a?b?c?d"},
      {"DEL and C1 controls",
       "a\x7F"
       "b\u0085c\u009Fd",
       "a?b?c?d"},
      {"invalid byte",
       "A\xFF"
       "B",
       "A?B"},
      {"truncated sequence at the end", "B\xC3", "B?"},
      {"truncated three-byte sequence", "x\xE2\x82y", "x?y"},
      {"lone continuation bytes", "x\x80\x80y", "x??y"},
      {"encoded surrogate", "x\xED\xA0\x80y", "x???y"},
  };
  // One encoder runs every case in turn, so state carried from one encode call to the next would
  // show as a failure.
  Windows1252Encoder encoder;
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(escaped(encoder.encode(c.utf8)), escaped(c.expected)) << c.name;
  }
}

TEST(Windows1252Test, FitsWhenEveryCharacterHasItsOwnByte) {
  struct Case {
    const char* name;
    std::string utf8;
    bool fits;
  };
  // Controls and invalid bytes still fit, as do U+0081 and U+008D, but U+FFFD and Ł do not. The
  // length 6 counts a, 0x01, tab, 0x7F and the two bytes C2 85.
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII", "Riverside Shelter", true},
      {"Latin-1", "Zoë Müller-Lefèvre ÿ", true},
      {"the code page's extras", "€ „Müller“ — Œuvre ‰ ž Ÿ", true},
      {"controls draw as ? in any font", std::string("a\x01\t\x7F\u0085", 6), true},
      {"invalid bytes draw as ? in any font", "A\xFF\xC3", true},
      {"C1 code points the code page leaves undefined", "\u0081\u008D", true},
      {"Greek", "Zoë Ω", false},
      {"Cyrillic", "Дмитрий", false},
      {"Vietnamese", "Nguyễn", false},
      {"Latin Extended-A outside the code page", "Łódź", false},
      {"supplementary plane", "😀", false},
      {"the replacement character", "\uFFFD", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fits_windows_1252(c.utf8), c.fits) << c.name;
  }
}

}  // namespace
}  // namespace gavel
