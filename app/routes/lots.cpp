// The lot catalogue: lots entered before the evening with their donors and
// fair market values, listed with their results, edited and deleted while
// they have none; imported from a spreadsheet; and the look-up that shows
// the clerk a lot's donor and value.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/billing/fair_market_value.h"
#include "app/billing/refusals.h"
#include "app/models/activity.h"
#include "app/models/database.h"
#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/unit_of_work.h"
#include "app/routes/acting_desk.h"
#include "app/routes/csv_import.h"
#include "app/routes/handlers.h"
#include "app/routes/json_response.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/services/lot_catalogue_import.h"
#include "app/support/form_numbers.h"

namespace gavel::handlers {

namespace {

// Used when the number reader refuses nothing yet still gives no number.
constexpr const char* kBadNumber = "Lot number must be a whole number.";
constexpr const char* kNoDescription = "Description is required.";
// Built on each call, so the message names whatever limit amount_limit_text gives; used for a
// value that does not parse, is negative or is outside the bound.
std::string bad_value_message() {
  return "Fair market value must be an amount from 0 up to, not including, " + amount_limit_text() +
         ".";
}

// Shared by the look-up before a write and by the unique-violation catch, so both duplicate paths
// tell the user the same thing.
std::string taken_message(std::int64_t lot_number) {
  return "Lot #" + std::to_string(lot_number) + " already exists.";
}

// Text with nothing but white space in it counts as not given.
bool is_blank(std::string_view text) {
  // find_first_not_of gives npos for the empty string as well, so "" and " \t" both count as
  // blank.
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// What the add and edit forms send, once read and checked.
struct LotForm {
  // Left at 0 only in a LotForm that read_lot_form never returns; every returned form has it set
  // from the parsed number.
  std::int64_t lot_number = 0;
  std::string description;
  // Each optional part stays empty when its field was left blank.
  LotDetails details;
};

// Reads an optional amount of the bid ladder: none when blank; otherwise the
// amount, or the problem's message.
std::variant<std::optional<Money>, std::string> read_ladder_amount(const FormData& form,
                                                                   const std::string& field,
                                                                   std::string_view label) {
  // Three outcomes: an empty optional for a blank field, an optional holding the amount, or a
  // message; for example "abc" labelled "Opening bid" gives "Opening bid must be an amount, such
  // as 50 or 12.50.".
  const std::string text = form.value(field);
  if (is_blank(text)) return std::optional<Money>();
  std::optional<Money> amount = parse_form_decimal(text);
  if (!amount) return std::string(label) + " must be an amount, such as 50 or 12.50.";
  // Any further limits on ladder amounts come from ladder_amount_refusal, whose message is passed
  // back unchanged.
  if (auto refusal = ladder_amount_refusal(*amount, label)) return *refusal;
  // A typed -0 is stored as 0.
  return std::optional<Money>(amount->is_zero() ? Money::of("0") : *amount);
}

// Reads the form's fields; answers the first problem's message instead
// when there is one. The number is checked before the description, the
// description before the value, and the value before the opening bid and the
// minimum raise.
std::variant<LotForm, std::string> read_lot_form(const FormData& form) {
  LotForm lot;
  // The number reader may give its own refusal, which wins; a read with no refusal and no number
  // falls back to kBadNumber.
  const FieldNumber read = parse_coded_number(form.value("lot_number"), CodedNumber::kLot);
  if (!read.refusal.empty()) return read.refusal;
  const std::optional<std::int64_t> number = read.number;
  if (!number) return std::string(kBadNumber);
  lot.lot_number = *number;

  // Stored as typed, surrounding spaces included; only blankness is checked.
  lot.description = form.value("description");
  if (is_blank(lot.description)) return std::string(kNoDescription);

  // Likewise kept untrimmed; a blank donor leaves details.donor empty rather than storing an empty
  // name.
  std::string donor = form.value("donor");
  if (!is_blank(donor)) lot.details.donor = std::move(donor);

  std::string value_text = form.value("fair_market_value");
  if (!is_blank(value_text)) {
    std::optional<Money> value = parse_form_decimal(value_text);
    // A blank value means no value; otherwise, for example "-5" or "ten" both give the same
    // message.
    if (!value || value->is_negative() || !within_amount_bound(*value)) return bad_value_message();
    // A typed -0 is stored as 0.
    lot.details.fair_market_value = value->is_zero() ? Money::of("0") : *value;
  }
  // The opening bid is read before the minimum raise, so when both are wrong the user sees the
  // opening bid's message.
  auto opening = read_ladder_amount(form, "opening_bid", "Opening bid");
  if (auto* problem = std::get_if<std::string>(&opening)) return std::move(*problem);
  lot.details.opening_bid = std::get<std::optional<Money>>(opening);
  auto raise = read_ladder_amount(form, "minimum_raise", "Minimum raise");
  if (auto* problem = std::get_if<std::string>(&raise)) return std::move(*problem);
  lot.details.minimum_raise = std::get<std::optional<Money>>(raise);
  return lot;
}

// A lot's details as the activity log names them: "donor Ann Lee, value $150.00".
std::string details_text(const LotDetails& details, const Settings& settings) {
  // Starts empty, and each part begins with ", " so that add_lot can append it directly after the
  // description; with only a donor the result is ", donor Ann Lee".
  std::string text;
  if (details.donor) text += ", donor " + *details.donor;
  if (details.fair_market_value) {
    text += ", value " + money_text(*details.fair_market_value, settings);
  }
  if (details.opening_bid) text += ", opening bid " + money_text(*details.opening_bid, settings);
  if (details.minimum_raise) {
    text += ", minimum raise " + money_text(*details.minimum_raise, settings);
  }
  return text;
}

// What an edit changed, in words: "lot 12: lot number 12 → 13; donor (none) →
// Ann Lee"; none when it changed nothing.
std::optional<std::string> edit_detail(const Lot& before, const LotDetails& details_before,
                                       const LotForm& after, const Settings& settings) {
  // Absent amounts become empty text, the same as an absent donor, so every field is handed to the
  // ChangeList as a before and after string.
  const auto amount = [&settings](const std::optional<Money>& stated) {
    return stated ? money_text(*stated, settings) : std::string();
  };
  ChangeList changes;
  changes.add("lot number", std::to_string(before.lot_number), std::to_string(after.lot_number));
  changes.add("description", before.description, after.description);
  changes.add("donor", details_before.donor.value_or(""), after.details.donor.value_or(""));
  changes.add("fair market value", amount(details_before.fair_market_value),
              amount(after.details.fair_market_value));
  changes.add("opening bid", amount(details_before.opening_bid), amount(after.details.opening_bid));
  changes.add("minimum raise", amount(details_before.minimum_raise),
              amount(after.details.minimum_raise));
  // With no change, save_edited_lot still saves but writes no activity entry.
  if (changes.empty()) return std::nullopt;
  // The heading names the lot by its number before the edit.
  return "lot " + std::to_string(before.lot_number) + ": " + changes.text();
}

// Any other status, including an empty or unknown one, lists the whole catalogue.
CatalogueFilter filter_of(const std::string& status) {
  if (status == "sold") return CatalogueFilter::kSold;
  if (status == "unsold") return CatalogueFilter::kUnsold;
  return CatalogueFilter::kAll;
}

// The lot's state in words: not yet offered, sold (to whom, for how much), or
// passed (a result with no bidder, or for 0).
std::string status_text(const CatalogueEntry& entry, const Settings& settings) {
  // Offered is tested first; a sale missing its paddle or amount shows 0 and 0.00.
  if (!entry.offered) return "Not yet offered";
  if (!entry.sold) return "Passed";
  return "Sold to paddle " + std::to_string(entry.paddle_number.value_or(0)) + " for " +
         money_text(entry.amount.value_or(Money::of("0.00")), settings);
}

// The path of route `route_name` for the lot `id`, from the route's path for
// lot 0 split around its id once, so that rows need no route look-up each.
struct LotUrl {
  std::string before;
  std::string after;

  // Example: if the path for lot 0 is "/lots/0/edit", rfind finds "/0" at 5, before becomes
  // "/lots/" and after "/edit", so the id "42" gives "/lots/42/edit". The last "/0" is taken as
  // the id's place.
  explicit LotUrl(std::string_view route_name) {
    const std::string url = url_for(route_name, {{"lot_id", "0"}});
    const std::size_t at = url.rfind("/0");
    before = url.substr(0, at + 1);
    after = url.substr(at + 2);
  }
  std::string operator()(const std::string& id) const { return before + id + after; }
};

// One RowValues is reused for every row; each field is set anew each time, so nothing carries over
// from the row before.
std::string lot_rows(const std::vector<CatalogueEntry>& entries, const Settings& settings) {
  const LotUrl edit_url("main.edit_lot");
  const LotUrl delete_url("main.delete_lot");
  RowWriter rows("rows/lot_row.html", entries.size());
  RowValues row;
  for (const CatalogueEntry& entry : entries) {
    const std::string id = std::to_string(entry.lot.id);
    row.text("lot_number", std::to_string(entry.lot.lot_number));
    row.text("description", entry.lot.description);
    row.text("donor", entry.details.donor.value_or(""));
    // The flag and the text are set together so the template can tell no value from an empty one.
    row.flag("has_value", entry.details.fair_market_value.has_value());
    row.text("value_text", entry.details.fair_market_value
                               ? money_text(*entry.details.fair_market_value, settings)
                               : std::string());
    row.text("status", status_text(entry, settings));
    row.flag("sold", entry.sold);
    // Passed means offered without being sold.
    row.flag("passed", entry.offered && !entry.sold);
    // This only controls the button; delete_lot itself refuses any lot with a recorded result.
    row.flag("can_delete", !entry.offered);
    row.text("edit_url", edit_url(id));
    row.text("delete_url", delete_url(id));
    rows.add(row);
  }
  return rows.take();
}

// Counts become decimal text and amounts go through the currency settings.
data figures_data(const CatalogueFigures& figures, const Settings& settings) {
  data values;
  values.set("lots", std::to_string(figures.lots));
  values.set("sold", std::to_string(figures.sold));
  values.set("sold_with_value", std::to_string(figures.sold_with_value));
  values.set("sold_value", money_text(figures.sold_value, settings));
  values.set("above_value", money_text(figures.above_value, settings));
  return values;
}

// The catalogue imported from a spreadsheet through the shared import steps.
const CsvImportKind& lot_catalogue_kind() {
  // A function-local static, built once on first use; the upload and preview routes both receive
  // this same object.
  static const CsvImportKind kind{
      .kind = "lot_catalogue",
      .list_route = "main.lots",
      .upload_route = "main.lot_catalogue_upload",
      .preview_route = "main.lot_catalogue_preview",
      .nav = "lots",
      .title = "Import the catalogue",
      .file_input = "catalogue_file",
      .help = {"First row: lot_number (or Lot), description and optionally donor and "
               "fair_market_value (or FMV),",
               "written as 1200.00 or 1,200.00; other columns are left out. Comma or semicolon "
               "separated, UTF-8,",
               "at most 1 MiB. You see every row before anything is added."},
      .columns = lot_catalogue_columns(),
      .headings = {"Lot", "Description", "Donor", "Fair market value", "Opening bid",
                   "Minimum raise"},
      .one_record = "lot",
      .many_records = "lots",
      .plan = plan_lot_catalogue,
      .store = add_lot_catalogue,
  };
  return kind;
}

Response show_lots(RequestContext& ctx) {
  // The whole catalogue is always read, for the figures and for any_lots; a second, narrowed query
  // runs only when a search or a filter other than all is given.
  const std::string search_query = ctx.query().value("q");
  const std::string status = ctx.query().value("status");
  const CatalogueFilter filter = filter_of(status);
  UnitOfWork& uow = ctx.db();
  const Settings settings = settings_or_default(uow);
  const std::vector<CatalogueEntry> everything = catalogue(uow);
  const bool narrowed = !search_query.empty() || filter != CatalogueFilter::kAll;
  const std::vector<CatalogueEntry> shown =
      narrowed ? catalogue(uow, search_query, filter) : std::vector<CatalogueEntry>{};
  // A reference to whichever of the two lists is shown; both live until the function returns.
  const std::vector<CatalogueEntry>& listed = narrowed ? shown : everything;

  data values;
  // Figures come from everything, so the totals stay the same whatever is searched or filtered.
  values.set("figures", figures_data(catalogue_figures(everything), settings));
  values.set("has_lots", flag(!listed.empty()));
  values.set("any_lots", flag(!everything.empty()));
  values.set("listed_count", std::to_string(listed.size()));
  values.set("one_listed", flag(listed.size() == 1));
  values.set("search_query", search_query);
  values.set("searching", flag(!search_query.empty()));
  values.set("narrowed", flag(narrowed));
  values.set("filter_all", flag(filter == CatalogueFilter::kAll));
  values.set("filter_unsold", flag(filter == CatalogueFilter::kUnsold));
  values.set("filter_sold", flag(filter == CatalogueFilter::kSold));
  values.set("catalogue_csv_url", url_for("main.export_csv", {{"report_name", "catalogue"}}));
  values.set("donors_csv_url", url_for("main.export_csv", {{"report_name", "donors"}}));
  values.set("import", import_card(lot_catalogue_kind()));
  std::vector<RenderedRows> tables;
  tables.push_back({"lot_rows", lot_rows(listed, settings)});
  return page(ctx, "lots.html", std::move(values), "Catalogue", "lots", std::move(tables));
}

Response add_lot(RequestContext& ctx) {
  // Form problems are reported before any lock is taken or any row is read.
  auto read = read_lot_form(ctx.form());
  if (auto* problem = std::get_if<std::string>(&read)) {
    ctx.flash("danger", *problem);
    return redirect("main.lots");
  }
  const LotForm& form = std::get<LotForm>(read);
  // The write lock comes before the look-up, so that two desks adding the
  // same number are served one after the other.
  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  // This look-up gives the common case its message; a duplicate that still reaches the database is
  // caught as a unique violation below.
  if (find_lot_by_number(uow, form.lot_number)) {
    ctx.flash("danger", taken_message(form.lot_number));
    return redirect("main.lots");
  }
  Lot lot;
  lot.lot_number = form.lot_number;
  lot.description = form.description;
  try {
    add(uow, lot);
    save_lot_details(uow, lot.id, form.details);
    // The activity entry is written in the same unit as the lot and its details, so the commit
    // stores all three together.
    record_activity(uow, acting_desk_name(ctx), ActivityAction::kLotAdded,
                    "lot " + std::to_string(lot.lot_number) + ": " + lot.description +
                        details_text(form.details, settings_or_default(uow)));
    uow.commit();
  } catch (const DbError& error) {
    // Only a duplicate number becomes a message; any other database error is rethrown.
    if (!error.is_unique_violation()) throw;
    ctx.flash("danger", taken_message(form.lot_number));
    return redirect("main.lots");
  }
  ctx.flash("success", "Lot #" + std::to_string(lot.lot_number) + " added to the catalogue.");
  return redirect("main.lots");
}

// Amounts go into the form as fixed2 text, without the currency symbol, so that the values can be
// sent back and read again by parse_form_decimal.
Response show_edit_lot(RequestContext& ctx, const Lot& lot) {
  UnitOfWork& uow = ctx.db();
  const LotDetails details = find_lot_details(uow, lot.id);
  data values;
  values.set("lot_number", std::to_string(lot.lot_number));
  values.set("description", lot.description);
  values.set("donor", details.donor.value_or(""));
  values.set("fair_market_value",
             details.fair_market_value ? details.fair_market_value->fixed2() : std::string());
  values.set("opening_bid", details.opening_bid ? details.opening_bid->fixed2() : std::string());
  values.set("minimum_raise",
             details.minimum_raise ? details.minimum_raise->fixed2() : std::string());
  values.set("has_result", flag(find_sale_by_lot(uow, lot.id).has_value()));
  values.set("action", url_for("main.edit_lot", {{"lot_id", std::to_string(lot.id)}}));
  return page(ctx, "lot_edit.html", std::move(values),
              "Edit lot #" + std::to_string(lot.lot_number), "lots");
}

// edit_lot has already taken the write lock before reading this lot, so the duplicate check and
// the update run under one write.
Response save_edited_lot(RequestContext& ctx, Lot lot) {
  const std::map<std::string, std::string> here{{"lot_id", std::to_string(lot.id)}};
  auto read = read_lot_form(ctx.form());
  if (auto* problem = std::get_if<std::string>(&read)) {
    ctx.flash("danger", *problem);
    return redirect("main.edit_lot", here);
  }
  const LotForm& form = std::get<LotForm>(read);
  UnitOfWork& uow = ctx.db();
  // With the number unchanged, the duplicate check is skipped.
  if (form.lot_number != lot.lot_number) {
    std::optional<Lot> holder = find_lot_by_number(uow, form.lot_number);
    if (holder && holder->id != lot.id) {
      ctx.flash("danger", taken_message(form.lot_number));
      return redirect("main.edit_lot", here);
    }
  }
  try {
    // Worked out before the writes, while the stored details still hold their old values.
    const std::optional<std::string> changed =
        edit_detail(lot, find_lot_details(uow, lot.id), form, settings_or_default(uow));
    update_lot(uow, lot, form.lot_number, form.description);
    save_lot_details(uow, lot.id, form.details);
    if (changed) record_activity(uow, acting_desk_name(ctx), ActivityAction::kLotEdited, *changed);
    uow.commit();
  } catch (const DbError& error) {
    if (!error.is_unique_violation()) throw;
    ctx.flash("danger", taken_message(form.lot_number));
    return redirect("main.edit_lot", here);
  }
  ctx.flash("success", "Lot #" + std::to_string(lot.lot_number) + " updated.");
  return redirect("main.lots");
}

}  // namespace

// A POST adds a lot; any other method shows the catalogue.
Response lots(RequestContext& ctx) {
  if (ctx.method() == "POST") return add_lot(ctx);
  return show_lots(ctx);
}

Response edit_lot(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  // For a POST the lock is taken before the lot is read, so it is read and saved under the same
  // write; a GET reads without it.
  if (ctx.method() == "POST") uow.begin_write();
  Lot lot = get_or_404(find_lot(uow, ctx.int_param("lot_id")));
  if (ctx.method() == "POST") return save_edited_lot(ctx, std::move(lot));
  return show_edit_lot(ctx, lot);
}

Response delete_lot(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  // Locked before the lot is read, so the result check and the removal run under the same write.
  uow.begin_write();
  const Lot lot = get_or_404(find_lot(uow, ctx.int_param("lot_id")));
  const std::string name = "Lot #" + std::to_string(lot.lot_number);
  if (find_sale_by_lot(uow, lot.id)) {
    ctx.flash("danger", name + " has a recorded result and cannot be deleted.");
    return redirect("main.lots");
  }
  remove_lot(uow, lot);
  record_activity(uow, acting_desk_name(ctx), ActivityAction::kLotDeleted,
                  "lot " + std::to_string(lot.lot_number) + ": " + lot.description);
  uow.commit();
  ctx.flash("success", name + " (" + lot.description + ") deleted.");
  return redirect("main.lots");
}

// An unknown lot number gives an empty donor and value and has_result false rather than a 404,
// just as a lot with no details does.
Response get_lot_details(RequestContext& ctx) {
  UnitOfWork& uow = ctx.db();
  std::optional<Lot> lot = find_lot_by_number(uow, ctx.int_param("lot_number"));
  LotDetails details;
  bool has_result = false;
  if (lot) {
    details = find_lot_details(uow, lot->id);
    has_result = find_sale_by_lot(uow, lot->id).has_value();
  }
  const Settings settings = settings_or_default(uow);
  const std::optional<Money>& value = details.fair_market_value;
  // The value is given twice: as fixed2 text for filling an input and as money text for showing.
  return json_response({
      {"donor", details.donor.value_or("")},
      {"fair_market_value", value ? value->fixed2() : std::string()},
      {"fair_market_value_text", value ? money_text(*value, settings) : std::string()},
      {"has_result", has_result},
  });
}

// The upload and preview steps share one import description, so both use the same columns, routes
// and storage.
Response lot_catalogue_upload(RequestContext& ctx) {
  return receive_csv_upload(ctx, lot_catalogue_kind());
}

Response lot_catalogue_preview(RequestContext& ctx) {
  return csv_import_step(ctx, lot_catalogue_kind());
}

}  // namespace gavel::handlers
