// Thank-you letters: one letter to every guest who won a lot, gave a gift in
// the paddle raise or bought something at a set price, on the organisation's
// letter, as one PDF document to print and post.
//
// Each letter starts on a new page of US Letter: the organisation's name and
// postal address, the date it is written, the guest's name, what they gave
// and bought that night (their gifts; the lots they won with each lot's fair
// market value and what they paid above it; their other purchases), the
// statement a donor needs for their taxes (the invoice's own words, see
// acknowledgement.h), the tax registration number when one is set, the
// contact line, and a signature line over the signatory's name. A letter too
// long for one page runs on, each of its pages numbered. Set like the
// invoice: in the standard Helvetica fonts when Windows-1252 holds every
// character of the letter, otherwise in the embedded fonts (DejaVu Sans, and
// the CJK fonts for what it lacks), so any script prints.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/support/number_selection.h"

namespace gavel {

class UnitOfWork;

// The letters of every guest with something to thank them for whose paddle
// `paddles` holds (every such guest by default), by paddle number, dated
// `written` (the local day), read through `uow`: the finished PDF's bytes.
// With no such guest, the document is one page saying there is no letter to
// write. `unprintable`, when given, receives the characters no font has
// (drawn as U+FFFD), each once, in the order first met. Throws DbError when
// the books cannot be read and PdfError when the document cannot be drawn.
std::string letters_pdf(UnitOfWork& uow, std::chrono::system_clock::time_point written,
                        const NumberSelection& paddles = {},
                        std::vector<char32_t>* unprintable = nullptr);

}  // namespace gavel
