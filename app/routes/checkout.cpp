// The checkout desk: one bidder's account with a payment form, the queue of
// every account below it, recording and voiding payments, and the invoice
// shown in the browser for printing.
//
// The desk is worked from the keyboard: paddle, Enter, the amount (already
// the balance), one key for the method, Enter; the page then comes back with
// the cursor in the paddle field for the next person, or, while the guest
// still owes (a payment split between two cards), on the amount, which holds
// what is left to pay.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/billing/accounts.h"
#include "app/billing/refusals.h"
#include "app/models/activity.h"
#include "app/models/lookups.h"
#include "app/models/payments.h"
#include "app/models/unit_of_work.h"
#include "app/routes/acting_desk.h"
#include "app/routes/desk_room.h"
#include "app/routes/handlers.h"
#include "app/routes/route_table.h"
#include "app/routes/shown_paddle.h"
#include "app/routes/views.h"
#include "app/services/invoice_pdf.h"
#include "app/support/clock.h"
#include "app/support/form_numbers.h"

namespace gavel::handlers {

namespace {

constexpr std::string_view kRecordedStart = "Payment of ";
// Marks the refusal of a payment whose page showed an older balance.
constexpr const char* kBalanceChanged = "balance_changed";

// The desk showing the bidder with `paddle_number`.
std::string account_location(std::int64_t paddle_number) {
  return url_for("main.checkout") + "?paddle=" + std::to_string(paddle_number);
}

// The desk showing the guest a form's page showed, or the bare desk when the
// form does not say.
std::string desk_of_page(const FormData& form) {
  const std::optional<std::int64_t> paddle = shown_paddle(form);
  return paddle ? account_location(*paddle) : url_for("main.checkout");
}

// The CSS class of a status: its colour on the page.
const char* status_class(AccountStatus status) {
  switch (status) {
    case AccountStatus::kNothingToPay:
      return "status-none";
    case AccountStatus::kOwes:
      return "status-owes";
    case AccountStatus::kPaidInFull:
      return "status-paid";
    case AccountStatus::kOverpaid:
      return "status-overpaid";
  }
  return "status-none";
}

std::string method_label(const std::string& stored) {
  std::optional<PaymentMethod> method = payment_method(stored);
  return method ? std::string(method->label) : stored;
}

// Whether this browser has just seen a payment confirmed (or voided): the
// desk then puts the cursor back in the paddle field for the next person,
// unless the guest still owes.
bool just_settled(const RequestContext& ctx) {
  for (const FlashMessage& message : ctx.flashes()) {
    if (message.category == "success" && message.text.starts_with(kRecordedStart)) return true;
  }
  return false;
}

// Whether this browser has just been told that the guest's balance changed
// under its page: the amount then starts at the new balance instead of
// coming back as typed.
bool balance_just_changed(const RequestContext& ctx) {
  for (const FlashMessage& message : ctx.flashes()) {
    if (message.about == kBalanceChanged) return true;
  }
  return false;
}

data settlement_data(const Settlement& settlement, const Settings& settings) {
  data values;
  values.set("total_due", money_text(settlement.total_due, settings));
  values.set("paid", money_text(settlement.paid, settings));
  values.set("balance", balance_text(settlement, settings.currency_symbol));
  values.set("status", status_text(settlement, settings.currency_symbol));
  values.set("status_class", status_class(settlement.status));
  values.set("owes", flag(settlement.status == AccountStatus::kOwes));
  return values;
}

data account_data(const BidderAccount& account, const Settings& settings) {
  const Bidder& bidder = account.bidder;
  data values = settlement_data(account.settlement, settings);
  values.set("bidder_id", std::to_string(bidder.id));
  values.set("paddle_number", std::to_string(bidder.paddle_number));
  values.set("name", bidder.name);
  values.set("phone", bidder.phone.value_or(""));
  values.set("has_phone", flag(bidder.phone && !bidder.phone->empty()));
  const Charges& lots = account.lots();
  values.set("has_items", flag(!lots.lines.empty()));
  values.set("item_count", std::to_string(lots.lines.size()));
  values.set("subtotal", money_text(lots.subtotal, settings));
  values.set("taxed", flag(lots.taxed));
  values.set("tax_label", "Tax (" + settings.tax_rate_percent.fixed2() + "%)");
  values.set("tax", money_text(lots.tax, settings));
  // Gifts in the paddle raise, untaxed, one row per level.
  data gifts = data::type::list;
  for (const DonationLine& line : account.donations) {
    data& gift = append_object(gifts);
    gift.set("label", line.gifts == 1 ? std::string("Donation")
                                      : "Donations (" + std::to_string(line.gifts) + " x " +
                                            money_text(line.level, settings) + ")");
    gift.set("amount", money_text(line.amount, settings));
  }
  values["donations"] = std::move(gifts);
  // Other purchases (sold at a set price), one row each, then their tax.
  const Charges& purchases = account.purchases();
  data bought = data::type::list;
  for (const ChargeLine& line : purchases.lines) {
    data& row = append_object(bought);
    row.set("label", line.description + " (" + std::to_string(line.quantity) + " x " +
                         money_text(line.unit_price.value_or(line.amount), settings) + ")");
    row.set("amount", money_text(line.amount, settings));
  }
  values["purchases"] = std::move(bought);
  values.set("purchases_taxed", flag(purchases.taxed));
  values.set("purchases_tax_label",
             "Tax on purchases (" + settings.tax_rate_percent.fixed2() + "%)");
  values.set("purchases_tax", money_text(purchases.tax, settings));
  values.set("payment_url",
             url_for("main.record_payment", {{"bidder_id", std::to_string(bidder.id)}}));
  values.set("print_url",
             url_for("main.print_invoice", {{"bidder_id", std::to_string(bidder.id)}}));
  // The amount field starts at what is left to pay.
  const Settlement& settlement = account.settlement;
  values.set("amount_value", settlement.status == AccountStatus::kOwes ? settlement.balance.fixed2()
                                                                       : std::string());
  // The page asks before it sends a payment above this.
  values.set("balance_value", settlement.balance.fixed2());

  data payments = data::type::list;
  for (const Payment& payment : account.payments) {
    data& row = append_object(payments);
    const std::string amount = money_text(payment.amount, settings);
    const std::string method = method_label(payment.method);
    row.set("time", stored_time_in_local(payment.recorded_at, "%H:%M"));
    row.set("recorded_at", stored_time_in_local(payment.recorded_at, "%Y-%m-%d %H:%M:%S"));
    row.set("method", method);
    row.set("reference", payment.reference.value_or(""));
    row.set("clerk_initials", payment.clerk_initials.value_or(""));
    row.set("amount", amount);
    row.set("void_url", url_for("main.void_payment", {{"payment_id", std::to_string(payment.id)}}));
    row.set("paddle_number", std::to_string(bidder.paddle_number));
    row.set("void_question", "Void the payment of " + amount + " (" + method + ") for paddle " +
                                 std::to_string(bidder.paddle_number) +
                                 "? Do this only for a payment recorded by mistake.");
  }
  values.set("has_payments", flag(!account.payments.empty()));
  values.set("payments", std::move(payments));
  return values;
}

// The item rows of the account, rendered one by one (a bidder may have won
// hundreds of lots).
std::string item_rows(const BidderAccount& account, const Settings& settings) {
  const std::vector<ChargeLine>& lines = account.lots().lines;
  RowWriter rows("rows/checkout_item_row.html", lines.size());
  RowValues row;
  for (const ChargeLine& line : lines) {
    row.text("lot_number", std::to_string(line.number));
    row.text("description", line.description);
    row.text("amount", money_text(line.amount, settings));
    rows.add(row);
  }
  return rows.take();
}

std::string queue_rows(const std::vector<AccountRow>& accounts, bool owing_only,
                       std::optional<std::int64_t> shown_paddle, const Settings& settings) {
  RowWriter rows("rows/checkout_row.html", accounts.size());
  RowValues row;
  const std::string desk = url_for("main.checkout") + "?paddle=";
  for (const AccountRow& account : accounts) {
    const Settlement& settlement = account.settlement;
    if (owing_only && settlement.status != AccountStatus::kOwes) continue;
    const std::string paddle = std::to_string(account.paddle_number);
    row.text("paddle_number", paddle);
    row.text("name", account.name);
    row.text("url", desk + paddle);
    row.flag("shown", shown_paddle && *shown_paddle == account.paddle_number);
    row.text("total_due", money_text(settlement.total_due, settings));
    row.text("paid", money_text(settlement.paid, settings));
    row.text("balance", balance_text(settlement, settings.currency_symbol));
    row.text("status", status_text(settlement, settings.currency_symbol));
    row.text("status_class", status_class(settlement.status));
    rows.add(row);
  }
  return rows.take();
}

// A payment as the activity log names it: "paddle 104: $1,200.00 cash".
std::string payment_detail(const std::string& paddle, const Payment& payment,
                           const Settings& settings) {
  std::string detail =
      "paddle " + paddle + ": " + money_text(payment.amount, settings) + " " + payment.method;
  if (payment.reference) detail += ", reference " + *payment.reference;
  return detail;
}

// The form carries the balance its page showed (`expected_balance`); another
// desk may have taken a payment from the same guest since. Answers the
// refusal when the balance is no longer the one shown (a value that is not an
// amount never agrees); none when it is, or when the form does not say (a
// script on this computer posting a payment alone is taken at its word).
// REQUIRES: the unit holds the write lock, so no payment lands between this
// check and the one it allows.
std::optional<std::string> changed_balance_refusal(UnitOfWork& uow, const FormData& form,
                                                   const Bidder& bidder, const Settings& settings) {
  const std::optional<std::string> shown = form.get("expected_balance");
  if (!shown) return std::nullopt;
  const BidderAccount account = bidder_account(uow, bidder, settings);
  const Settlement& settlement = account.settlement;
  const std::optional<Money> expected = parse_form_decimal(*shown);
  if (expected && *expected == settlement.balance) return std::nullopt;
  std::string balance = balance_text(settlement, settings.currency_symbol);
  if (settlement.status == AccountStatus::kOverpaid) balance[0] = 'o';  // "overpaid by $5.00"
  const std::string desk = account.payments.empty()
                               ? std::string(kHeadDesk)
                               : account.payments.back().desk.value_or(std::string(kHeadDesk));
  return "Paddle " + std::to_string(bidder.paddle_number) + "'s balance changed to " + balance +
         " while this page was open (a payment at " + desk +
         "). Check it and take the payment again.";
}

// "Cashier 1 had this guest open 40 seconds ago."
std::string opened_sentence(const GuestOpened& opened) {
  const std::int64_t seconds = opened.ago.count();
  std::string when = seconds < 5    ? std::string("just now")
                     : seconds < 60 ? std::to_string(seconds) + " seconds ago"
                                    : std::string("over a minute ago");
  return opened.desk + " had this guest open " + when + ".";
}

// The other desks that had the guest open lately, one sentence each, while
// desks are served (closed, only the head desk works, and the page is as it
// always was). The caller's opening is noted for the other desks.
std::vector<std::string> also_open(RequestContext& ctx, const Bidder& bidder) {
  DeskRoom& room = ctx.desks();
  const std::vector<GuestOpened> others =
      room.open_guest(bidder.id, bidder.paddle_number, ctx.caller());
  std::vector<std::string> sentences;
  if (!room.serving()) return sentences;
  for (const GuestOpened& opened : others) sentences.push_back(opened_sentence(opened));
  return sentences;
}

std::string count_text(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

Response checkout(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  const Settings settings = settings_or_default(uow);
  const std::string paddle_text = ctx.query().value("paddle");
  const bool owing_only = ctx.query().value("owing") == "1";

  std::optional<BidderAccount> account;
  if (!paddle_text.empty()) {
    // A scanned paddle card ("P104") opens its guest as the number does.
    const FieldNumber read = parse_coded_number(paddle_text, CodedNumber::kPaddle);
    const std::optional<std::int64_t> paddle = read.number;
    std::optional<Bidder> bidder;
    if (paddle) bidder = find_bidder_by_paddle(uow, *paddle);
    if (bidder) {
      account = bidder_account(uow, *bidder, settings);
    } else if (!read.refusal.empty()) {
      ctx.flash("warning", read.refusal);
    } else {
      ctx.flash("warning",
                "No bidder has paddle " + (paddle ? std::to_string(*paddle) : paddle_text) + ".");
    }
  }
  const AccountBook book = account_book(uow, settings);
  const CheckoutSummary& summary = book.summary;

  data values;
  // After a payment (or a refused one) the cursor goes where work goes on:
  // the rest of a split payment, or the next guest.
  const bool focus_amount =
      account && (account->settlement.status == AccountStatus::kOwes || !just_settled(ctx));
  values.set("focus_paddle", flag(!focus_amount));
  values.set("focus_amount", flag(focus_amount));
  values.set("balance_changed", flag(balance_just_changed(ctx)));
  values.set("paddle_query", account ? std::string() : paddle_text);
  values.set("has_account", flag(account.has_value()));
  if (account) {
    data shown = account_data(*account, settings);
    // Two cashiers see each other before they take the same guest's money.
    const std::vector<std::string> others = also_open(ctx, account->bidder);
    data sentences = data::type::list;
    for (const std::string& sentence : others) append_object(sentences).set("text", sentence);
    shown.set("has_also_open", flag(!others.empty()));
    shown.set("also_open", std::move(sentences));
    values.set("account", std::move(shown));
  }

  const std::string shown =
      account ? "&paddle=" + std::to_string(account->bidder.paddle_number) : "";
  const std::string desk = url_for("main.checkout");
  values.set("owing_only", flag(owing_only));
  values.set("everyone_url", account ? desk + "?" + shown.substr(1) : desk);
  values.set("owing_url", desk + "?owing=1" + shown);
  values.set("has_accounts", flag(!book.rows.empty()));
  values.set("accounts", count_text(summary.accounts, "winner", "winners"));
  values.set("account_count", std::to_string(summary.accounts));
  values.set("settled", std::to_string(summary.accounts - summary.owing));
  values.set("outstanding", money_text(summary.outstanding, settings));
  values.set("owing_count", std::to_string(summary.owing));
  values.set("none_owing", flag(summary.owing == 0));
  values.set("payments_url", url_for("main.export_csv", {{"report_name", "payments"}}));
  values.set("balances_url", url_for("main.export_csv", {{"report_name", "balances"}}));

  std::vector<RenderedRows> tables;
  if (account) tables.push_back({"item_rows", item_rows(*account, settings)});
  std::optional<std::int64_t> shown_paddle;
  if (account) shown_paddle = account->bidder.paddle_number;
  tables.push_back({"queue_rows", queue_rows(book.rows, owing_only, shown_paddle, settings)});
  return page(ctx, "checkout.html", std::move(values), "Checkout", "checkout", std::move(tables));
}

Response record_payment(RequestContext& ctx) {
  const FormData& form = ctx.form();
  UnitOfWork& uow = ctx.db();
  // Two desks may take payments from the same bidder at once: each is stored.
  uow.begin_write();
  const std::optional<Bidder> bidder = find_bidder(uow, ctx.int_param("bidder_id"));
  // A page left open may name by its id a guest who is gone, and whose id is
  // now another guest's: its paddle says which guest the clerk saw.
  if (std::optional<std::string> refusal =
          out_of_date_refusal(form, bidder ? std::optional(bidder->paddle_number) : std::nullopt)) {
    ctx.flash("danger", *refusal);
    return redirect_to(desk_of_page(form));
  }
  if (!bidder) throw HttpError(404);
  const std::string back = account_location(bidder->paddle_number);
  const Settings settings = settings_or_default(uow);
  if (std::optional<std::string> refusal = changed_balance_refusal(uow, form, *bidder, settings)) {
    ctx.flash("danger", *refusal, kBalanceChanged);
    return redirect_to(back);
  }

  const std::string amount_text = form.value("amount");
  const std::optional<Money> amount =
      amount_text.empty() ? std::nullopt : parse_form_decimal(amount_text);
  if (!amount) {
    ctx.flash("danger", "Payment amount must be a number, such as 25 or 25.50.");
    return redirect_to(back);
  }
  const std::string method = form.value("method");
  const std::string reference = form.value("reference");
  if (std::optional<std::string> refusal = payment_refusal(*amount, method, reference)) {
    ctx.flash("danger", *refusal);
    return redirect_to(back);
  }

  Payment payment;
  payment.bidder_id = bidder->id;
  payment.amount = *amount;
  payment.method = method;
  if (!reference.empty()) payment.reference = reference;
  const std::string initials = form.value("clerk_initials");
  if (!initials.empty()) payment.clerk_initials = initials;
  payment.desk = acting_desk_name(ctx);
  add(uow, payment);
  record_activity(uow, *payment.desk, ActivityAction::kPaymentTaken,
                  payment_detail(std::to_string(bidder->paddle_number), payment, settings));
  uow.commit();
  ctx.flash("success", std::string(kRecordedStart) + money_text(payment.amount, settings) +
                           " recorded for paddle " + std::to_string(bidder->paddle_number) + ".");
  return redirect_to(back);
}

Response void_payment(RequestContext& ctx) {
  const FormData& form = ctx.form();
  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  const std::optional<Payment> payment = find_payment(uow, ctx.int_param("payment_id"));
  if (!payment) {
    // Most often the second click of a double-click.
    const std::optional<std::int64_t> paddle = shown_paddle(form);
    return not_found_page(ctx, "That payment was already voided or never existed.",
                          desk_of_page(form),
                          paddle ? "Back to paddle " + std::to_string(*paddle)
                                 : std::string("Back to the checkout desk"),
                          "checkout");
  }
  const std::optional<Bidder> bidder = find_bidder(uow, payment->bidder_id);
  // The form carries the paddle of the guest whose payment it showed.
  if (std::optional<std::string> refusal =
          out_of_date_refusal(form, bidder ? std::optional(bidder->paddle_number) : std::nullopt)) {
    ctx.flash("danger", *refusal);
    return redirect_to(desk_of_page(form));
  }
  const Settings settings = settings_or_default(uow);
  const std::string paddle = bidder ? std::to_string(bidder->paddle_number) : std::string("?");
  remove(uow, *payment);
  record_activity(uow, acting_desk_name(ctx), ActivityAction::kPaymentVoided,
                  payment_detail(paddle, *payment, settings));
  uow.commit();
  ctx.flash("success", std::string(kRecordedStart) + money_text(payment->amount, settings) +
                           " voided for paddle " + paddle + ".");
  return bidder ? redirect_to(account_location(bidder->paddle_number)) : redirect("main.checkout");
}

Response print_invoice(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  const Bidder bidder = get_or_404(find_bidder(uow, ctx.int_param("bidder_id")));
  const Settings settings = settings_or_default(uow);
  const std::filesystem::path& data_dir = ctx.config().data_dir;
  try {
    // Written exactly as the invoices page writes it, then shown in the
    // browser, which prints it on any system.
    std::vector<char32_t> unprintable;
    const std::string file_name =
        generate_invoice_pdf(uow, bidder, settings, data_dir, &unprintable);
    // Characters no font could print are named on the desk's next page.
    const std::string note = unprintable_note(unprintable);
    if (!note.empty()) ctx.flash("warning", "Invoice " + file_name + ": " + note);
    return inline_file(invoices_folder(data_dir) / file_name, file_name);
  } catch (const std::exception& error) {
    ctx.flash("danger", "Error generating PDF: " + shown_text(error));
    return redirect_to(account_location(bidder.paddle_number));
  }
}

}  // namespace gavel::handlers
