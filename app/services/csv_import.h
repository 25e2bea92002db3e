// The plan of a CSV import: which rows of an uploaded file would be added and
// which are refused, and why. Each kind of import (the guest list, the lot
// catalogue) makes its plan from the file and the records as they are now;
// the import pages show it as a preview and, at confirmation, make it again
// and compare, so that nothing is stored that the organiser did not see.
//
// A file of the largest size may hold half a million tiny rows, so a plan
// keeps every accepted row's index (what the confirmation stores) but the
// cells and reasons of only the rows the preview shows: the first
// kShownAccepted accepted rows and, for each reason rows are refused for, how
// many there are and the first kShownPerReason of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gavel {

inline constexpr std::size_t kShownAccepted = 1000;
inline constexpr std::size_t kShownPerReason = 50;

// A row the plan keeps whole, to be shown.
struct ShownRow {
  std::size_t record = 0;            // index into the CsvTable
  std::size_t row = 0;               // the row as the spreadsheet numbers it
  std::vector<std::string> cells;    // what the preview shows, one per column
  std::string reason;                // why the row is refused; empty when accepted
  bool accepted_in_preview = false;  // refused now, accepted by the plan previewed
};

// The rows refused for one reason.
struct RefusalGroup {
  std::string_view reason;      // what the rows have in common ("No name")
  std::size_t count = 0;        // how many rows of the file
  std::vector<ShownRow> shown;  // the first of them (see ImportPlan::refuse)
};

class ImportPlan {
 public:
  // A plan made to confirm a preview is given the previewed plan's
  // accepted_rows(), so that it can tell which rows changed.
  explicit ImportPlan(std::string previewed = {});

  // Adds the file's next row (rows come in file order) as accepted, or as
  // refused for `reason`: one of the kind's fixed texts (it must outlive the
  // plan), the same for every row refused for that cause, and the heading of
  // their group. Answers the row to fill in with its cells and, when refused,
  // its reason in its own words ("Paddle number 5 is already taken.") when the
  // plan keeps it whole, or nullptr; the pointer is valid until the next call.
  // A refused row is kept whole when it is among the first kShownPerReason of
  // its group or, in a plan made to confirm a preview, among the first three
  // rows refused that the preview accepted.
  ShownRow* accept(std::size_t record, std::size_t row);
  ShownRow* refuse(std::size_t record, std::size_t row, std::string_view reason);

  // Every accepted row's record index, in file order.
  const std::vector<std::uint32_t>& accepted() const { return accepted_; }
  // The first kShownAccepted of them, whole.
  const std::vector<ShownRow>& shown_accepted() const { return shown_accepted_; }
  // The refused rows by reason, in the order each reason first occurs.
  const std::vector<RefusalGroup>& refusals() const { return refusals_; }
  std::size_t refused_count() const { return refused_count_; }
  // In a plan made to confirm a preview: how many rows the preview accepted
  // that this plan refuses.
  std::size_t newly_refused_count() const { return newly_refused_; }

  // The accepted rows: one bit a record, four to a hexadecimal digit, the
  // first record the highest bit of the first digit, without trailing zeros.
  // What the preview's confirmation carries, to be compared with
  // accepted_rows() of the plan made then. (A list of row numbers would
  // outgrow the largest form body for a file whose accepted rows alternate
  // with others; this is at most a quarter of a byte a record.)
  std::string accepted_rows() const;

 private:
  bool accepted_in_preview(std::size_t record) const;

  std::string previewed_;
  std::vector<std::uint32_t> accepted_;
  std::vector<ShownRow> shown_accepted_;
  std::vector<RefusalGroup> refusals_;
  std::size_t refused_count_ = 0;
  std::size_t newly_refused_ = 0;
};

}  // namespace gavel
