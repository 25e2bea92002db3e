// UTF-16: UTF-8 text read into ICU's UTF-16 as the PDF fonts draw it, the one
// clean-up both font sets share (the standard fonts' Windows-1252 encoder and
// the embedded fonts' Unicode encoder).
#pragma once

#include <string_view>
#include <vector>

namespace gavel {

// `utf8` as UTF-16 in `out` (resized to its length): each ill-formed sequence
// becomes one `substitute`, a tab a space, and every other control character
// (C0, DEL and C1) "?", so that nothing vanishes without a trace. A character
// beyond the Basic Multilingual Plane is kept as its surrogate pair. Throws
// SafeError only when ICU fails.
void utf16_for_drawing(std::string_view utf8, char16_t substitute, std::vector<char16_t>& out);

}  // namespace gavel
