// Finding what was typed inside a name the way a person at the door reads it:
// accents, case, punctuation and spaces make no difference, so "cote" finds
// "Côté", "obrien" finds "O'Brien" and an unaccented "Γιωργος" finds "Γιώργος".
//
// And putting names in the order people look them up in (name_sort_keys).
//
// This is the one unit that uses ICU's collation and string search, and it
// uses the root collator only (ucol_open with the empty locale, no language's
// tailoring): at primary strength, with variable characters shifted so that
// punctuation and spaces are ignorable, driving ICU's string search
// (usearch_openFromCollator, usearch_setText, usearch_first); and at its
// default strength for sort keys (ucol_getSortKey). The string search opens
// the root locale's character break iterator to keep matches on whole
// characters. The ICU data these read: coll/ucadata.icu, brkitr/root.res and
// brkitr/char.brk.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gavel {

class NameSearch {
 public:
  // Prepares a search for `text` (UTF-8; an ill-formed sequence counts as
  // U+FFFD). Throws SafeError when ICU cannot open the collator or the search
  // (its data missing from the build).
  explicit NameSearch(std::string_view text);
  ~NameSearch();
  NameSearch(const NameSearch&) = delete;
  NameSearch& operator=(const NameSearch&) = delete;

  // Whether the text has anything to look for: false when it is empty or
  // holds only spaces and punctuation, which would be found everywhere.
  bool has_pattern() const { return icu_ != nullptr; }

  // Whether `name` (UTF-8) contains the text as read above; always false
  // without a pattern. A search is used by one thread at a time.
  bool found_in(std::string_view name);

 private:
  struct Icu;
  std::unique_ptr<Icu> icu_;
};

// The sort key of each name (UTF-8; an ill-formed sequence counts as U+FFFD),
// in the order given: comparing two keys as strings (std::string's <, byte by
// byte) orders their names as a printed guest list is ordered. Letters sort
// by their base letter first, then accents, then case ("Émile" between "Edith"
// and "Frank"); scripts in Unicode's order (Latin, Greek, Cyrillic, ...,
// Chinese last); a space sorts before any letter, so names go word by word
// ("Ann Smith" before "Anna Black"). Equal keys: names that differ in nothing
// a reader sees. Throws SafeError when ICU cannot open the collator.
std::vector<std::string> name_sort_keys(const std::vector<std::string_view>& names);

}  // namespace gavel
