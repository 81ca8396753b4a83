#include "node/engine/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <utility>

#include "node/engine/accounts.h"
#include "node/engine/book.h"
#include "node/engine/order_store.h"
#include "node/engine/quantity.h"

namespace engine {

namespace {

struct Market {
  std::string symbol;
  std::string quote;
  Book book;
  Ticks lastPrice = 0;
  std::deque<Trade> trades;
};

// "BTC-USD" -> "USD"; a symbol without a separator settles in USD.
std::string quoteOf(const std::string& symbol) {
  size_t cut = symbol.find_last_of("-/");
  if (cut == std::string::npos || cut + 1 == symbol.size()) return "USD";
  return symbol.substr(cut + 1);
}

int64_t systemNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PlaceResult rejected(std::string message) {
  PlaceResult result;
  result.status = OrderStatus::Rejected;
  result.message = std::move(message);
  return result;
}

}  // namespace

struct Engine::Impl {
  Impl(std::vector<std::string> marketNames, EngineOptions opts)
      : names(std::move(marketNames)),
        options(std::move(opts)),
        accounts(names.size()),
        orders(options.finishedOrderHistory) {
    if (!options.clock) options.clock = systemNanos;
    markets.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      markets[i].symbol = names[i];
      markets[i].quote = quoteOf(names[i]);
      marketIds.emplace(names[i], static_cast<uint32_t>(i));
    }
  }

  const uint32_t* marketId(const std::string& symbol) const {
    auto it = marketIds.find(symbol);
    return it == marketIds.end() ? nullptr : &it->second;
  }

  std::string unknownMarket(const std::string& symbol) const {
    std::string text = "unknown market \"" + symbol + "\" (markets:";
    for (const auto& name : names) text += " " + name;
    return text + ")";
  }

  // Empty message: the request is well formed; units and ticks hold its
  // size and its limit price (0 for a market order).
  std::string validate(const OrderRequest& r, Qty& units, Ticks& ticks) const {
    if (!known(r.type)) return "unknown order type " + std::to_string(int(r.type));
    if (!known(r.side)) return "unknown order side " + std::to_string(int(r.side));
    if (!known(r.tif)) return "unknown time in force " + std::to_string(int(r.tif));
    if (r.symbol.empty()) return "symbol is empty";
    if (marketId(r.symbol) == nullptr) return unknownMarket(r.symbol);
    if (r.type != OrderType::Limit && r.type != OrderType::Market) {
      return std::string("order type ") + orderTypeName(r.type) + " is not supported";
    }
    switch (toUnits(r.size, Engine::kMaxSize, units)) {
      case QtyError::None:
        break;
      case QtyError::NotFinite:
        return "size must be a finite number";
      case QtyError::NotPositive:
        return "size must be greater than 0";
      case QtyError::TooLarge:
        return "size must be at most 1000000000";
      case QtyError::OffStep:
        return "size must be a multiple of 0.00000001";
    }
    if (!std::isfinite(r.price)) return "price must be a finite number";
    ticks = 0;
    if (r.type == OrderType::Limit) {
      switch (toUnits(r.price, Engine::kMaxPrice, ticks)) {
        case QtyError::None:
          break;
        case QtyError::NotFinite:
        case QtyError::NotPositive:
          return "price must be greater than 0 for a limit order";
        case QtyError::TooLarge:
          return "price must be at most 10000000000";
        case QtyError::OffStep:
          return "price must be a multiple of 0.00000001";
      }
    }
    if (r.postOnly && r.type == OrderType::Market) return "a market order cannot be post-only";
    if (r.postOnly && (r.tif == TimeInForce::Ioc || r.tif == TimeInForce::Fok)) {
      return std::string("a post-only order cannot be ") + timeInForceName(r.tif);
    }
    return {};
  }

  // Within one operation every touched level is distinct: the maker side
  // is visited level by level, and the taker side gets at most its rest.
  void touch(Side side, Ticks price) { touched.emplace_back(side, price); }

  void emitDelta(const Market& market, int64_t now) {
    if (sink == nullptr || touched.empty()) return;
    BookDelta delta;
    delta.symbol = market.symbol;
    delta.timestamp = now;
    delta.sequence = sequence;
    for (const auto& [side, price] : touched) {
      (side == Side::Buy ? delta.bids : delta.asks).push_back(market.book.levelAt(side, price));
    }
    std::sort(delta.bids.begin(), delta.bids.end(), [](const Level& a, const Level& b) { return a.price > b.price; });
    std::sort(delta.asks.begin(), delta.asks.end(), [](const Level& a, const Level& b) { return a.price < b.price; });
    sink->onBookDelta(delta);
  }

  void recordTrade(Market& market, Trade trade) {
    market.trades.push_back(std::move(trade));
    while (market.trades.size() > options.tradeHistory) market.trades.pop_front();
  }

  OrderInfo info(const OrderRecord& o) const {
    OrderInfo out;
    out.id = o.id;
    out.symbol = names[o.market];
    out.type = o.type;
    out.side = o.side;
    out.price = toPrice(o.price);
    out.size = toSize(o.size);
    out.filled = toSize(o.filled);
    out.remaining = toSize(o.remaining());
    out.status = o.status;
    out.userId = accounts.name(o.user);
    out.clientId = o.clientId;
    out.timestamp = o.timestamp;
    out.tif = o.tif;
    out.postOnly = o.postOnly;
    out.reduceOnly = o.reduceOnly;
    return out;
  }

  PlaceResult place(const OrderRequest& r) {
    Qty units = 0;
    Ticks limit = 0;
    if (std::string problem = validate(r, units, limit); !problem.empty()) return rejected(std::move(problem));
    uint32_t m = *marketId(r.symbol);
    Market& market = markets[m];
    Book& book = market.book;
    bool isMarket = r.type == OrderType::Market;

    if (r.reduceOnly) {
      std::optional<uint32_t> known = accounts.find(r.userId);
      Wide held = known ? accounts.position(*known, m).units : 0;
      Wide reducible = r.side == Side::Buy ? -held : held;
      if (reducible < units) return rejected("reduce-only order would increase the position");
    }
    if (r.type == OrderType::Limit && (r.tif == TimeInForce::Gtc || r.tif == TimeInForce::Day)) {
      std::optional<uint32_t> known = accounts.find(r.userId);
      if (known && accounts.openOrders(*known) >= options.maxOpenOrdersPerUser) {
        return rejected("too many open orders: at most " + std::to_string(options.maxOpenOrdersPerUser) +
                        " per user; cancel some first");
      }
    }
    if (r.postOnly) {
      const LevelMap& other = book.side(Book::opposite(r.side));
      if (!other.empty() && Book::acceptable(r.side, false, limit, other.begin()->first)) {
        return rejected("post-only order would cross the book");
      }
    }

    int64_t now = options.clock();
    ++sequence;
    ++orderCount;
    OrderRecord& order = orders.create();
    uint64_t id = order.id;
    order.market = m;
    order.user = accounts.intern(r.userId);
    order.clientId = r.clientId;
    order.type = r.type;
    order.side = r.side;
    order.tif = r.tif;
    order.postOnly = r.postOnly;
    order.reduceOnly = r.reduceOnly;
    order.price = limit;
    order.size = units;
    order.timestamp = now;

    PlaceResult result;
    result.orderId = id;
    bool fillOrKill = r.tif == TimeInForce::Fok;
    if (!fillOrKill || book.fillable(r.side, isMarket, limit, units) >= units) {
      match(market, order, isMarket, now, result.trades);
    }

    if (order.remaining() == 0) {
      order.status = OrderStatus::Filled;
      result.message = "order filled";
    } else if (isMarket || r.tif == TimeInForce::Ioc || fillOrKill) {
      order.status = OrderStatus::Cancelled;
      result.message =
          order.filled == 0 ? "order cancelled: nothing to fill" : "order partially filled, remainder cancelled";
    } else {
      order.status = order.filled == 0 ? OrderStatus::Open : OrderStatus::Partial;
      book.rest(order);
      accounts.addOpen(order.user);
      touch(order.side, order.price);
      result.message = order.filled == 0 ? "order resting" : "order partially filled, remainder resting";
    }
    result.status = order.status;
    result.filled = toSize(order.filled);
    result.remaining = toSize(order.remaining());

    if (sink != nullptr) {
      for (const Trade& t : result.trades) sink->onTrade(t);
    }
    emitDelta(market, now);
    touched.clear();
    if (!order.resting) orders.finished(order);
    return result;
  }

  void match(Market& market, OrderRecord& taker, bool isMarket, int64_t now, std::vector<Trade>& out) {
    Side makerSide = Book::opposite(taker.side);
    LevelMap& levels = market.book.side(makerSide);
    while (taker.remaining() > 0 && !levels.empty()) {
      auto levelIt = levels.begin();
      Ticks price = levelIt->first;
      if (!Book::acceptable(taker.side, isMarket, taker.price, price)) break;
      touch(makerSide, price);
      // The level may vanish with its last maker: step by the next pointer first.
      for (OrderRecord* maker = levelIt->second.head; maker != nullptr && taker.remaining() > 0;) {
        OrderRecord* next = maker->next;
        Qty fill = std::min(taker.remaining(), maker->remaining());
        execute(market, taker, *maker, fill, price, now, out);
        if (maker->remaining() == 0) {
          market.book.unlink(*maker);
          accounts.removeOpen(maker->user);
          maker->status = OrderStatus::Filled;
          orders.finished(*maker);
        } else {
          maker->status = OrderStatus::Partial;
        }
        maker = next;
      }
    }
  }

  void execute(Market& market, OrderRecord& taker, OrderRecord& maker, Qty fill, Ticks ticks, int64_t now,
               std::vector<Trade>& out) {
    double price = toPrice(ticks);
    taker.filled += fill;
    maker.filled += fill;
    maker.level->second.total -= fill;
    bool takerBuys = taker.side == Side::Buy;
    const OrderRecord& buyer = takerBuys ? taker : maker;
    const OrderRecord& seller = takerBuys ? maker : taker;
    accounts.applyFill(buyer.user, buyer.market, Side::Buy, fill, price);
    accounts.applyFill(seller.user, seller.market, Side::Sell, fill, price);
    Trade trade;
    trade.id = nextTradeId++;
    trade.symbol = market.symbol;
    trade.price = price;
    trade.size = toSize(fill);
    trade.takerSide = taker.side;
    trade.buyOrderId = buyer.id;
    trade.sellOrderId = seller.id;
    trade.buyerId = accounts.name(buyer.user);
    trade.sellerId = accounts.name(seller.user);
    trade.timestamp = now;
    market.lastPrice = ticks;
    ++tradeCount;
    out.push_back(trade);
    recordTrade(market, std::move(trade));
  }

  CancelResult cancel(uint64_t id, const std::string& userId) {
    std::string name = "order " + std::to_string(id);
    OrderRecord* found = orders.find(id);
    if (found == nullptr) return {false, name + " not found"};
    OrderRecord& order = *found;
    if (accounts.name(order.user) != userId) return {false, name + " belongs to another user"};
    if (!order.resting) {
      return {false, name + (order.status == OrderStatus::Filled ? " is already filled" : " is already cancelled")};
    }
    Market& market = markets[order.market];
    int64_t now = options.clock();
    ++sequence;
    market.book.unlink(order);
    accounts.removeOpen(order.user);
    order.status = OrderStatus::Cancelled;
    touch(order.side, order.price);
    emitDelta(market, now);
    touched.clear();
    orders.finished(order);
    return {true, name + " cancelled"};
  }

  std::vector<OrderInfo> list(const OrderFilter& f) const {
    std::vector<const OrderRecord*> hits;
    std::optional<uint32_t> user;
    if (!f.userId.empty()) {
      user = accounts.find(f.userId);
      if (!user) return {};
    }
    const uint32_t* market = nullptr;
    if (!f.symbol.empty()) {
      market = marketId(f.symbol);
      if (market == nullptr) return {};
    }
    orders.forEach([&](const OrderRecord& o) {
      if (user && o.user != *user) return;
      if (market != nullptr && o.market != *market) return;
      if (f.status && o.status != *f.status) return;
      if (f.openOnly && !o.resting) return;
      hits.push_back(&o);
    });
    size_t skip = 0;
    if (f.limit > 0 && hits.size() > static_cast<size_t>(f.limit)) skip = hits.size() - static_cast<size_t>(f.limit);
    std::vector<OrderInfo> out;
    out.reserve(hits.size() - skip);
    for (size_t i = skip; i < hits.size(); ++i) out.push_back(info(*hits[i]));
    return out;
  }

  PositionInfo positionInfo(uint32_t m, const PositionRecord& p) const {
    PositionInfo out;
    out.symbol = names[m];
    out.size = toSize(p.units);
    out.entryPrice = p.entryPrice;
    out.markPrice = toPrice(markets[m].lastPrice);
    out.pnl = (out.markPrice - out.entryPrice) * out.size;
    out.margin = std::abs(out.size) * out.markPrice * options.marginRate;
    out.realisedPnl = p.realisedPnl;
    return out;
  }

  std::vector<std::string> names;
  EngineOptions options;
  std::vector<Market> markets;
  std::unordered_map<std::string, uint32_t> marketIds;
  Accounts accounts;
  OrderStore orders;
  std::vector<std::pair<Side, Ticks>> touched;
  EventSink* sink = nullptr;
  uint64_t nextTradeId = 1;
  uint64_t sequence = 0;
  uint64_t orderCount = 0;
  uint64_t tradeCount = 0;
};

Engine::Engine(std::vector<std::string> markets, EngineOptions options)
    : impl_(std::make_unique<Impl>(std::move(markets), std::move(options))) {}

Engine::~Engine() = default;

PlaceResult Engine::place(const OrderRequest& request) {
  return impl_->place(request);
}

CancelResult Engine::cancel(uint64_t orderId, const std::string& userId) {
  return impl_->cancel(orderId, userId);
}

base::Result<OrderInfo> Engine::order(uint64_t orderId) const {
  const OrderRecord* found = impl_->orders.find(orderId);
  if (found == nullptr) return base::makeError("order " + std::to_string(orderId) + " not found");
  return impl_->info(*found);
}

std::vector<OrderInfo> Engine::orders(const OrderFilter& filter) const {
  return impl_->list(filter);
}

base::Result<BookSnapshot> Engine::book(const std::string& symbol, int32_t depth) const {
  const uint32_t* m = impl_->marketId(symbol);
  if (m == nullptr) return base::makeError(impl_->unknownMarket(symbol));
  const Book& b = impl_->markets[*m].book;
  BookSnapshot out;
  out.symbol = symbol;
  out.bids = b.levels(Side::Buy, depth);
  out.asks = b.levels(Side::Sell, depth);
  out.timestamp = impl_->options.clock();
  out.sequence = impl_->sequence;
  return out;
}

base::Result<std::vector<Trade>> Engine::trades(const std::string& symbol, int32_t limit) const {
  const uint32_t* m = impl_->marketId(symbol);
  if (m == nullptr) return base::makeError(impl_->unknownMarket(symbol));
  const std::deque<Trade>& kept = impl_->markets[*m].trades;
  size_t skip = 0;
  if (limit > 0 && kept.size() > static_cast<size_t>(limit)) skip = kept.size() - static_cast<size_t>(limit);
  return std::vector<Trade>(kept.begin() + static_cast<std::ptrdiff_t>(skip), kept.end());
}

std::vector<PositionInfo> Engine::positions(const std::string& userId) const {
  std::vector<PositionInfo> out;
  std::optional<uint32_t> user = impl_->accounts.find(userId);
  if (!user) return out;
  for (uint32_t m = 0; m < impl_->markets.size(); ++m) {
    const PositionRecord& p = impl_->accounts.position(*user, m);
    if (p.units != 0) out.push_back(impl_->positionInfo(m, p));
  }
  return out;
}

Balance Engine::balance(const std::string& userId, const std::string& asset) const {
  Balance out;
  out.asset = asset.empty() && !impl_->markets.empty() ? impl_->markets.front().quote : asset;
  bool isQuote = false;
  for (const Market& market : impl_->markets) isQuote = isQuote || market.quote == out.asset;
  if (!isQuote) return out;
  out.total = impl_->options.initialBalance;
  if (std::optional<uint32_t> user = impl_->accounts.find(userId)) {
    for (uint32_t m = 0; m < impl_->markets.size(); ++m) {
      if (impl_->markets[m].quote != out.asset) continue;
      PositionInfo p = impl_->positionInfo(m, impl_->accounts.position(*user, m));
      out.total += p.realisedPnl;
      out.locked += p.margin;
    }
  }
  out.available = out.total - out.locked;
  return out;
}

Stats Engine::stats() const {
  return Stats{impl_->sequence, impl_->orderCount, impl_->tradeCount};
}

bool Engine::hasMarket(const std::string& symbol) const {
  return impl_->marketId(symbol) != nullptr;
}

const std::vector<std::string>& Engine::markets() const {
  return impl_->names;
}

void Engine::setEventSink(EventSink* sink) {
  impl_->sink = sink;
}

}  // namespace engine
