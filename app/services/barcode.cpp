/*
 * Encodes text as Code 128 through zint, has zint render it as vectors, and turns each of zint's
 * rectangles into a Bar whose left edge and width are in modules rather than zint's units.
 */
#include "app/services/barcode.h"

#include <zint.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace gavel {

namespace {

// Lets unique_ptr free the zint symbol on every exit, the throws included.
struct SymbolDeleter {
  void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};

// zint's vectors give each module this many units at scale 1.
constexpr double kUnitsPerModule = 2.0;

}  // namespace

Barcode code128(std::string_view text) {
  std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
  if (!symbol) throw std::runtime_error("Could not draw the barcode: out of memory.");
  symbol->symbology = BARCODE_CODE128;
  symbol->input_mode = DATA_MODE;
  symbol->output_options |= BARCODE_QUIET_ZONES;
  symbol->show_hrt = 0;
  symbol->height = 50;
  const int encoded =
      ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  // Encoding or rendering can fail; zint's own error text goes into the message.
  if (encoded >= ZINT_ERROR || ZBarcode_Buffer_Vector(symbol.get(), 0) >= ZINT_ERROR ||
      symbol->vector == nullptr) {
    throw std::runtime_error(std::string("Could not draw the barcode: ") + symbol->errtxt);
  }
  Barcode barcode;
  // Halving zint's units gives modules: a vector 200 units wide is 100 modules.
  barcode.modules = symbol->vector->width / kUnitsPerModule;
  for (const zint_vector_rect* rect = symbol->vector->rectangles; rect != nullptr;
       rect = rect->next) {
    barcode.bars.push_back(Bar{rect->x / kUnitsPerModule, rect->width / kUnitsPerModule});
  }
  return barcode;
}

}  // namespace gavel
