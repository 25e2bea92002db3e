/*
 * Builds an inline SVG of a QR code with the zint library. A symbol is created, set to byte-mode
 * QR at level M with quiet zones, encoded, then buffered as zint's vector output. Each of that
 * output's rectangles becomes one subpath of a single black path, drawn over a white rectangle the
 * size of the viewBox. The two helpers format coordinates and escape the label for its attribute.
 */
#include "app/services/qr_code.h"

#include <zint.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace gavel {

namespace {

struct SymbolDeleter {
  // Lets the unique_ptr free the symbol on every path out of qr_code_svg, including the throw
  // after a failed encode.
  void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};

std::string number(float value) {
  char text[32];
  // %g drops trailing zeros, so 2.0 prints as "2" and 0.5 as "0.5", which keeps the path data
  // short.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// The label lands inside a double-quoted attribute, so both quote characters are replaced along
// with the markup characters.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string qr_code_svg(std::string_view text, std::string_view label) {
  std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
  if (!symbol) throw std::runtime_error("Could not draw the QR code: out of memory.");
  symbol->symbology = BARCODE_QRCODE;
  // DATA_MODE makes zint take the bytes as given, with no character-set conversion.
  symbol->input_mode = DATA_MODE;
  symbol->option_1 = 2;  // error correction level M
  symbol->output_options |= BARCODE_QUIET_ZONES;
  const int encoded =
      ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  // A null vector is treated as failure too, so the dereference below is only reached with a
  // vector to read; errtxt carries zint's reason.
  if (encoded >= ZINT_ERROR || ZBarcode_Buffer_Vector(symbol.get(), 0) >= ZINT_ERROR ||
      symbol->vector == nullptr) {
    throw std::runtime_error(std::string("Could not draw the QR code: ") + symbol->errtxt);
  }
  const zint_vector& vector = *symbol->vector;
  const std::string width = number(vector.width);
  const std::string height = number(vector.height);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + width + " " +
                    height + "\" role=\"img\" aria-label=\"" + xml_escaped(label) +
                    "\" shape-rendering=\"crispEdges\"><rect width=\"" + width + "\" height=\"" +
                    height + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  // Each rectangle becomes a closed subpath: move to its corner, across by its width, down by its
  // height, back, close. For example, x 4, y 4, width 2, height 1 gives "M4 4h2v1h-2z".
  for (const zint_vector_rect* rect = vector.rectangles; rect != nullptr; rect = rect->next) {
    svg += "M" + number(rect->x) + " " + number(rect->y) + "h" + number(rect->width) + "v" +
           number(rect->height) + "h-" + number(rect->width) + "z";
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace gavel
