// Checkout: the invoices page, writing one bidder's invoice PDF, and opening a
// written invoice in the computer's PDF viewer.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/billing/accounts.h"
#include "app/models/lookups.h"
#include "app/models/payments.h"
#include "app/models/unit_of_work.h"
#include "app/routes/handlers.h"
#include "app/routes/json_response.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/services/invoice_pdf.h"
#include "app/services/opener.h"
#include "app/support/paths.h"

namespace gavel::handlers {

namespace {

constexpr int kSearchLimit = 20;

// The bidders whose invoices a batch prints, in paddle order: every winning
// bidder and every bidder who gave in the paddle raise, or of those only the
// ones whose account's balance is above zero.
std::vector<Bidder> bidders_to_print(UnitOfWork& uow, const Settings& settings,
                                     InvoiceBatch batch) {
  std::vector<Bidder> bidders = winning_or_giving_bidders(uow);
  if (batch == InvoiceBatch::kEveryGuest) return bidders;
  std::set<std::int64_t> owing;
  for (const AccountRow& row : account_book(uow, settings).rows) {
    if (row.settlement.status == AccountStatus::kOwes) owing.insert(row.bidder_id);
  }
  std::erase_if(bidders, [&owing](const Bidder& bidder) { return owing.count(bidder.id) == 0; });
  return bidders;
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
  // Winners and donors alike have an invoice.
  const std::vector<Bidder> winners = winning_or_giving_bidders(uow);
  // Each bidder's figures as their invoice shows them.
  const std::unordered_map<std::int64_t, AmountDue> due = amounts_due(uow, settings);
  const bool taxed = settings.tax_rate_percent.is_positive();
  const AmountDue nothing_due;

  const std::string generate_prefix = url_prefix("main.generate_pdf_invoice_route", "bidder_id");
  // A desk cannot write files on the head desk's computer: it shows the
  // invoice in the browser, as the checkout desk does.
  const bool show_invoice = !may_use(ctx.caller(), "main.generate_pdf_invoice_route");
  const std::string show_sample = url_for("main.print_invoice", {{"bidder_id", "0"}});
  const std::size_t show_id_at = show_sample.find("/0/") + 1;
  // The tables' rows are rendered one by one: a large event has thousands of
  // winners. `button_class` is the only difference between the two tables.
  auto rows_of = [&](const std::vector<Bidder>& bidders, const char* button_class) {
    RowWriter rows("rows/invoice_bidder_row.html", bidders.size());
    RowValues row;
    row.text("button_class", button_class);
    for (const Bidder& bidder : bidders) {
      const auto it = due.find(bidder.id);
      const AmountDue& entry = it == due.end() ? nothing_due : it->second;
      row.text("id", std::to_string(bidder.id));
      row.text("paddle_number", std::to_string(bidder.paddle_number));
      row.text("name", bidder.name);
      row.text("lots_won", std::to_string(entry.lots_won));
      row.text("total_due", money_text(entry.total_due, settings));
      row.text("generate_url", generate_prefix + std::to_string(bidder.id));
      row.flag("show_invoice", show_invoice);
      row.text("show_url", show_invoice
                               ? show_sample.substr(0, show_id_at) + std::to_string(bidder.id) +
                                     show_sample.substr(show_id_at + 1)
                               : std::string());
      rows.add(row);
    }
    return rows.take();
  };

  data values;
  values.set("has_found", !found.empty());
  values.set("has_winners", !winners.empty());
  values.set("winner_count", std::to_string(winners.size()));
  values.set("one_winner", winners.size() == 1);
  values.set("search_query", search_query);
  values.set("searching", !search_query.empty());
  values.set("found_capped", found.size() >= static_cast<std::size_t>(kSearchLimit));
  values.set("found_limit", std::to_string(kSearchLimit));
  values.set("taxed", taxed);
  values.set("print_all_url", url_for("main.print_all_invoices"));
  // Once the checkout desk has taken payments, the invoices of those who
  // still owe can be printed alone.
  values.set("has_payments", flag(any_payments(uow)));
  values.set("print_owing_url", url_for("main.print_all_invoices") + "?owing=1");
  std::vector<RenderedRows> tables;
  tables.push_back({"found_rows", rows_of(found, "btn-outline-primary")});
  tables.push_back({"winner_rows", rows_of(winners, "btn-primary")});
  return page(ctx, "invoices.html", std::move(values), "Invoices", "invoices", std::move(tables));
}

Response generate_pdf_invoice_route(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  const Bidder bidder = get_or_404(find_bidder(uow, ctx.int_param("bidder_id")));
  const Settings settings = settings_or_default(uow);
  try {
    std::vector<char32_t> unprintable;
    const std::string file_name =
        generate_invoice_pdf(uow, bidder, settings, ctx.config().data_dir, &unprintable);
    // Characters that no font could print are named in the message, so that
    // the invoice can be checked before it is handed over.
    const std::string note = unprintable_note(unprintable);
    ctx.flash("success",
              "Successfully generated invoice: " + file_name + (note.empty() ? "" : " " + note));
    nlohmann::json answer{{"status", "success"}, {"filename", file_name}};
    if (!note.empty()) answer["warning"] = note;
    return json_response(answer);
  } catch (const std::exception& error) {
    const std::string message = shown_text(error);
    ctx.flash("danger", "Error generating PDF: " + message);
    return json_response({{"status", "error"}, {"message", message}});
  }
}

Response open_pdf(RequestContext& ctx) {
  const std::optional<std::filesystem::path> path =
      path_inside(invoices_folder(ctx.config().data_dir), ctx.text_param("filename"));
  if (!path) {
    return text(403, "Access denied");
  }
  try {
    open_with_default_app(*path);
  } catch (const std::exception& error) {
    ctx.flash("warning", "Could not open PDF. Please find it in the " + invoices_folder_text() +
                             " folder. Error: " + shown_text(error));
  }
  return redirect("main.invoices");
}

Response print_all_invoices(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  const Settings settings = settings_or_default(uow);
  const InvoiceBatch batch =
      ctx.query().value("owing") == "1" ? InvoiceBatch::kStillOwing : InvoiceBatch::kEveryGuest;
  // Taken before anything is read: the batch's name then tells the dashboard
  // that a result or gift recorded before it is in the batch.
  const auto started = std::chrono::system_clock::now();
  const std::vector<Bidder> bidders = bidders_to_print(uow, settings, batch);
  if (bidders.empty()) {
    ctx.flash("warning", batch == InvoiceBatch::kStillOwing
                             ? "There are no invoices to print: nobody still owes anything."
                             : "There are no invoices to print yet: no bidder has won a lot.");
    return redirect("main.invoices");
  }
  try {
    std::vector<char32_t> unprintable;
    const std::string file_name = generate_invoices_pdf(
        uow, bidders, settings, ctx.config().data_dir, batch, started, &unprintable);
    Response response = download(invoices_folder(ctx.config().data_dir) / file_name, file_name);
    // Shown in the browser's own viewer, ready to print, rather than saved.
    for (auto& [name, value] : response.headers) {
      if (name == "Content-Disposition") value = "inline; filename=\"" + file_name + "\"";
    }
    const std::string note = unprintable_note(unprintable);
    if (!note.empty()) ctx.flash("warning", "In " + file_name + ": " + note);
    return response;
  } catch (const std::exception& error) {
    ctx.flash("danger", "Error generating PDF: " + shown_text(error));
    return redirect("main.invoices");
  }
}

}  // namespace gavel::handlers
