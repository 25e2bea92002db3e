// Paper for the night: the lots' bid sheets and the guests' paddle cards,
// drawn from the books and shown in the browser, which prints them.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/unit_of_work.h"
#include "app/routes/handlers.h"
#include "app/routes/responses.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/services/paper_pdf.h"
#include "app/support/form_numbers.h"

namespace gavel::handlers {

namespace {

// Numbers chosen as "3,7-12": single numbers and ranges (both ends included),
// separated by commas; spaces around each are ignored.
struct Selection {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // empty: every number

  bool holds(std::int64_t number) const {
    if (ranges.empty()) return true;
    for (const auto& [first, last] : ranges) {
      if (first <= number && number <= last) return true;
    }
    return false;
  }
};

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The selection `text` writes; none when it is not one. Blank text selects
// every number.
std::optional<Selection> read_selection(std::string_view text) {
  Selection selection;
  if (trimmed(text).empty()) return selection;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = trimmed(text.substr(0, comma));
    if (item.empty()) return std::nullopt;
    if (std::optional<std::int64_t> single = parse_form_integer(item)) {
      selection.ranges.emplace_back(*single, *single);
    } else {
      // A range's dash follows its first number, which may have a sign.
      const std::size_t dash = item.find('-', 1);
      if (dash == std::string_view::npos) return std::nullopt;
      const std::optional<std::int64_t> first = parse_form_integer(item.substr(0, dash));
      const std::optional<std::int64_t> last = parse_form_integer(item.substr(dash + 1));
      if (!first || !last || *first > *last) return std::nullopt;
      selection.ranges.emplace_back(*first, *last);
    }
    if (comma == std::string_view::npos) return selection;
    text.remove_prefix(comma + 1);
  }
}

// A warning naming the characters no font could print, for the next page.
void note_unprintable(RequestContext& ctx, const std::vector<char32_t>& characters,
                      std::string_view document) {
  if (characters.empty()) return;
  std::string note = "These characters could not be printed and show as \uFFFD on the " +
                     std::string(document) + ": ";
  for (std::size_t i = 0; i < characters.size(); ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(characters[i]));
    note += (i > 0 ? ", " : "") + std::string(code);
  }
  ctx.flash("warning", note + ".");
}

}  // namespace

Response bid_sheets(RequestContext& ctx) {
  const std::string chosen = ctx.query().value("lots");
  const std::optional<Selection> selection = read_selection(chosen);
  if (!selection) {
    ctx.flash("danger", "Choose the lots to print as numbers and ranges, such as 3,7-12.");
    return redirect("main.lots");
  }
  UnitOfWork& uow = ctx.db();
  std::vector<CatalogueEntry> lots;
  for (CatalogueEntry& entry : catalogue(uow)) {
    if (selection->holds(entry.lot.lot_number)) lots.push_back(std::move(entry));
  }
  if (lots.empty()) {
    ctx.flash("danger", selection->ranges.empty()
                            ? std::string("The catalogue has no lots to print bid sheets for.")
                            : "No lot in the catalogue is numbered " + chosen + ".");
    return redirect("main.lots");
  }
  try {
    PaperDocument document = bid_sheets_pdf(lots, settings_or_default(uow));
    note_unprintable(ctx, document.unprintable, "bid sheets");
    return inline_pdf(std::move(document.bytes), "bid_sheets.pdf");
  } catch (const std::exception& error) {
    ctx.flash("danger", "Error generating the bid sheets: " + shown_text(error));
    return redirect("main.lots");
  }
}

Response paddle_cards(RequestContext& ctx) {
  const std::string chosen = ctx.query().value("paddles");
  const std::optional<Selection> selection = read_selection(chosen);
  if (!selection) {
    ctx.flash("danger", "Choose the paddles to print as numbers and ranges, such as 104,110-120.");
    return redirect("main.bidders");
  }
  UnitOfWork& uow = ctx.db();
  std::vector<Bidder> bidders;
  for (Bidder& bidder : all_bidders(uow)) {
    if (selection->holds(bidder.paddle_number)) bidders.push_back(std::move(bidder));
  }
  if (bidders.empty()) {
    ctx.flash("danger",
              selection->ranges.empty()
                  ? std::string("No guest is registered yet: there are no paddle cards to print.")
                  : "No guest holds a paddle numbered " + chosen + ".");
    return redirect("main.bidders");
  }
  try {
    PaperDocument document = paddle_cards_pdf(bidders, settings_or_default(uow));
    note_unprintable(ctx, document.unprintable, "paddle cards");
    return inline_pdf(std::move(document.bytes), "paddle_cards.pdf");
  } catch (const std::exception& error) {
    ctx.flash("danger", "Error generating the paddle cards: " + shown_text(error));
    return redirect("main.bidders");
  }
}

}  // namespace gavel::handlers
