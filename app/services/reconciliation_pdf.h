// Reconciliation PDF: the treasurer's reconciliation (app/billing/reconciliation.h)
// as a document to print and keep with the cash boxes, the check bundle and
// the card slips.
//
// US Letter portrait, set like the invoice: in the standard Helvetica fonts
// when Windows-1252 holds every character, otherwise in the embedded fonts
// (DejaVu Sans, and the CJK fonts for what it lacks), so any script prints.
// It shows, in order: each desk's payments by method and every desk
// together; each cash box's expected contents; the voided payments; the
// checks, with a box to tick each against the bundle; the card payments by
// their last four digits; any other payments; the night's figures (raised,
// charged, collected, still owed, owed back); and the guests who still owe
// and who are owed back. Pages of a longer document carry
// "Reconciliation — page k of n".
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/models/records.h"

namespace gavel {

class UnitOfWork;

// The finished reconciliation of the books in `uow`, as PDF bytes, dated
// `at` in local time. `unprintable`, when given, receives the characters no
// font has (drawn as U+FFFD), each once. Throws PdfError when the document
// cannot be drawn, DbError when the books cannot be read; nothing is written
// to disk.
std::string reconciliation_pdf(
    UnitOfWork& uow, const Settings& settings,
    std::chrono::system_clock::time_point at = std::chrono::system_clock::now(),
    std::vector<char32_t>* unprintable = nullptr);

}  // namespace gavel
