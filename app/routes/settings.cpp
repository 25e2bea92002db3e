// The settings page: the organisation's name, the sales-tax rate and the
// currency symbol, which the invoices, the reports and every page title use.
#include <unicode/uchar.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/activity.h"
#include "app/models/lookups.h"
#include "app/models/unit_of_work.h"
#include "app/routes/acting_desk.h"
#include "app/routes/handlers.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/support/form_numbers.h"
#include "app/support/utf8.h"

namespace gavel::handlers {

namespace {

constexpr const char* kNameRequired = "Organization name is required.";
constexpr const char* kBadTaxRate =
    "Tax rate must be a number from 0 to 100 with at most two decimals.";
constexpr const char* kBadSymbol = "Currency symbol must be 1 to 5 characters.";
constexpr int kMaxSymbolCharacters = 5;

// `text` without the Unicode white space at either end.
std::string trim_space(std::string_view text) {
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for_each_code_point(text, [&](UChar32 c, std::size_t start, std::size_t end) {
    if (u_isUWhiteSpace(c)) return;
    if (!first) first = start;
    last = end;
  });
  return first ? std::string(text.substr(*first, last - *first)) : std::string();
}

// A symbol is 1 to 5 characters (code points, not bytes: "€" is one) and is not
// white space alone, which would show amounts with no symbol at all.
bool valid_currency_symbol(std::string_view symbol) {
  int count = 0;
  bool visible = false;
  for_each_code_point(symbol, [&](UChar32 c, std::size_t, std::size_t) {
    ++count;
    if (!u_isUWhiteSpace(c)) visible = true;
  });
  return visible && count >= 1 && count <= kMaxSymbolCharacters;
}

// The rate as typed, when it is a form decimal from 0 to 100 with at most two
// decimals (8.250 is fine, 8.255 is not); as two-decimal cents, never -0.00.
std::optional<Money> tax_rate_from(std::string_view text) {
  std::optional<Money> rate = parse_form_decimal(text);
  if (!rate || *rate < Money::from_int(0) || *rate > Money::from_int(100)) return std::nullopt;
  Money cents = rate->quantize_cents(Rounding::kHalfEven);
  if (cents != *rate) return std::nullopt;
  return cents.is_zero() ? Money::of("0.00") : cents;
}

// What saving changed, in words: "tax rate 0.00% → 8.25%; currency symbol $ →
// €"; none when it changed nothing.
std::optional<std::string> settings_detail(const std::optional<Settings>& before,
                                           const Settings& after) {
  const auto rate = [](const Settings& settings) {
    return settings.tax_rate_percent.fixed2() + "%";
  };
  ChangeList changes;
  changes.add("organization name", before ? before->organization_name : "",
              after.organization_name);
  changes.add("tax rate", before ? rate(*before) : "", rate(after));
  changes.add("currency symbol", before ? before->currency_symbol : "", after.currency_symbol);
  if (changes.empty()) return std::nullopt;
  return changes.text();
}

Response refuse(RequestContext& ctx, const char* message) {
  ctx.flash("danger", message);
  return redirect("main.settings");
}

Response save_settings(RequestContext& ctx) {
  FormData& form = ctx.form();
  // Surrounding spaces are dropped; a name of spaces alone counts as empty.
  std::string name = trim_space(form.value("organization_name"));
  if (name.empty()) return refuse(ctx, kNameRequired);
  std::optional<Money> rate = tax_rate_from(form.value("tax_rate_percent"));
  if (!rate) return refuse(ctx, kBadTaxRate);
  std::string symbol = form.value("currency_symbol");
  if (!valid_currency_symbol(symbol)) return refuse(ctx, kBadSymbol);

  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  std::optional<Settings> current = get_settings(uow);
  Settings updated = current.value_or(Settings{});
  updated.organization_name = name;
  updated.tax_rate_percent = *rate;
  updated.currency_symbol = symbol;
  if (current) {
    update_settings(uow, updated);
  } else {
    add(uow, updated);
  }
  if (const std::optional<std::string> changed = settings_detail(current, updated)) {
    record_activity(uow, acting_desk_name(ctx), ActivityAction::kSettingsSaved, *changed);
  }
  uow.commit();
  ctx.flash("success", "Settings saved.");
  return redirect("main.settings");
}

}  // namespace

Response settings(RequestContext& ctx) {
  if (ctx.method() == "POST") return save_settings(ctx);
  Settings current = settings_or_default(ctx.db());
  data values;
  values.set("save_url", url_for("main.settings"));
  values.set("example_amount", money_text(Money::of("1234.50"), current));
  return page(ctx, "settings.html", values, "Settings", "settings");
}

}  // namespace gavel::handlers
