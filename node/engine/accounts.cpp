/*
 * Gives each user name an id and books fills into that user's position per market. The id indexes
 * names_, positions_ and openOrders_ alike, so intern must grow all three together.
 */
#include "node/engine/accounts.h"

namespace node::engine {

uint32_t Accounts::intern(std::string_view name) {
  if (std::optional<uint32_t> known = find(name)) return *known;
  auto user = static_cast<uint32_t>(names_.size());
  // The index keys on the string inside the deque, whose elements stay put as it grows.
  ids_.insert(names_.emplace_back(name), user);
  positions_.emplace_back(marketCount_);
  openOrders_.push_back(0);
  return user;
}

std::optional<uint32_t> Accounts::find(std::string_view name) const {
  return ids_.find(name);
}

void Accounts::applyFill(uint32_t user, uint32_t market, Side side, Qty units, double price) {
  PositionRecord& p = positions_[user][market];
  Wide delta = side == Side::Buy ? Wide{units} : -Wide{units};
  Wide before = p.units;
  Wide after = before + delta;
  bool increasing = before == 0 || (before > 0) == (delta > 0);
  if (increasing) {
    double held = toSize(before < 0 ? -before : before);
    double added = toSize(units);
    p.entryPrice = (p.entryPrice * held + price * added) / (held + added);
  } else {
    // Long 2 at 100, sell 3 at 110: closing is 2, realised PnL gains 20, and the short 1 left
    // enters at 110.
    Wide closing = before < 0 ? -before : before;
    if (closing > units) closing = units;
    double direction = before > 0 ? 1.0 : -1.0;
    p.realisedPnl += (price - p.entryPrice) * toSize(closing) * direction;
    if (after == 0) {
      p.entryPrice = 0;
    } else if ((after > 0) != (before > 0)) {
      p.entryPrice = price;
    }
  }
  p.units = after;
}

}  // namespace node::engine
