// Finding what was typed inside a name the way a person at the door reads it:
// accents, case, punctuation and spaces make no difference, so "cote" finds
// "Côté", "obrien" finds "O'Brien" and an unaccented "Γιωργος" finds "Γιώργος".
//
// This is the one unit that uses ICU's collation and string search, and it
// uses them in one way only: the root collator (ucol_open with the empty
// locale, no language's tailoring) at primary strength, with variable
// characters shifted so that punctuation and spaces are ignorable, driving
// ICU's string search (usearch_openFromCollator, usearch_setText,
// usearch_first). The string search opens the root locale's character break
// iterator to keep matches on whole characters. The ICU data these read:
// coll/ucadata.icu, brkitr/root.res and brkitr/char.brk.
#pragma once

#include <memory>
#include <string_view>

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

}  // namespace gavel
