// The paddle a page showed, carried by its forms beside a record's id.
//
// SQLite gives a deleted row's id to the next row it stores (the tables have
// no AUTOINCREMENT), so an id in a page left open across a restore, or across
// the deletion of the newest guest, may name someone else by the time the form
// is sent. Forms that name a guest, a payment or a gift by id therefore also
// send the paddle number they showed, and the handler refuses the form when
// the id no longer belongs to that paddle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/routes/http.h"

namespace gavel {

// The form field that carries the paddle a page showed, on every form but the
// correction of a registration (where `paddle_number` is the new paddle).
inline constexpr std::string_view kShownPaddleField = "paddle_number";

// The paddle number the form says its page showed, when it sent one that
// reads as a form integer; none otherwise.
std::optional<std::int64_t> shown_paddle(const FormData& form,
                                         std::string_view field = kShownPaddleField);

// The message refusing a form whose page showed another paddle than
// `paddle_now`, the paddle of the guest the form's id names today (none when
// the id names nobody): "This page is out of date: paddle 501 is no longer
// that guest. Open the guest again." None when the paddles agree, and when
// the form has no such field at all (a script on this computer posting the id
// alone is taken at its word). A field that is not a paddle number never
// agrees.
std::optional<std::string> out_of_date_refusal(const FormData& form,
                                               std::optional<std::int64_t> paddle_now,
                                               std::string_view field = kShownPaddleField);

}  // namespace gavel
