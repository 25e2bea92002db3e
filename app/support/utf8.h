// UTF-8: walking text one code point at a time, through ICU's UTF-8 macros,
// so that no caller decodes bytes by hand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gavel {

// The code point that starts at byte `at` of `text`, advancing `at` past it;
// a negative value for an ill-formed sequence (then `at` moves past the bytes
// that could not start a character). REQUIRES: at < text.size().
int next_code_point(std::string_view text, std::size_t& at);

// Calls `visit(code_point, start, end)` for each character of `text`, in
// order; `code_point` is negative for an ill-formed sequence at [start, end).
template <typename Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const int code_point = next_code_point(text, at);
    visit(code_point, start, at);
  }
}

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The first `count` characters of `text` (all of it when it has fewer); never
// splits a character.
std::string_view first_characters(std::string_view text, std::size_t count);

// Typed text for a message, in curly quotes: cut after at most 24 bytes (with
// "…"), never inside a character, so that a pasted page cannot flood the
// message.
std::string quoted_excerpt(std::string_view typed);

}  // namespace gavel
