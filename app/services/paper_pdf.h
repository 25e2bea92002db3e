// Paper for the night, drawn from the books: a silent-auction bid sheet for
// each lot, a paddle card for each guest, and the paper pack the door and the
// clerk work from if the laptop fails, as PDF documents to print.
//
// All are US Letter portrait, set like the invoice: in the standard Helvetica
// fonts when Windows-1252 holds every character, otherwise in the embedded
// fonts (DejaVu Sans, and the CJK fonts for what it lacks). Sheets and cards
// carry a Code 128 barcode, drawn as filled rectangles, that a USB scanner reads back:
// "L" and the lot number on a bid sheet, "P" and the paddle number on a card.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/lot_catalogue.h"
#include "app/models/records.h"

namespace gavel {

// A drawn document and what it could not show: characters no font has,
// drawn as U+FFFD, each once, in the order first met.
struct PaperDocument {
  std::string bytes;
  std::vector<char32_t> unprintable;
};

// The lines of a bid sheet's table, each for one bid.
inline constexpr std::size_t kBidSheetLines = 20;

// One page per lot, in the order given: the organisation's name, the lot
// number large beside its barcode, the description, the donor, the value,
// the opening bid and minimum raise when stated, and a ruled table of
// kBidSheetLines lines "Paddle # | Bid" whose bid column holds the least bid
// of each line when both the opening bid and the minimum raise are stated. A
// sheet whose description is too long for one page runs onto a second, each
// page saying so. No lots: one blank page. Throws PdfError.
PaperDocument bid_sheets_pdf(const std::vector<CatalogueEntry>& lots, const Settings& settings);

// Two cards per page, in the order given, a dashed line between them to cut
// along: the organisation's name, the paddle number as large as the card
// allows (200 pt and more for numbers of up to four digits), the guest's name
// and the barcode. No bidders: one blank page. Throws PdfError.
PaperDocument paddle_cards_pdf(const std::vector<Bidder>& bidders, const Settings& settings);

// The paper pack's blank clerking sheets, and the ruled lines of each.
inline constexpr std::size_t kClerkingSheets = 5;
inline constexpr std::size_t kClerkingSheetLines = 30;

// The paper pack, in four parts, each starting on a page of its own under the
// organisation's name and the part's title: the guests by name (in the order
// of name_sort_keys, then by paddle) with their paddle and phone; the guests
// by paddle number; the lots as given (number, description, donor, opening
// bid); and kClerkingSheets blank clerking sheets of kClerkingSheetLines lines
// "Lot | Paddle | Amount | Initials". A list that runs onto another page
// repeats its table's header there; every page's footer names its part and
// the page ("Guests by name — page 2 of 9"). `printed_at` is the time the
// guest lists say they were printed at. One font set for the whole pack: the
// standard fonts when every text fits Windows-1252. Throws PdfError, and
// SafeError when names cannot be sorted.
PaperDocument paper_pack_pdf(const std::vector<Bidder>& bidders,
                             const std::vector<CatalogueEntry>& lots, const Settings& settings,
                             std::string_view printed_at);

}  // namespace gavel
