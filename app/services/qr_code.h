// QR codes drawn as SVG, for the head desk's screen (the pairing address a
// phone's camera opens).
#pragma once

#include <string>
#include <string_view>

namespace gavel {

// An inline SVG image of a QR code (error correction level M, with its quiet
// zone) that holds `text` as bytes: black modules on white, one path, sized
// by its viewBox. `label` is the image's accessible name. Throws
// std::runtime_error when the text does not fit in a QR code.
std::string qr_code_svg(std::string_view text, std::string_view label);

}  // namespace gavel
