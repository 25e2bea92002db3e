// Paper for the night: the lots' bid sheets, the guests' paddle cards and the
// paper pack, and afterwards the guests' thank-you letters, drawn from the books
// and shown in the browser, which prints them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/activity.h"
#include "app/models/database.h"
#include "app/models/letter_settings.h"
#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/unit_of_work.h"
#include "app/routes/acting_desk.h"
#include "app/routes/handlers.h"
#include "app/routes/responses.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/services/invoice_pdf.h"
#include "app/services/letters_pdf.h"
#include "app/services/paper_pdf.h"
#include "app/support/clock.h"
#include "app/support/form_numbers.h"
#include "app/support/number_selection.h"

namespace gavel::handlers {

namespace {

// A warning naming the characters no font could print, for the next page.
void note_unprintable(RequestContext& ctx, const std::vector<char32_t>& characters,
                      std::string_view document) {
  if (!characters.empty()) ctx.flash("warning", unprintable_note(characters, document));
}

}  // namespace

Response bid_sheets(RequestContext& ctx) {
  const std::string chosen = ctx.query().value("lots");
  const std::optional<NumberSelection> selection = read_number_selection(chosen);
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
    ctx.flash("danger", selection->everything()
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
  const std::optional<NumberSelection> selection = read_number_selection(chosen);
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
              selection->everything()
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

Response thank_you_letters(RequestContext& ctx) {
  // The letters are dated the day they are written.
  const auto written = std::chrono::system_clock::now();
  const std::string chosen = ctx.query().value("paddles");
  const std::optional<NumberSelection> selection = read_number_selection(chosen);
  if (!selection) {
    ctx.flash("danger",
              "Choose the paddles to write to as numbers and ranges, such as 104,110-120.");
    return redirect("main.reports");
  }
  UnitOfWork& uow = ctx.db();
  bool any = false;
  for (const Bidder& bidder : winning_or_giving_bidders(uow)) {
    any = any || selection->holds(bidder.paddle_number);
  }
  if (!any) {
    ctx.flash("danger", selection->everything()
                            ? std::string("No guest has won a lot, given a gift or bought anything "
                                          "yet: there are no thank-you letters to write.")
                            : "No guest who won a lot, gave a gift or bought anything holds a "
                              "paddle numbered " +
                                  chosen + ".");
    return redirect("main.reports");
  }
  try {
    std::vector<char32_t> unprintable;
    std::string bytes = letters_pdf(uow, written, *selection, &unprintable);
    note_unprintable(ctx, unprintable, "letters");
    const LetterSettings letters = letter_settings(uow);
    if (letters.postal_address.empty() || letters.signatory.empty()) {
      ctx.flash("warning",
                "The letters have no postal address or signatory yet: fill them in on the "
                "Settings page, under Thank-you letters.");
    }
    return inline_pdf(std::move(bytes), "letters.pdf");
  } catch (const std::exception& error) {
    ctx.flash("danger", "Error generating the thank-you letters: " + shown_text(error));
    return redirect("main.reports");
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
