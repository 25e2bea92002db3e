/*
 * Builds an ImportPlan one row at a time. accept() and refuse() record every row's outcome but
 * keep whole rows only up to fixed caps. accepted_rows() packs the accepted record indexes into a
 * hexadecimal bit string, which a confirming plan reads back through accepted_in_preview() to find
 * the rows it now refuses.
 */
#include "app/services/csv_import.h"

#include <algorithm>
#include <utility>

namespace gavel {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// How many rows the preview accepted that a confirmation keeps whole when it
// refuses them: enough to say what changed.
constexpr std::size_t kChangedRowsKept = 3;

}  // namespace

ImportPlan::ImportPlan(std::string previewed) : previewed_(std::move(previewed)) {}

ShownRow* ImportPlan::accept(std::size_t record, std::size_t row) {
  // Every accepted index is kept, even past the cap; only the whole rows stop at kShownAccepted.
  accepted_.push_back(static_cast<std::uint32_t>(record));
  if (shown_accepted_.size() == kShownAccepted) return nullptr;
  ShownRow& shown = shown_accepted_.emplace_back();
  shown.record = record;
  shown.row = row;
  return &shown;
}

ShownRow* ImportPlan::refuse(std::size_t record, std::size_t row, std::string_view reason) {
  ++refused_count_;
  auto group = std::find_if(refusals_.begin(), refusals_.end(),
                            [&](const RefusalGroup& g) { return g.reason == reason; });
  if (group == refusals_.end()) group = refusals_.insert(refusals_.end(), {reason, 0, {}});
  ++group->count;
  const bool changed = accepted_in_preview(record);
  if (changed) ++newly_refused_;
  // The first three changed rows are kept whole however full their group is; after those, a
  // changed row is kept only under the per-reason cap, like any other.
  if (group->count > kShownPerReason && !(changed && newly_refused_ <= kChangedRowsKept)) {
    return nullptr;
  }
  ShownRow& shown = group->shown.emplace_back();
  shown.record = record;
  shown.row = row;
  shown.accepted_in_preview = changed;
  return &shown;
}

std::string ImportPlan::accepted_rows() const {
  std::string text;
  for (std::uint32_t record : accepted_) {
    // For example, records 0 and 2 set bits 8 and 2 of digit 0, giving 'a'; record 5 then adds
    // digit 1 with bit 4, so the text is "a4".
    const std::size_t digit = record / 4;
    if (text.size() <= digit) text.resize(digit + 1, '0');
    const std::size_t value = kHexDigits.find(text[digit]) | (8u >> (record % 4));
    text[digit] = kHexDigits[value];
  }
  return text;
}

bool ImportPlan::accepted_in_preview(std::size_t record) const {
  const std::size_t digit = record / 4;
  // A record past the end of the previewed text falls among its dropped trailing zeros, so it was
  // not accepted.
  if (digit >= previewed_.size()) return false;
  const std::size_t value = kHexDigits.find(previewed_[digit]);
  return value != std::string_view::npos && (value & (8u >> (record % 4))) != 0;
}

}  // namespace gavel
