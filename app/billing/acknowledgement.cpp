#include "app/billing/acknowledgement.h"

#include <utility>

#include "app/billing/fair_market_value.h"

namespace gavel {

namespace {

// What the guest received for their purchases at a set price: things worth
// exactly what they cost, of which nothing is a gift.
std::string purchases_paragraph(const Money& subtotal, std::string_view symbol) {
  return "For your other purchases you received goods or services valued at " +
         subtotal.amount_text(symbol) +
         ", the price you paid for them, so no part of that is tax-deductible.";
}

}  // namespace

Acknowledgement acknowledgement(const BidderAccount& account, std::string_view symbol) {
  Acknowledgement letter;
  letter.bidder = account.bidder;
  letter.gifts = account.donations;
  letter.given = account.donated;
  const std::optional<TaxStatement>& statement = account.statement;
  for (const ChargeLine& line : account.lots().lines) {
    AcknowledgedLot& lot = letter.lots.emplace_back();
    lot.lot_number = line.number;
    lot.description = line.description;
    lot.paid = line.amount;
    lot.fair_market_value = line.fair_market_value;
    if (!statement) continue;
    for (const ValuedLot& valued : statement->valued_lots) {
      if (valued.lot_number == line.number) lot.above_value = valued.above_value;
    }
  }
  const Charges& purchases = account.purchases();
  letter.purchases = purchases.lines;
  letter.purchases_taxed = purchases.taxed;
  letter.purchases_tax = purchases.tax;
  letter.purchases_subtotal = purchases.subtotal;

  if (statement) {
    letter.statement = statement_paragraphs(*statement, symbol);
  } else if (!letter.lots.empty()) {
    // No lot states a value and there is no gift: the statement names the
    // lots it leaves out, as the invoice would beside a stated value.
    TaxStatement unvalued;
    for (const AcknowledgedLot& lot : letter.lots) unvalued.unvalued_lots.push_back(lot.lot_number);
    letter.statement = statement_paragraphs(unvalued, symbol);
  }
  if (!letter.purchases.empty()) {
    letter.statement.push_back(purchases_paragraph(letter.purchases_subtotal, symbol));
  }
  return letter;
}

std::vector<Acknowledgement> acknowledgements(UnitOfWork& uow, const std::vector<Bidder>& bidders,
                                              const Settings& settings) {
  std::vector<Acknowledgement> letters;
  letters.reserve(bidders.size());
  for (const BidderAccount& account : bidder_accounts(uow, bidders, settings)) {
    letters.push_back(acknowledgement(account, settings.currency_symbol));
  }
  return letters;
}

}  // namespace gavel
