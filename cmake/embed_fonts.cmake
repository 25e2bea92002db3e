# Writes OUT: the font files in FONTS ("Name=path|...") compiled into the
# program as kFontName (a std::string_view), so the invoice writer needs no
# fonts on the machine it runs on. The bytes are included by the assembler
# (.incbin) rather than spelled out as C++ literals: the CJK fonts are several
# megabytes each, which as literals would take minutes and gigabytes to
# compile. Each font's SHA-256 is written beside it, so that a changed font
# file changes this source (and what a compiler cache keys on).
set(body "// Generated at build time from Debian's fonts; do not edit.
#include <string_view>

#if defined(__APPLE__)
#define GAVEL_FONT_SECTION \".const\"
#elif defined(_WIN32)
#define GAVEL_FONT_SECTION \".section .rdata,\\\"dr\\\"\"
#else
#define GAVEL_FONT_SECTION \".section .rodata\"
#endif
#define GAVEL_FONT_STRING2(x) #x
#define GAVEL_FONT_STRING(x) GAVEL_FONT_STRING2(x)
#define GAVEL_FONT_SYMBOL(name) GAVEL_FONT_STRING(__USER_LABEL_PREFIX__) #name

")
string(REPLACE "|" ";" FONTS "${FONTS}")
foreach(pair IN LISTS FONTS)
  string(REGEX MATCH "^[^=]*" name "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" file "${pair}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "The font ${file} is missing: install the package that holds it (scripts/deps).")
  endif()
  file(SHA256 "${file}" sha)
  file(SIZE "${file}" size)
  string(REPLACE "\\" "\\\\" asm_path "${file}")
  string(REPLACE "\"" "\\\"" asm_path "${asm_path}")
  string(REPLACE "\\" "\\\\" asm_path "${asm_path}")
  string(REPLACE "\"" "\\\"" asm_path "${asm_path}")
  string(APPEND body "// ${file}: ${size} bytes
__asm__(GAVEL_FONT_SECTION \"\\n\"
        \".balign 16\\n\"
        GAVEL_FONT_SYMBOL(gavel_font_${name}) \":\\n\"
        \".incbin \\\"${asm_path}\\\"  /* sha256 ${sha} */\\n\"
        GAVEL_FONT_SYMBOL(gavel_font_${name}_end) \":\\n\"
        \".text\\n\");
extern \"C\" const char gavel_font_${name}[];
extern \"C\" const char gavel_font_${name}_end[];
")
endforeach()
string(APPEND body "
namespace gavel {
")
foreach(pair IN LISTS FONTS)
  string(REGEX MATCH "^[^=]*" name "${pair}")
  string(APPEND body "extern const std::string_view kFont${name};
const std::string_view kFont${name}(gavel_font_${name},
                                    static_cast<std::size_t>(gavel_font_${name}_end - gavel_font_${name}));
")
endforeach()
string(APPEND body "}  // namespace gavel\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
