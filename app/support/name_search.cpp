#include "app/support/name_search.h"

#include <unicode/ucol.h>
#include <unicode/usearch.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <string>

#include "app/support/errors.h"

namespace gavel {

namespace {

struct CollatorCloser {
  void operator()(UCollator* collator) const noexcept { ucol_close(collator); }
};
struct SearchCloser {
  void operator()(UStringSearch* search) const noexcept { usearch_close(search); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;
using SearchPtr = std::unique_ptr<UStringSearch, SearchCloser>;

constexpr const char* kCannotLookUp =
    "Guests cannot be looked up: this copy of Gavel lacks the text data it needs";
constexpr const char* kCannotSort =
    "Names cannot be put in order: this copy of Gavel lacks the text data it needs";

[[noreturn]] void fail(const char* step, UErrorCode status, const char* shown = kCannotLookUp) {
  throw SafeError(shown, std::string(step) + ": " + u_errorName(status));
}

// The root collator set up once for every search: primary strength (base
// letters only, so accents and case make no difference) and variable
// characters shifted (spaces and punctuation ignorable). Searches clone it, so
// that no ICU object is shared between threads.
const UCollator& configured_root() {
  static const CollatorPtr root = [] {
    UErrorCode status = U_ZERO_ERROR;
    CollatorPtr collator(ucol_open("", &status));
    if (U_FAILURE(status)) fail("ucol_open", status);
    ucol_setStrength(collator.get(), UCOL_PRIMARY);
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &status);
    if (U_FAILURE(status)) fail("ucol_setAttribute", status);
    return collator;
  }();
  return *root;
}

// The root collator at its default settings (tertiary strength, variable
// characters not ignorable), opened once; sorting clones it.
const UCollator& plain_root() {
  static const CollatorPtr root = [] {
    UErrorCode status = U_ZERO_ERROR;
    CollatorPtr collator(ucol_open("", &status));
    if (U_FAILURE(status)) fail("ucol_open", status, kCannotSort);
    return collator;
  }();
  return *root;
}

// Converts UTF-8 into `out`, reusing its storage; ill-formed bytes become
// U+FFFD. A UTF-8 text never needs more UTF-16 units than it has bytes.
void to_utf16(std::string_view text, std::u16string& out) {
  out.resize(text.size());
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

struct NameSearch::Icu {
  CollatorPtr collator;
  std::u16string pattern;  // the search keeps pointers to both texts
  std::u16string text;
  SearchPtr search;
};

NameSearch::NameSearch(std::string_view text) {
  auto icu = std::make_unique<Icu>();
  to_utf16(text, icu->pattern);
  UErrorCode status = U_ZERO_ERROR;
  icu->collator.reset(ucol_clone(&configured_root(), &status));
  if (U_FAILURE(status)) fail("ucol_clone", status);
  // Text that collates equal to nothing at all (empty, or only ignorable
  // characters) has nothing to look for.
  if (ucol_equal(icu->collator.get(), icu->pattern.data(),
                 static_cast<int32_t>(icu->pattern.size()), u"", 0)) {
    return;
  }
  // The search needs some text to start with; the pattern serves.
  icu->text = icu->pattern;
  icu->search.reset(usearch_openFromCollator(
      icu->pattern.data(), static_cast<int32_t>(icu->pattern.size()), icu->text.data(),
      static_cast<int32_t>(icu->text.size()), icu->collator.get(), nullptr, &status));
  if (U_FAILURE(status)) fail("usearch_openFromCollator", status);
  icu_ = std::move(icu);
}

NameSearch::~NameSearch() = default;

bool NameSearch::found_in(std::string_view name) {
  if (!icu_) return false;
  to_utf16(name, icu_->text);
  // The search refuses an empty text, in which nothing is found anyway.
  if (icu_->text.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  usearch_setText(icu_->search.get(), icu_->text.data(), static_cast<int32_t>(icu_->text.size()),
                  &status);
  if (U_FAILURE(status)) fail("usearch_setText", status);
  const int32_t at = usearch_first(icu_->search.get(), &status);
  if (U_FAILURE(status)) fail("usearch_first", status);
  return at != USEARCH_DONE;
}

std::vector<std::string> name_sort_keys(const std::vector<std::string_view>& names) {
  UErrorCode status = U_ZERO_ERROR;
  const CollatorPtr collator(ucol_clone(&plain_root(), &status));
  if (U_FAILURE(status)) fail("ucol_clone", status, kCannotSort);
  std::vector<std::string> keys;
  keys.reserve(names.size());
  std::u16string text;
  for (std::string_view name : names) {
    to_utf16(name, text);
    const auto length = static_cast<int32_t>(text.size());
    std::string& key = keys.emplace_back(std::max<std::size_t>(64, text.size() * 4), '\0');
    // The key's length, with its ending zero byte; a key longer than the room
    // given is counted, not written, and asked for again with room for it.
    int32_t needed =
        ucol_getSortKey(collator.get(), text.data(), length, reinterpret_cast<uint8_t*>(key.data()),
                        static_cast<int32_t>(key.size()));
    if (needed > static_cast<int32_t>(key.size())) {
      key.resize(static_cast<std::size_t>(needed));
      needed = ucol_getSortKey(collator.get(), text.data(), length,
                               reinterpret_cast<uint8_t*>(key.data()), needed);
    }
    if (needed <= 0) fail("ucol_getSortKey", U_INTERNAL_PROGRAM_ERROR, kCannotSort);
    key.resize(static_cast<std::size_t>(needed - 1));  // without the ending zero
  }
  return keys;
}

}  // namespace gavel
