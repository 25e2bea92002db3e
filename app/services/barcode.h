// Code 128 barcodes as bars, for drawing into PDF documents (no image files):
// what a USB scanner reads back from a printed bid sheet or paddle card.
#pragma once

#include <string_view>
#include <vector>

namespace gavel {

// One bar: its left edge and width in modules from the symbol's left edge
// (its quiet zone included); every bar spans the symbol's whole height.
struct Bar {
  double left;
  double width;
};

// A Code 128 symbol with its quiet zones, without the human-readable text.
struct Barcode {
  double modules;  // the whole width, quiet zones included
  std::vector<Bar> bars;
};

// The Code 128 symbol that holds `text` as bytes. Throws std::runtime_error
// when zint cannot encode it.
Barcode code128(std::string_view text);

}  // namespace gavel
