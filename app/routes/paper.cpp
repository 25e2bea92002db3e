// Paper for the night: the lots' bid sheets, the guests' paddle cards and the
// paper pack, drawn from the books and shown in the browser, which prints them.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/activity.h"
#include "app/models/database.h"
#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/unit_of_work.h"
#include "app/routes/acting_desk.h"
#include "app/routes/handlers.h"
#include "app/routes/responses.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/services/paper_pdf.h"
#include "app/support/clock.h"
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

Response paper_pack(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  const std::vector<Bidder> bidders = all_bidders(uow);
  const std::vector<CatalogueEntry> lots = catalogue(uow);
  PaperDocument document;
  try {
    document =
        paper_pack_pdf(bidders, lots, settings_or_default(uow), local_time_text("%Y-%m-%d %H:%M"));
  } catch (const std::exception& error) {
    ctx.flash("danger", "Error generating the paper pack: " + shown_text(error));
    return redirect("main.reports");
  }
  // The dashboard stops suggesting the pack until the next import; the
  // Activity page shows who took the guests' phone numbers away on paper. Its
  // own short transaction, after the reads, so that the lists are drawn
  // without holding the write lock.
  uow.commit();
  try {
    uow.begin_write();
    record_activity(uow, acting_desk_name(ctx), ActivityAction::kPaperPackPrinted,
                    std::to_string(bidders.size()) +
                        (bidders.size() == 1 ? " guest, " : " guests, ") +
                        std::to_string(lots.size()) + (lots.size() == 1 ? " lot" : " lots"));
    uow.commit();
  } catch (const DbError&) {
    // A database too busy or too full to note the print: the pack matters
    // more than its note, and the dashboard goes on suggesting it.
    uow.rollback();
  }
  note_unprintable(ctx, document.unprintable, "paper pack");
  return inline_pdf(std::move(document.bytes), "paper_pack.pdf");
}

}  // namespace gavel::handlers
