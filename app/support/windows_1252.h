// Windows-1252: UTF-8 text turned into the single-byte code page that the
// standard PDF fonts (Helvetica and its family) draw, and the test of whether
// a text fits that code page at all.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct UConverter;

namespace gavel {

// Converts UTF-8 text to Windows-1252 bytes. Invalid UTF-8, characters outside
// Windows-1252 and control characters (C0, DEL and C1) all come out as "?",
// one per character, so nothing vanishes without a trace; a tab becomes a
// space. The result never holds a NUL byte or a line break: callers split
// lines before encoding.
//
// One encoder holds one ICU converter and a buffer; it is not thread-safe, so
// keep one per thread (or per document).
class Windows1252Encoder {
 public:
  // Throws SafeError when ICU cannot open its windows-1252 converter.
  Windows1252Encoder();
  ~Windows1252Encoder();
  Windows1252Encoder(const Windows1252Encoder&) = delete;
  Windows1252Encoder& operator=(const Windows1252Encoder&) = delete;

  // The bytes of `utf8` in Windows-1252. Throws SafeError only when ICU fails.
  std::string encode(std::string_view utf8);

 private:
  struct ConverterCloser {
    void operator()(UConverter* converter) const noexcept;
  };
  std::unique_ptr<UConverter, ConverterCloser> converter_;
  std::vector<char16_t> utf16_;
};

// Whether every character of `utf8` has its own byte in Windows-1252, so that
// the standard fonts draw it as itself. Control characters and invalid bytes
// do not count against it: they come out as "?" in any font.
bool fits_windows_1252(std::string_view utf8);

}  // namespace gavel
