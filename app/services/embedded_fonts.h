// Embedded fonts: DejaVu Sans and DejaVu Sans Bold, with Droid Sans Fallback
// (Chinese and Japanese) and NanumSquare (Korean) for what DejaVu lacks,
// compiled into the program so that invoices in any script come out the same
// on every machine, written out as files because libharu reads a TrueType
// font from a file only.
#pragma once

#include "app/services/pdf_layout.h"

namespace gavel {

// The files of the compiled-in family, with the names its errors use, and its
// fallback fonts, Droid Sans Fallback then NanumSquare (tried first for
// Hangul). The files are written once per process into a private folder under
// the system's temporary folder, and again if that folder or file has gone (a
// cleaner may empty the temporary folder while the program runs through a
// long evening); a fallback's file only when a document first draws in it.
// The folder is removed when the program ends normally. Safe to call from
// several threads. Throws ServiceError when the files cannot be written.
pdf::TrueTypeFamily embedded_font_files();

}  // namespace gavel
