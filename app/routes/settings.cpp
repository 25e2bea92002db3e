// The settings page: the organisation's name, the sales-tax rate and the
// currency symbol, which the invoices, the reports and every page title use;
// and, in a second form of its own, what the thank-you letters print.
#include <unicode/uchar.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/activity.h"
#include "app/models/letter_settings.h"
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

constexpr const char* kAddressRequired =
    "Postal address is required: the letters print it below the name of the organization.";
constexpr const char* kBadAddress =
    "Postal address must be at most 6 lines of at most 100 characters each.";
constexpr const char* kBadContact = "Contact line must be one line of at most 200 characters.";
constexpr const char* kSignatoryRequired =
    "Signatory is required: the letters print the name under the signature line.";
constexpr const char* kBadSignatory = "Signatory must be one line of at most 100 characters.";
constexpr const char* kBadTaxId =
    "Tax registration number must be one line of at most 40 characters.";
constexpr std::size_t kAddressLines = 6;
constexpr std::size_t kAddressLineCharacters = 100;
constexpr std::size_t kContactCharacters = 200;
constexpr std::size_t kSignatoryCharacters = 100;
constexpr std::size_t kTaxIdCharacters = 40;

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

// `text` without surrounding white space, when it is one line of at most
// `most` characters (code points) with no control character; none otherwise.
std::optional<std::string> one_line(std::string_view text, std::size_t most) {
  std::string line = trim_space(text);
  std::size_t count = 0;
  bool control = false;
  for_each_code_point(line, [&](UChar32 c, std::size_t, std::size_t) {
    ++count;
    if (u_charType(c) == U_CONTROL_CHAR || c == 0x2028 || c == 0x2029) control = true;
  });
  if (control || count > most) return std::nullopt;
  return line;
}

// The postal address typed in the text area, its lines trimmed, blank lines
// dropped, joined by "\n"; none when a line is too long, holds a control
// character, or there are too many lines. An address of no line is "".
std::optional<std::string> postal_address_from(std::string_view text) {
  std::string address;
  std::size_t lines = 0;
  while (true) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::optional<std::string> line = one_line(text.substr(0, end), kAddressLineCharacters);
    if (!line) return std::nullopt;
    if (!line->empty()) {
      if (++lines > kAddressLines) return std::nullopt;
      address += (address.empty() ? "" : "\n") + *line;
    }
    if (end == std::string_view::npos) return address;
    text.remove_prefix(end + 1);
  }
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

// What saving the letters' form changed, in words; an address's lines are
// joined by commas.
std::optional<std::string> letters_detail(const LetterSettings& before,
                                          const LetterSettings& after) {
  const auto one_row = [](std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
      text.replace(at, 1, ", ");
    }
    return text;
  };
  ChangeList changes;
  changes.add("letters' postal address", one_row(before.postal_address),
              one_row(after.postal_address));
  changes.add("letters' contact line", before.contact_line, after.contact_line);
  changes.add("letters' signatory", before.signatory, after.signatory);
  changes.add("tax registration number", before.tax_id, after.tax_id);
  if (changes.empty()) return std::nullopt;
  return changes.text();
}

}  // namespace

Response settings(RequestContext& ctx) {
  if (ctx.method() == "POST") return save_settings(ctx);
  UnitOfWork& uow = ctx.db();
  Settings current = settings_or_default(uow);
  const LetterSettings letters = letter_settings(uow);
  data values;
  values.set("save_url", url_for("main.settings"));
  values.set("example_amount", money_text(Money::of("1234.50"), current));
  data letter_values;
  letter_values.set("postal_address", letters.postal_address);
  letter_values.set("contact_line", letters.contact_line);
  letter_values.set("signatory", letters.signatory);
  letter_values.set("tax_id", letters.tax_id);
  values.set("letters", std::move(letter_values));
  values.set("letters_save_url", url_for("main.save_letter_details"));
  values.set("letters_url", url_for("main.thank_you_letters"));
  return page(ctx, "settings.html", values, "Settings", "settings");
}

// Every field is read and checked before anything is stored: the first
// problem is reported and nothing changes.
Response save_letter_details(RequestContext& ctx) {
  FormData& form = ctx.form();
  LetterSettings updated;
  const std::optional<std::string> address = postal_address_from(form.value("postal_address"));
  if (!address) return refuse(ctx, kBadAddress);
  if (address->empty()) return refuse(ctx, kAddressRequired);
  updated.postal_address = *address;
  const std::optional<std::string> contact =
      one_line(form.value("contact_line"), kContactCharacters);
  if (!contact) return refuse(ctx, kBadContact);
  updated.contact_line = *contact;
  const std::optional<std::string> signatory =
      one_line(form.value("signatory"), kSignatoryCharacters);
  if (!signatory) return refuse(ctx, kBadSignatory);
  if (signatory->empty()) return refuse(ctx, kSignatoryRequired);
  updated.signatory = *signatory;
  const std::optional<std::string> tax_id = one_line(form.value("tax_id"), kTaxIdCharacters);
  if (!tax_id) return refuse(ctx, kBadTaxId);
  updated.tax_id = *tax_id;

  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  const LetterSettings before = letter_settings(uow);
  save_letter_settings(uow, updated);
  if (const std::optional<std::string> changed = letters_detail(before, updated)) {
    record_activity(uow, acting_desk_name(ctx), ActivityAction::kSettingsSaved, *changed);
  }
  uow.commit();
  ctx.flash("success", "Letter settings saved.");
  return redirect("main.settings");
}

}  // namespace gavel::handlers
