#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/engine/name_index.h"
#include "node/engine/quantity.h"
#include "node/engine/types.h"

namespace node::engine {

struct PositionRecord {
  Wide units = 0;  // signed: buys add, sells subtract
  double entryPrice = 0;
  double realisedPnl = 0;
};

// Users by name and their positions per market. A user exists from the
// first order it places.
class Accounts {
 public:
  explicit Accounts(size_t marketCount) : marketCount_(marketCount) {}

  uint32_t intern(std::string_view name);
  std::optional<uint32_t> find(std::string_view name) const;
  // Names never move nor change once interned: trades view them.
  const std::string& name(uint32_t user) const { return names_[user]; }
  size_t size() const { return names_.size(); }

  const PositionRecord& position(uint32_t user, uint32_t market) const { return positions_[user][market]; }
  // Average entry on increase, realised PnL on reduce, entry = price when
  // the position flips through zero.
  void applyFill(uint32_t user, uint32_t market, Side side, Qty units, double price);

  // Open orders (resting, or stops awaiting their trigger), kept by the
  // engine as they open and close: of one user, of all, and how many
  // users hold any.
  size_t openOrders(uint32_t user) const { return openOrders_[user]; }
  size_t openOrdersInAll() const { return openInAll_; }
  size_t usersWithOpenOrders() const { return usersWithOpen_; }
  void addOpen(uint32_t user) {
    if (openOrders_[user]++ == 0) ++usersWithOpen_;
    ++openInAll_;
  }
  void removeOpen(uint32_t user) {
    if (--openOrders_[user] == 0) --usersWithOpen_;
    --openInAll_;
  }

 private:
  size_t marketCount_;
  NameIndex ids_;  // keys view names_
  std::deque<std::string> names_;
  std::vector<std::vector<PositionRecord>> positions_;
  std::vector<size_t> openOrders_;
  size_t openInAll_ = 0;
  size_t usersWithOpen_ = 0;
};

}  // namespace node::engine
