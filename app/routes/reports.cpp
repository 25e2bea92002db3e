// The reports page (the auction summed up, on screen and in print) and the
// CSV downloads.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/billing/accounts.h"
#include "app/billing/appeal.h"
#include "app/billing/fair_market_value.h"
#include "app/models/activity.h"
#include "app/models/lookups.h"
#include "app/routes/handlers.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/services/report_csv.h"
#include "app/support/clock.h"

namespace gavel::handlers {

namespace {

constexpr std::size_t kChartBidders = 10;  // bars in the top-bidders chart
constexpr double kBarMaxWidth = 440.0;     // SVG user units; the chart is 600 wide
constexpr std::size_t kChartNameLength = 40;

// A computed amount as the invoices show it, with the currency symbol and
// separators. The page keeps the exact value alongside (see the template's
// data-exact attributes).
std::string display_amount(const Money& amount, const Settings& settings) {
  return money_text(shown_to_cents(amount), settings);
}

std::string svg_number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// At most `limit` characters of UTF-8 text, with an ellipsis when cut; never
// splits a character.
std::string shorten(const std::string& text, std::size_t limit) {
  const std::string_view head = first_characters(text, limit);
  return head.size() < text.size() ? std::string(head) + "\u2026" : text;
}

data summary_data(const AuctionSummary& summary, const Settings& settings) {
  data values;
  values.set("total_lots", std::to_string(summary.total_lots));
  values.set("sold_lots", std::to_string(summary.sold_lots));
  values.set("unsold_lots", std::to_string(summary.unsold_lots));
  values.set("total_hammer", summary.total_hammer.to_string());
  values.set("avg_price", summary.avg_price.to_string());
  values.set("total_hammer_text", display_amount(summary.total_hammer, settings));
  values.set("avg_price_text", display_amount(summary.avg_price, settings));
  return values;
}

// The rows of the bidder totals table, rendered one by one (a large event
// has thousands).
std::string bidder_total_rows(const std::vector<BidderFigures>& figures, const Settings& settings) {
  RowWriter rows("rows/bidder_total_row.html", figures.size());
  RowValues item;
  for (const BidderFigures& figure : figures) {
    item.text("paddle", std::to_string(figure.paddle_number));
    item.text("name", figure.name);
    item.text("lots_won", std::to_string(figure.lots_won));
    item.text("subtotal", figure.subtotal.to_string());
    item.text("tax", figure.tax.to_string());
    item.text("total", figure.total.to_string());
    item.text("subtotal_text", display_amount(figure.subtotal, settings));
    item.text("tax_text", display_amount(figure.tax, settings));
    item.text("total_text", display_amount(figure.total, settings));
    rows.add(item);
  }
  return rows.take();
}

// The rows of the lot results table.
std::string lot_result_rows(const std::vector<LotResultRow>& lots, const Settings& settings) {
  RowWriter rows("rows/lot_result_row.html", lots.size());
  RowValues item;
  for (const LotResultRow& row : lots) {
    item.text("lot_number", std::to_string(row.lot_number));
    item.text("description", row.description);
    item.flag("sold", is_sold(row));
    item.flag("has_sale", row.winning_bid_amount.has_value());
    item.text("amount_text", row.winning_bid_amount ? money_text(*row.winning_bid_amount, settings)
                                                    : std::string());
    item.text("paddle_number", row.paddle_number ? std::to_string(*row.paddle_number) : "");
    item.text("bidder_name", row.bidder_name);
    rows.add(item);
  }
  return rows.take();
}

// Bars for the largest subtotals, widest first, scaled to the largest.
data top_bidders_chart(const std::vector<BidderFigures>& figures, const Settings& settings) {
  std::vector<const BidderFigures*> top;
  for (const BidderFigures& figure : figures) top.push_back(&figure);
  std::stable_sort(top.begin(), top.end(), [](const BidderFigures* a, const BidderFigures* b) {
    return a->subtotal > b->subtotal;
  });
  if (top.size() > kChartBidders) top.resize(kChartBidders);

  const double largest = top.empty() ? 0.0 : top.front()->subtotal.to_double();
  data bars = data::type::list;
  double y = 0;
  for (const BidderFigures* figure : top) {
    double width = largest > 0 ? figure->subtotal.to_double() / largest * kBarMaxWidth : 0.0;
    width = std::clamp(width, 0.0, kBarMaxWidth);
    data bar;
    bar.set("label", "#" + std::to_string(figure->paddle_number) + "  " +
                         shorten(figure->name, kChartNameLength));
    bar.set("value_text", display_amount(figure->subtotal, settings));
    bar.set("label_y", svg_number(y + 14));
    bar.set("bar_y", svg_number(y + 20));
    bar.set("value_y", svg_number(y + 33));
    bar.set("width", svg_number(std::max(width, 2.0)));
    bar.set("value_x", svg_number(std::max(width, 2.0) + 8));
    bars.push_back(bar);
    y += 44;
  }
  data chart;
  chart.set("bars", bars);
  chart.set("has_bars", flag(!top.empty()));
  chart.set("height", svg_number(std::max(y, 44.0)));
  chart.set("count", std::to_string(top.size()));
  return chart;
}

// One bar split into the sold and the unsold share of the lots.
data sold_chart(const AuctionSummary& summary) {
  constexpr double kWidth = 600.0;
  const auto total = std::max<std::int64_t>(summary.total_lots, 0);
  const auto sold = std::clamp<std::int64_t>(summary.sold_lots, 0, total);
  const double share = total > 0 ? static_cast<double>(sold) / static_cast<double>(total) : 0.0;
  data chart;
  chart.set("has_lots", flag(total > 0));
  chart.set("sold_width", svg_number(share * kWidth));
  chart.set("unsold_x", svg_number(share * kWidth));
  chart.set("unsold_width", svg_number((1.0 - share) * kWidth));
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.0f", share * 100.0);
  chart.set("sold_percent", std::string(percent));
  std::snprintf(percent, sizeof percent, "%.0f", total > 0 ? 100.0 - share * 100.0 : 0.0);
  chart.set("unsold_percent", std::string(percent));
  return chart;
}

// The checkout desk's figures: what was collected, in all and by method, and
// what is still owed.
data checkout_data(const CheckoutSummary& checkout, const Settings& settings) {
  data values;
  values.set("collected", money_text(checkout.collected, settings));
  values.set("outstanding", money_text(checkout.outstanding, settings));
  values.set("paid_in_full", std::to_string(checkout.paid_in_full));
  values.set("owing", std::to_string(checkout.owing));
  values.set("overpaid", std::to_string(checkout.overpaid));
  values.set("has_overpaid", flag(checkout.overpaid > 0));
  data methods = data::type::list;
  for (const MethodTotal& total : checkout.by_method) {
    data& row = append_object(methods);
    row.set("method", std::string(total.method.label));
    row.set("key", std::string(total.method.stored));
    row.set("payments", std::to_string(total.payments));
    row.set("amount", money_text(total.amount, settings));
  }
  values.set("by_method", std::move(methods));
  return values;
}

}  // namespace

Response reports(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  const Settings settings = settings_or_default(uow);
  const AuctionSummary summary = auction_summary(uow);
  // The page shows the exact tax; the CSV file rounds it to cents.
  const std::vector<BidderFigures> figures = bidder_figures(uow, settings, TaxRounding::kExact);
  const std::vector<LotResultRow> lots = lot_results(uow);
  const CatalogueFigures catalogue = catalogue_figures(uow);

  data values;
  values.set("summary", summary_data(summary, settings));
  values.set("has_bidder_totals", flag(!figures.empty()));
  values.set("has_lot_results", flag(!lots.empty()));
  values.set("top_bidders", top_bidders_chart(figures, settings));
  values.set("sold_chart", sold_chart(summary));
  values.set("bidder_totals_url", url_for("main.export_csv", {{"report_name", "bidder_totals"}}));
  values.set("lot_results_url", url_for("main.export_csv", {{"report_name", "lot_results"}}));
  // Shown once the checkout desk has taken a payment.
  if (const std::optional<CheckoutSummary> checkout = checkout_summary(uow, settings)) {
    values.set("has_checkout", flag(true));
    values.set("checkout", checkout_data(*checkout, settings));
    values.set("payments_url", url_for("main.export_csv", {{"report_name", "payments"}}));
    values.set("balances_url", url_for("main.export_csv", {{"report_name", "balances"}}));
    values.set("reconciliation_url", url_for("main.reconciliation"));
  }
  // The printed report's date; the page replaces it with the time of printing.
  values.set("shown_at", local_time_text("%Y-%m-%d %H:%M"));
  values.set("shown_at_iso", local_time_text("%Y-%m-%dT%H:%M"));
  values.set("catalogue_url", url_for("main.export_csv", {{"report_name", "catalogue"}}));
  values.set("donors_url", url_for("main.export_csv", {{"report_name", "donors"}}));
  // The paper pack, once there is a guest or a lot to put on paper.
  values.set("has_paper_pack", flag(summary.total_lots > 0 || bidder_count(uow) > 0));
  values.set("paper_pack_url", url_for("main.paper_pack"));
  // Who did what, once anything was recorded.
  values.set("has_activity", flag(any_activity(uow)));
  values.set("activity_url", url_for("main.activity"));
  // Shown only once some lot states a fair market value.
  values.set("has_fair_market_values", flag(catalogue.has_values));
  values.set("sold_value_text", money_text(catalogue.sold_value, settings));
  values.set("above_value_text", money_text(catalogue.above_value, settings));
  values.set("sold_with_value", std::to_string(catalogue.sold_with_value));
  // Shown once the paddle raise has a gift: its figures by level, and what
  // was raised tonight, the lots sold and the gifts together.
  const NightTotals night = night_totals(uow);
  if (night.appeal.gifts > 0) {
    data appeal;
    appeal.set("total", money_text(night.appeal.total, settings));
    appeal.set("gifts", std::to_string(night.appeal.gifts));
    appeal.set("donors", std::to_string(night.appeal.donors));
    appeal.set("raised", money_text(night.raised, settings));
    data levels = data::type::list;
    for (const LevelFigures& level : night.appeal.levels) {
      data& row = append_object(levels);
      row.set("level", money_text(level.level, settings));
      row.set("gifts", std::to_string(level.gifts));
      row.set("amount", money_text(level.amount, settings));
    }
    appeal.set("levels", std::move(levels));
    values.set("has_appeal", flag(true));
    values.set("appeal", std::move(appeal));
    values.set("donations_url", url_for("main.export_csv", {{"report_name", "donations"}}));
  }
  // Shown once something was sold at a set price.
  if (!night.fixed_price.is_zero()) {
    values.set("has_fixed_price", flag(true));
    values.set("fixed_price_total", money_text(night.fixed_price, settings));
    values.set("fixed_price_url",
               url_for("main.export_csv", {{"report_name", "fixed_price_sales"}}));
  }
  // Shown once a guest has something to thank them for.
  if (summary.sold_lots > 0 || night.appeal.gifts > 0 || !night.fixed_price.is_zero()) {
    values.set("has_letters", flag(true));
    values.set("letters_url", url_for("main.thank_you_letters"));
  }
  std::vector<RenderedRows> rows;
  rows.push_back({"bidder_total_rows", bidder_total_rows(figures, settings)});
  rows.push_back({"lot_result_rows", lot_result_rows(lots, settings)});
  return page(ctx, "reports.html", std::move(values), "Reports", "reports", std::move(rows));
}

// GET /report/csv/<report_name>: the report written and sent as it is on
// disk; with ?excel=1, the same text after the UTF-8 byte-order mark, which
// Excel needs to read it as UTF-8. The mark is added as the file is sent, so
// the file in the reports folder is the plain one either way.
Response export_csv(RequestContext& ctx) {
  const std::string& report_name = ctx.text_param("report_name");
  try {
    ReportFile report = generate_report_csv(report_name, ctx.config().data_dir, ctx.db());
    Response response = download(report.path, report.file_name);
    if (ctx.query().value("excel") == "1") response.body.insert(0, kExcelByteOrderMark);
    return response;
  } catch (const InvalidValueError& refused) {
    ctx.flash("danger", shown_text(refused));
  } catch (const std::exception& failure) {
    ctx.flash("danger", "An error occurred while generating the CSV: " + shown_text(failure));
  }
  return redirect("main.reports");
}

}  // namespace gavel::handlers
