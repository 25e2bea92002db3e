// The treasurer's reconciliation: on screen (printable) and as a PDF shown
// in the browser, both from the billing unit's reconciliation.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/billing/reconciliation.h"
#include "app/models/lookups.h"
#include "app/routes/handlers.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/services/reconciliation_pdf.h"
#include "app/support/clock.h"

namespace gavel::handlers {

namespace {

// Builds the count phrase for payments, singular only for exactly one: 1 gives "1 payment", while
// 0 and 3 give "0 payments" and "3 payments".
std::string payments_text(std::int64_t payments) {
  return std::to_string(payments) + (payments == 1 ? " payment" : " payments");
}

// Same singular rule as payments_text, for guest counts taken from vector sizes.
std::string guests_text(std::size_t guests) {
  return std::to_string(guests) + (guests == 1 ? " guest" : " guests");
}

// One desk's row (or every desk's): each method's total and count, then all.
data desk_row(const std::string& desk, const std::vector<MethodTotal>& methods,
              std::int64_t payments, const Money& amount, const Settings& settings) {
  // Each method cell and the row's total carry both the money_text form and the fixed2 form, so
  // the template can show one and keep the other.
  data row;
  row.set("desk", desk);
  data cells = data::type::list;
  for (const MethodTotal& total : methods) {
    data& cell = append_object(cells);
    // key holds the method's stored name, not its label; the header labels come separately from
    // kPaymentMethods.
    cell.set("key", std::string(total.method.stored));
    cell.set("amount", money_text(total.amount, settings));
    cell.set("exact", total.amount.fixed2());
    cell.set("payments", payments_text(total.payments));
  }
  row.set("methods", std::move(cells));
  row.set("amount", money_text(amount, settings));
  row.set("exact", amount.fixed2());
  row.set("payments", payments_text(payments));
  return row;
}

// Used for the check, card and other-payment lists alike; only the card list passes cards as true.
data listed_rows(const std::vector<ListedPayment>& payments, bool cards, const Settings& settings) {
  data rows = data::type::list;
  for (const ListedPayment& payment : payments) {
    data& row = append_object(rows);
    row.set("desk", payment.desk);
    row.set("paddle", std::to_string(payment.paddle_number));
    row.set("name", payment.name);
    row.set("amount", money_text(payment.amount, settings));
    row.set("exact", payment.amount.fixed2());
    row.set("reference", payment.reference);
    // Only hours and minutes are shown, in local time.
    row.set("time", stored_time_in_local(payment.recorded_at, "%H:%M"));
    // For cards, the key is the last four digits when the payment has them; otherwise it falls
    // back to the reference.
    if (cards) row.set("key", payment.last_four.value_or(payment.reference));
  }
  return rows;
}

data balance_rows(const std::vector<GuestBalance>& guests, const Settings& settings) {
  data rows = data::type::list;
  for (const GuestBalance& guest : guests) {
    data& row = append_object(rows);
    row.set("paddle", std::to_string(guest.paddle_number));
    row.set("name", guest.name);
    row.set("amount", money_text(guest.amount, settings));
    row.set("exact", guest.amount.fixed2());
  }
  return rows;
}

// Writes two values per amount: "collected" gets the display text and "collected_exact" gets
// fixed2.
void set_money(data& values, const std::string& name, const Money& amount,
               const Settings& settings) {
  values.set(name, money_text(amount, settings));
  values.set(name + "_exact", amount.fixed2());
}

}  // namespace

Response reconciliation(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  const Settings settings = settings_or_default(uow);
  // Every sum, list and count on this page comes from this one reconciliation; the handler below
  // only formats it.
  const Reconciliation figures = gavel::reconciliation(uow, settings);

  data values;
  values.set("shown_at", local_time_text("%Y-%m-%d %H:%M"));
  values.set("shown_at_iso", local_time_text("%Y-%m-%dT%H:%M"));
  values.set("pdf_url", url_for("main.reconciliation_pdf"));
  values.set("reports_url", url_for("main.reports"));
  values.set("payments_text", payments_text(figures.payments));
  set_money(values, "collected", figures.collected, settings);

  // Whether there are any payments is judged by the per-desk tallies being non-empty.
  values.set("has_payments", flag(!figures.desks.empty()));
  data labels = data::type::list;
  // One header label per entry of kPaymentMethods, in that array's order.
  for (const PaymentMethod& method : kPaymentMethods) {
    append_object(labels).set("label", std::string(method.label));
  }
  values.set("method_labels", std::move(labels));
  data desks = data::type::list;
  data boxes = data::type::list;
  // desks and boxes gain one entry per desk in the same order, so the two lists stay parallel.
  for (const DeskTally& desk : figures.desks) {
    append_object(desks) = desk_row(desk.desk, desk.methods, desk.payments, desk.amount, settings);
    data& box = append_object(boxes);
    box.set("desk", desk.desk);
    // The cash box shows only the desk's cash figures, through desk.cash(), not the desk's whole
    // takings.
    box.set("payments", std::to_string(desk.cash().payments));
    box.set("amount", money_text(desk.cash().amount, settings));
    box.set("exact", desk.cash().amount.fixed2());
  }
  values.set("desks", std::move(desks));
  values.set("boxes", std::move(boxes));
  // The closing row reuses desk_row with the night's overall method totals, payment count and
  // collected amount.
  values.set("all_desks",
             desk_row("All desks", figures.methods, figures.payments, figures.collected, settings));

  data voids = data::type::list;
  for (const VoidedPayment& voided : figures.voids) {
    data& row = append_object(voids);
    row.set("time", stored_time_in_local(voided.at, "%Y-%m-%d %H:%M"));
    row.set("desk", voided.desk);
    row.set("detail", voided.detail);
  }
  values.set("has_voids", flag(!figures.voids.empty()));
  values.set("voids", std::move(voids));

  values.set("has_checks", flag(!figures.checks.empty()));
  values.set("checks", listed_rows(figures.checks, false, settings));
  // The vector size is cast so that payments_text can phrase it, e.g. 2 checks gives "2 payments".
  values.set("checks_count", payments_text(static_cast<std::int64_t>(figures.checks.size())));
  set_money(values, "checks_total", figures.checks_total, settings);
  values.set("has_cards", flag(!figures.cards.empty()));
  values.set("cards", listed_rows(figures.cards, true, settings));
  values.set("cards_count", payments_text(static_cast<std::int64_t>(figures.cards.size())));
  set_money(values, "cards_total", figures.cards_total, settings);
  values.set("has_others", flag(!figures.others.empty()));
  values.set("others", listed_rows(figures.others, false, settings));
  values.set("others_count", payments_text(static_cast<std::int64_t>(figures.others.size())));
  set_money(values, "others_total", figures.others_total, settings);

  set_money(values, "lots", figures.lots, settings);
  set_money(values, "paddle_raise", figures.paddle_raise, settings);
  // The flag hides the fixed-price line when its total is zero, though set_money still sets both
  // values below.
  values.set("has_fixed_price", flag(!figures.fixed_price.is_zero()));
  set_money(values, "fixed_price", figures.fixed_price, settings);
  set_money(values, "raised", figures.raised, settings);
  set_money(values, "charged", figures.charged, settings);
  set_money(values, "still_owed", figures.still_owed, settings);
  set_money(values, "owed_back", figures.owed_back_total, settings);
  values.set("owing_guests", guests_text(figures.owing.size()));
  values.set("owed_back_guests", guests_text(figures.owed_back.size()));
  values.set("has_owing", flag(!figures.owing.empty()));
  values.set("owing", balance_rows(figures.owing, settings));
  values.set("has_owed_back", flag(!figures.owed_back.empty()));
  values.set("owed_back_rows", balance_rows(figures.owed_back, settings));
  // The nav name "reports" marks the Reports entry as current in the layout.
  return page(ctx, "reconciliation.html", std::move(values), "Reconciliation", "reports");
}

Response reconciliation_pdf(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  try {
    // now is read once and passed both to the PDF and to the file name, so the two carry the same
    // moment.
    const auto now = std::chrono::system_clock::now();
    std::string bytes = gavel::reconciliation_pdf(uow, settings_or_default(uow), now);
    // Saved from the browser, it keeps the name the close-of-night package gives it.
    return inline_pdf(std::move(bytes),
                      "reconciliation_" + local_time_text("%Y%m%d_%H%M", now) + ".pdf");
  } catch (const std::exception& error) {
    // A failed PDF is replaced by a danger flash on the next page.
    ctx.flash("danger", "Error generating the reconciliation: " + shown_text(error));
    // The redirect goes to the on-screen reconciliation, which shows the same figures without the
    // PDF.
    return redirect("main.reconciliation");
  }
}

}  // namespace gavel::handlers
