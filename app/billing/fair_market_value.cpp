#include "app/billing/fair_market_value.h"

#include "app/billing/billing.h"

#include "app/models/database.h"
#include "app/models/unit_of_work.h"

namespace gavel {

Money amount_above_value(const Money& amount, const Money& fair_market_value) {
  Money above = amount - fair_market_value;
  return above > Money() ? above : Money::of("0.00");
}

std::optional<GoodsStatement> goods_statement(const std::vector<ValuedLine>& lines,
                                              const Money& donations) {
  GoodsStatement statement;
  bool any_value = false;
  for (const ValuedLine& line : lines) {
    if (!line.fair_market_value) {
      statement.unvalued_lots.push_back(line.lot_number);
      continue;
    }
    any_value = true;
    statement.fair_market_value = statement.fair_market_value + *line.fair_market_value;
    statement.above_value =
        statement.above_value + amount_above_value(line.amount, *line.fair_market_value);
  }
  if (!any_value) return std::nullopt;
  // Gifts count wholly: nothing is received for them.
  statement.donations = donations;
  statement.contribution = statement.above_value + donations;
  return statement;
}

namespace {

ValuedLine read_line(const Statement& row, int first) {
  ValuedLine line;
  line.lot_number = row.get_int(first);
  line.amount = Money::from_stored(row.get_double(first + 1));
  if (!row.is_null(first + 2))
    line.fair_market_value = Money::from_stored(row.get_double(first + 2));
  return line;
}

}  // namespace

std::optional<GoodsStatement> goods_statement(UnitOfWork& uow, std::int64_t bidder_id) {
  // The same lines as the invoice's (the database's test on the stored
  // amount), each with its lot's value.
  auto query = uow.db().prepare(
      "SELECT l.lot_number, s.winning_bid_amount, d.fair_market_value FROM sales s "
      "JOIN lots l ON l.id = s.lot_id LEFT JOIN lot_details d ON d.lot_id = l.id "
      "WHERE s.bidder_id = ? AND s.winning_bid_amount > 0 ORDER BY l.lot_number");
  query.bind(1, bidder_id);
  std::vector<ValuedLine> lines;
  while (query.step()) lines.push_back(read_line(query, 0));
  return goods_statement(lines, donations_total(donation_lines(uow, bidder_id)));
}

std::map<std::int64_t, GoodsStatement> goods_statements(UnitOfWork& uow) {
  std::map<std::int64_t, std::vector<ValuedLine>> lines_by_bidder;
  {
    auto query = uow.db().prepare(
        "SELECT s.bidder_id, l.lot_number, s.winning_bid_amount, d.fair_market_value FROM sales s "
        "JOIN lots l ON l.id = s.lot_id LEFT JOIN lot_details d ON d.lot_id = l.id "
        "WHERE s.bidder_id IS NOT NULL AND s.winning_bid_amount > 0 ORDER BY l.lot_number");
    while (query.step()) lines_by_bidder[query.get_int(0)].push_back(read_line(query, 1));
  }
  const std::map<std::int64_t, std::vector<DonationLine>> gifts = donation_lines_by_bidder(uow);
  std::map<std::int64_t, GoodsStatement> statements;
  for (const auto& [bidder_id, lines] : lines_by_bidder) {
    const auto given = gifts.find(bidder_id);
    const Money donated = given == gifts.end() ? Money::of("0.00") : donations_total(given->second);
    if (std::optional<GoodsStatement> statement = goods_statement(lines, donated)) {
      statements.emplace(bidder_id, std::move(*statement));
    }
  }
  return statements;
}

CatalogueFigures catalogue_figures(const std::vector<CatalogueEntry>& entries) {
  CatalogueFigures figures;
  for (const CatalogueEntry& entry : entries) {
    ++figures.lots;
    const std::optional<Money>& value = entry.details.fair_market_value;
    if (value) figures.has_values = true;
    if (!entry.sold) continue;
    ++figures.sold;
    if (!value || !entry.amount) continue;
    ++figures.sold_with_value;
    figures.sold_value = figures.sold_value + *value;
    figures.above_value = figures.above_value + amount_above_value(*entry.amount, *value);
  }
  return figures;
}

CatalogueFigures catalogue_figures(UnitOfWork& uow) { return catalogue_figures(catalogue(uow)); }

}  // namespace gavel
