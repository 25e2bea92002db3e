// Writing one CSV field: the quoting every CSV file Gavel writes shares.
#pragma once

#include <string>
#include <string_view>

namespace gavel {

// Appends `field` to `out`, enclosed in double quotes (inner quotes doubled)
// only when it holds one of `separators`, a double quote, a carriage return or
// a line feed; otherwise exactly as it stands.
void append_csv_field(std::string& out, std::string_view field, std::string_view separators = ",");

}  // namespace gavel
