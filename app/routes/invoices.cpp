// Checkout: the invoices page, writing one bidder's invoice PDF, and opening a
// written invoice in the computer's PDF viewer.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/models/database.h"
#include "app/models/lookups.h"
#include "app/models/unit_of_work.h"
#include "app/routes/handlers.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/services/invoice_pdf.h"
#include "app/services/opener.h"
#include "app/setup/app.h"
#include "app/support/paths.h"

namespace gavel::handlers {

namespace {

constexpr int kSearchLimit = 20;

// What a bidder owes, figured as the invoice figures it: the amounts as read
// back, added exactly, and the tax rounded to cents with halves up.
struct Owed {
  std::int64_t lots_won = 0;
  Money subtotal = Money::of("0.00");
};

// Every bidder's winning sales (stored amount above 0), by bidder id.
std::map<std::int64_t, Owed> owed_by_bidder(UnitOfWork& uow) {
  auto query = uow.db().prepare(
      "SELECT bidder_id, winning_bid_amount FROM sales "
      "WHERE bidder_id IS NOT NULL AND winning_bid_amount > 0");
  std::map<std::int64_t, Owed> owed;
  while (query.step()) {
    Owed& entry = owed[query.get_int(0)];
    entry.lots_won += 1;
    entry.subtotal = entry.subtotal + Money::from_stored(query.get_double(1));
  }
  return owed;
}

std::filesystem::path invoices_folder(const RequestContext& ctx) {
  return ctx.app().config().data_dir / "exports" / "invoices";
}

std::string json_dump(const nlohmann::json& value) {
  // Failure texts may quote file names that are not valid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Response invoices(RequestContext& ctx) {
  const std::string search_query = ctx.query().value("q");
  UnitOfWork& uow = ctx.db();
  const Settings settings = settings_or_default(uow);
  const std::vector<Bidder> found =
      search_query.empty()
          ? std::vector<Bidder>{}
          : search_bidders(uow, search_query, SearchOrder::kUnordered, kSearchLimit);
  const std::vector<Bidder> winners = winning_bidders(uow);
  const std::map<std::int64_t, Owed> owed = owed_by_bidder(uow);
  const bool taxed = settings.tax_rate_percent > Money();
  const Money rate = tax_rate_of(settings.tax_rate_percent);

  auto row_of = [&](const Bidder& bidder) {
    const auto it = owed.find(bidder.id);
    const Owed entry = it == owed.end() ? Owed{} : it->second;
    const Money tax =
        taxed ? (entry.subtotal * rate).quantize_cents(Rounding::kHalfUp) : Money::of("0.00");
    data row;
    row.set("id", std::to_string(bidder.id));
    row.set("paddle_number", std::to_string(bidder.paddle_number));
    row.set("name", bidder.name);
    row.set("lots_won", std::to_string(entry.lots_won));
    row.set("total_due", money_text(entry.subtotal + tax, settings));
    row.set("generate_url",
            url_for("main.generate_pdf_invoice_route", {{"bidder_id", std::to_string(bidder.id)}}));
    return row;
  };
  data found_list = data::type::list;
  for (const Bidder& bidder : found) append_object(found_list) = row_of(bidder);
  data winner_list = data::type::list;
  for (const Bidder& bidder : winners) append_object(winner_list) = row_of(bidder);

  data values;
  values["bidders_found"] = std::move(found_list);
  values.set("has_found", !found.empty());
  values["winning_bidders"] = std::move(winner_list);
  values.set("has_winners", !winners.empty());
  values.set("winner_count", std::to_string(winners.size()));
  values.set("one_winner", winners.size() == 1);
  values.set("search_query", search_query);
  values.set("searching", !search_query.empty());
  values.set("found_capped", found.size() >= static_cast<std::size_t>(kSearchLimit));
  values.set("found_limit", std::to_string(kSearchLimit));
  values.set("taxed", taxed);
  return page(ctx, "invoices.html", values, "Invoices", "invoices");
}

Response generate_pdf_invoice_route(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  const std::optional<Bidder> bidder = find_bidder(uow, ctx.int_param("bidder_id"));
  if (!bidder) throw HttpError(404);
  const Settings settings = settings_or_default(uow);
  try {
    // A folder removed while the program runs is made again rather than
    // failing every invoice until a restart.
    std::filesystem::create_directories(invoices_folder(ctx));
    const std::string file_name =
        generate_invoice_pdf(uow, *bidder, settings, ctx.app().config().data_dir);
    ctx.flash("success", "Successfully generated invoice: " + file_name);
    return json_text(json_dump({{"status", "success"}, {"filename", file_name}}));
  } catch (const std::exception& error) {
    const std::string message = to_valid_utf8(error.what());
    ctx.flash("danger", "Error generating PDF: " + message);
    return json_text(json_dump({{"status", "error"}, {"message", message}}));
  }
}

Response open_pdf(RequestContext& ctx) {
  const std::optional<std::filesystem::path> path =
      path_inside(invoices_folder(ctx), ctx.text_param("filename"));
  if (!path) {
    return text(403, "Access denied");
  }
  try {
    open_with_default_app(path->string());
  } catch (const std::exception& error) {
    ctx.flash("warning",
              "Could not open PDF. Please find it in the data/exports/invoices folder. Error: " +
                  to_valid_utf8(error.what()));
  }
  return redirect("main.invoices");
}

}  // namespace gavel::handlers
