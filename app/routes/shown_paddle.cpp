#include "app/routes/shown_paddle.h"

#include "app/support/form_numbers.h"

namespace gavel {

namespace {

// Text sent in place of a paddle, cut short so that a pasted page cannot
// flood the message.
std::string cut_short(std::string text) {
  constexpr std::size_t kLongest = 24;
  if (text.size() <= kLongest) return text;
  std::size_t cut = kLongest;
  // Never cut inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "…";
}

}  // namespace

std::optional<std::int64_t> shown_paddle(const FormData& form, std::string_view field) {
  const std::optional<std::string> text = form.get(field);
  if (!text) return std::nullopt;
  return parse_form_integer(*text);
}

std::optional<std::string> out_of_date_refusal(const FormData& form,
                                               std::optional<std::int64_t> paddle_now,
                                               std::string_view field) {
  const std::optional<std::string> text = form.get(field);
  if (!text) return std::nullopt;
  const std::optional<std::int64_t> shown = parse_form_integer(*text);
  if (shown && paddle_now && *shown == *paddle_now) return std::nullopt;
  const std::string paddle = shown ? std::to_string(*shown) : cut_short(*text);
  return "This page is out of date: paddle " + paddle +
         " is no longer that guest. Open the guest again.";
}

}  // namespace gavel
