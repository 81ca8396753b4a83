/*
 * Matches orders against the books of several markets and keeps the accounts, trades and events
 * that follow. A placement is validated, checked against the caps and given a record; it then
 * waits in the StopBook or goes through take, match and execute. Execute updates positions and the
 * last price and queues the stops that price triggers, which run only after the placement's own
 * trades and delta have gone to the sink. The lists touched and triggered are shared scratch state
 * and must be empty when an operation ends. Nothing here locks, so a call that changes the engine
 * must not overlap another.
 */
#include "node/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string_view>
#include <utility>

#include "node/engine/accounts.h"
#include "node/engine/book.h"
#include "node/engine/name_hash.h"
#include "node/engine/name_index.h"
#include "node/engine/order_store.h"
#include "node/engine/quantity.h"
#include "node/engine/stop_book.h"

namespace node::engine {

namespace {

// "BTC-USD" -> "USD"; a symbol without a separator settles in USD.
std::string quoteOf(const std::string& symbol) {
  size_t cut = symbol.find_last_of("-/");
  // A trailing separator leaves no quote to cut out, so "BTC-" settles in USD as well.
  if (cut == std::string::npos || cut + 1 == symbol.size()) return "USD";
  return symbol.substr(cut + 1);
}

// The newest `capacity` trades, oldest first from `start`.
class TradeRing {
 public:
  explicit TradeRing(size_t capacity) : capacity_(capacity) {}

  void push(const Trade& trade) {
    if (capacity_ == 0) return;
    if (items_.size() < capacity_) {
      items_.push_back(trade);
      return;
    }
    // Full: the oldest trade is overwritten and the next one becomes the oldest. With capacity 3
    // holding 1, 2, 3, pushing 4 takes slot 0 and moves start_ to 1, so reading gives 2, 3, 4.
    items_[start_] = trade;
    start_ = start_ + 1 == capacity_ ? 0 : start_ + 1;
  }
  size_t size() const { return items_.size(); }
  const Trade& operator[](size_t i) const {
    // Both start_ and i are below the size, so one subtraction is enough to wrap. Until the ring
    // is full start_ stays 0. The index is not checked.
    size_t at = start_ + i;
    return items_[at >= items_.size() ? at - items_.size() : at];
  }

 private:
  size_t capacity_;
  size_t start_ = 0;
  std::vector<Trade> items_;
};

struct Market {
  // The quote is cut from the member symbol, not from name, which has been moved from by then;
  // symbol must therefore stay declared before quote.
  Market(std::string name, NodePool& pool, size_t tradeHistory)
      : symbol(std::move(name)), quote(quoteOf(symbol)), book(pool), stops(pool), trades(tradeHistory) {}

  std::string symbol;
  std::string quote;
  Book book;
  StopBook stops;
  Ticks lastPrice = 0;  // 0: no trade yet
  TradeRing trades;
};

// What std::chrono::system_clock::now() reads, without its wrapper.
int64_t systemNanos() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Leaves the result as a refusal; result starts default, which is one.
void refuse(PlaceResult& result, Message message) {
  result.message = std::move(message);
}

bool isStop(OrderType type) {
  return type == OrderType::Stop || type == OrderType::StopLimit;
}

// Empty: the price is on the step and in range.
std::string priceProblem(QtyError error, const char* name, const char* notPositive) {
  switch (error) {
    case QtyError::None:
      return {};
    case QtyError::NotFinite:
      return std::string(name) + " must be a finite number";
    case QtyError::NotPositive:
      return notPositive;
    case QtyError::TooLarge:
      return std::string(name) + " must be at most 10000000000";
    case QtyError::OffStep:
      return std::string(name) + " must be a multiple of 0.00000001";
  }
  return {};
}

// Appends the summary of a placement, from the order's state. Each text
// is appended where its length is a constant: a copy of fixed size is a
// few moves, one of a length known only at run time a library call.
void appendOutcome(Message& message, const OrderRecord& order) {
  // The order of the tests matters: a waiting stop has size remaining and is not resting, so the
  // later branches would report it as cancelled.
  if (order.awaitingTrigger) {
    message.append("stop order waiting for its trigger");
  } else if (order.remaining() == 0) {
    message.append("order filled");
  } else if (order.resting) {
    if (order.filled == 0) {
      message.append("order resting");
    } else {
      message.append("order partially filled, remainder resting");
    }
  } else if (order.filled == 0) {
    message.append("order cancelled: nothing to fill");
  } else {
    message.append("order partially filled, remainder cancelled");
  }
}

}  // namespace

struct Engine::Impl {
  // accounts and orders are sized from the members names and options, since the parameters are
  // already moved from. This relies on both being declared first.
  Impl(std::vector<std::string> marketNames, EngineOptions opts)
      : names(std::move(marketNames)),
        options(std::move(opts)),
        accounts(names.size()),
        orders(options.finishedOrderHistory) {
    // marketIds holds views of the symbols inside the markets. Growing the vector would move the
    // markets and could leave those views dangling, so room for all is made up front.
    markets.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      markets.emplace_back(names[i], levelPool, options.tradeHistory);
      // When a name is given twice the first market keeps it, which is also the one the scan in
      // marketId returns.
      if (!marketIds.find(markets[i].symbol)) marketIds.insert(markets[i].symbol, static_cast<uint32_t>(i));
    }
  }

  // Read once per request. Without a clock of the caller's the system's is
  // read directly: through a std::function it costs about as much again.
  int64_t clock() const { return options.clock ? options.clock() : systemNanos(); }

  // A node has a handful of markets: comparing the names beats hashing one.
  std::optional<uint32_t> marketId(std::string_view symbol) const {
    if (markets.size() <= kScannedMarkets) {
      for (uint32_t m = 0; m < names.size(); ++m) {
        if (sameName(names[m], symbol)) return m;
      }
      return std::nullopt;
    }
    return marketIds.find(symbol);
  }

  std::string unknownMarket(std::string_view symbol) const {
    std::string text = "unknown market \"" + std::string(symbol) + "\" (markets:";
    for (const auto& name : names) text += " " + name;
    return text + ")";
  }

  // None (and no text made: this runs per order): the request is well
  // formed; market is its market (given, or kUnresolved: looked up by the
  // symbol), units and ticks hold its size and its price (0 for a market
  // order, a stop's trigger, a stop-limit's limit), trigger a stop's trigger.
  std::optional<std::string> validate(const OrderRequest& r, uint32_t& market, Qty& units, Ticks& ticks,
                                      Ticks& trigger) const {
    // The enums may carry any number a caller put there, so they are checked before anything
    // branches on them or asks for their names.
    if (!known(r.type)) return "unknown order type " + std::to_string(int(r.type));
    if (!known(r.side)) return "unknown order side " + std::to_string(int(r.side));
    if (!known(r.tif)) return "unknown time in force " + std::to_string(int(r.tif));
    if (market == kUnresolved) {
      if (r.symbol.empty()) return "symbol is empty";
      std::optional<uint32_t> m = marketId(r.symbol);
      if (!m) return unknownMarket(r.symbol);
      // From here on market is a valid index into markets and names, which placeInto relies on
      // when it uses it unchecked.
      market = *m;
    } else if (market >= markets.size()) {
      return unknownMarket(r.symbol);
    }
    if (r.type != OrderType::Limit && r.type != OrderType::Market && !isStop(r.type)) {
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
    // Checked for every type, market orders included, although those do not use the price.
    if (!std::isfinite(r.price)) return "price must be a finite number";
    ticks = 0;
    trigger = 0;
    if (r.type == OrderType::Limit) {
      QtyError e = toUnits(r.price, Engine::kMaxPrice, ticks);
      if (e != QtyError::None) return priceProblem(e, "price", "price must be greater than 0 for a limit order");
    }
    if (isStop(r.type)) {
      // A stopPrice of 0 means not given, and price stands in for it. A stop-limit with price 100,
      // stopPrice 95 and no limitPrice gets trigger 95 and, by the same fallback below, limit 100.
      QtyError e = toUnits(r.stopPrice != 0 ? r.stopPrice : r.price, Engine::kMaxPrice, trigger);
      if (e != QtyError::None) return priceProblem(e, "stop price", "stop price must be greater than 0");
      // Final for a plain stop; a stop-limit replaces it with its limit next.
      ticks = trigger;
    }
    if (r.type == OrderType::StopLimit) {
      QtyError e = toUnits(r.limitPrice != 0 ? r.limitPrice : r.price, Engine::kMaxPrice, ticks);
      if (e != QtyError::None) return priceProblem(e, "limit price", "limit price must be greater than 0");
    }
    if (r.postOnly && isStop(r.type)) return "a stop order cannot be post-only";
    if (r.postOnly && r.type == OrderType::Market) return "a market order cannot be post-only";
    // Post-only orders are there to rest, while take cancels whatever an IOC or FOK order leaves
    // unfilled.
    if (r.postOnly && (r.tif == TimeInForce::Ioc || r.tif == TimeInForce::Fok)) {
      return std::string("a post-only order cannot be ") + timeInForceName(r.tif);
    }
    return {};
  }

  // Within one operation every touched level is distinct: the maker side
  // is visited level by level, and the taker side gets at most its rest.
  void touch(Side side, Ticks price) { touched.emplace_back(side, price); }

  // A delta is built only for a market the sink follows.
  void emitDelta(const Market& market, int64_t now) {
    // Returning early leaves touched as it is; clearing it is up to the caller, whether or not a
    // delta went out.
    if (sink == nullptr || touched.empty() || !sink->followsBook(market.symbol)) return;
    BookDelta delta;
    delta.symbol = market.symbol;
    delta.timestamp = now;
    delta.sequence = sequence;
    // Levels are read now, after the operation, so each entry is the new total and not a change. A
    // level that was emptied is gone from the map and comes out with size 0.
    for (const auto& [side, price] : touched) {
      (side == Side::Buy ? delta.bids : delta.asks).push_back(market.book.levelAt(side, price));
    }
    std::sort(delta.bids.begin(), delta.bids.end(), [](const Level& a, const Level& b) { return a.price > b.price; });
    std::sort(delta.asks.begin(), delta.asks.end(), [](const Level& a, const Level& b) { return a.price < b.price; });
    sink->onBookDelta(delta);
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
    out.stopPrice = isStop(o.type) ? toPrice(o.trigger) : 0;
    out.awaitingTrigger = o.awaitingTrigger;
    return out;
  }

  // None: an order of this user may open. The caps are checked for what
  // could open only, so market, IOC and FOK orders are never refused.
  std::optional<std::string> capProblem(std::optional<uint32_t> known) const {
    // A user not yet known holds no open orders; the lookup happens before interning, so a refusal
    // here creates no account.
    size_t own = known ? accounts.openOrders(*known) : 0;
    if (own >= options.maxOpenOrdersPerUser) {
      return "too many open orders: at most " + std::to_string(options.maxOpenOrdersPerUser) +
             " per user; cancel some first";
    }
    if (accounts.openOrdersInAll() >= options.maxRestingOrders) {
      return "too many open orders: at most " + std::to_string(options.maxRestingOrders) +
             " per node; cancel some first";
    }
    // Only a user without open orders would add to the number of such users. One who already has
    // some may open more even when this cap is reached.
    if (own == 0 && accounts.usersWithOpenOrders() >= options.maxRestingUsers) {
      return "too many users with open orders: at most " + std::to_string(options.maxRestingUsers) +
             " per node; try again later";
    }
    return {};
  }

  // m and user: ids resolved by the caller, or kUnresolved for the
  // request's symbol and user name.
  PlaceResult place(const OrderRequest& r, uint32_t m, uint32_t user) {
    // One named result for every path, built where the caller keeps it: a
    // result moved on return would copy its trades and text.
    PlaceResult result;
    placeInto(r, m, user, result);
    return result;
  }

  // Every refusal returns before the sequence, the order store or the accounts are changed, so a
  // refused request leaves no trace. New checks belong above the point where the clock is read.
  void placeInto(const OrderRequest& r, uint32_t m, uint32_t user, PlaceResult& result) {
    Qty units = 0;
    Ticks price = 0;
    Ticks trigger = 0;
    if (std::optional<std::string> problem = validate(r, m, units, price, trigger)) {
      return refuse(result, std::move(*problem));
    }
    std::optional<uint32_t> known;
    if (user == kUnresolved) {
      known = accounts.find(r.userId);
    } else if (user < accounts.size()) {
      known = user;
    } else {
      return refuse(result, "unknown user id " + std::to_string(user));
    }
    Market& market = markets[m];
    Book& book = market.book;
    bool stop = isStop(r.type);
    // A stop waits when the market has not traded yet or its last price does not reach the
    // trigger. Otherwise it is run at once like any other taker.
    bool waits = stop && (market.lastPrice == 0 || !StopBook::triggers(r.side, trigger, market.lastPrice));

    if (r.reduceOnly) {
      Wide held = known ? accounts.position(*known, m).units : 0;
      // Units are signed, so this is how much the order could take off the position: a long of 5
      // gives 5 to a sell and -5 to a buy. A flat or unknown user gives 0, which is below any
      // valid size.
      Wide reducible = r.side == Side::Buy ? -held : held;
      if (reducible < units) return refuse(result, "reduce-only order would increase the position");
    }
    // Orders that may end up in the book. A stop-limit counts too, since once triggered it trades
    // as a limit order.
    bool mayRest = r.type != OrderType::Market && r.type != OrderType::Stop &&
                   (r.tif == TimeInForce::Gtc || r.tif == TimeInForce::Day);
    if (waits || mayRest) {
      if (std::optional<std::string> problem = capProblem(known)) return refuse(result, std::move(*problem));
    }
    if (r.postOnly) {
      const LevelMap& other = book.side(Book::opposite(r.side));
      // The first level is the best opposite price, so checking it alone decides. With the best
      // ask at 100 a post-only buy at 100 is refused and one at 99 passes.
      if (!other.empty() && Book::acceptable(r.side, false, price, other.begin()->first)) {
        return refuse(result, "post-only order would cross the book");
      }
    }

    // This one reading stamps the order, its trades, the delta and any stops it sets off.
    int64_t now = clock();
    ++sequence;
    ++orderCount;
    OrderRecord& order = orders.create();
    uint64_t id = order.id;
    order.market = m;
    // A new user is interned only now that the order is accepted.
    order.user = known ? *known : accounts.intern(r.userId);
    if (!r.clientId.empty()) order.clientId = r.clientId;  // a new record's is empty
    order.type = r.type;
    order.side = r.side;
    order.tif = r.tif;
    order.postOnly = r.postOnly;
    order.reduceOnly = r.reduceOnly;
    order.price = price;
    order.trigger = trigger;
    order.size = units;
    order.timestamp = now;

    result.orderId = id;
    if (waits) {
      // A waiting stop counts as open and keeps its default status. It touches no level, so no
      // delta follows.
      market.stops.add(order);
      accounts.addOpen(order.user);
    } else {
      take(market, order, now, result.trades);
    }
    // An order that rests or waits is handed over later, when it is filled, cancelled or run.
    if (!order.open()) orders.finished(order);
    if (sink != nullptr) {
      for (const Trade& t : result.trades) sink->onTrade(t);
    }
    emitDelta(market, now);
    // Needed even when no delta was sent, or these levels would show up in the delta of the next
    // operation, perhaps for another market.
    touched.clear();
    if (!triggered.empty()) runTriggered(now);

    // The newest order's chunk is never swept within its own placement, so
    // the record is still this order's.
    result.status = order.status;
    // Read after the triggered stops have run. If one of them traded with this order's resting
    // remainder, the text, status and amounts include that, while result.trades holds only the
    // trades this order made as taker.
    appendOutcome(result.message, order);
    result.filled = toSize(order.filled);
    result.remaining = toSize(order.remaining());
  }

  // Runs the order against the book and settles it: filled, cancelled or,
  // for a limit with time in force GTC or DAY, resting.
  void take(Market& market, OrderRecord& order, int64_t now, TradeList& out) {
    bool anyPrice = order.takesAnyPrice();
    bool fillOrKill = order.tif == TimeInForce::Fok;
    Qty wanted = order.remaining();
    // Fill-or-kill is decided before any trade is made, as trades are not undone. If acceptable
    // levels hold only 4 of a wanted 5, match is skipped and the order ends cancelled with nothing
    // filled.
    if (!fillOrKill || market.book.fillable(order.side, anyPrice, order.price, wanted) >= wanted) {
      match(market, order, anyPrice, now, out);
    }
    if (order.remaining() == 0) {
      order.status = OrderStatus::Filled;
    } else if (anyPrice || order.tif == TimeInForce::Ioc || fillOrKill) {
      // A market or plain stop order ends here whatever its time in force, having no limit to rest
      // at. It may have traded in part: Cancelled speaks of the remainder.
      order.status = OrderStatus::Cancelled;
    } else {
      order.status = order.filled == 0 ? OrderStatus::Open : OrderStatus::Partial;
      // By now match has taken every opposite level the limit accepts, so resting the remainder
      // cannot leave the book crossed.
      market.book.rest(order);
      accounts.addOpen(order.user);
      touch(order.side, order.price);
    }
  }

  // The stops that trades triggered, each as an operation of its own, in
  // the order they triggered; the queue grows while it runs.
  void runTriggered(int64_t now) {
    // Goes by index because take can append to triggered and move its storage, which would break
    // iterators. The reference below is to the record itself, not to the vector's slot, so it
    // stays good.
    for (size_t i = 0; i < triggered.size(); ++i) {
      OrderRecord& order = *triggered[i];
      Market& market = markets[order.market];
      ++sequence;
      // The stop no longer waits, so it gives up its place in the open counts; take adds it again
      // if a remainder rests. The counts thus never go above what they were while it waited, and
      // the caps need no second check.
      accounts.removeOpen(order.user);
      stopTrades.clear();
      take(market, order, now, stopTrades);
      if (!order.open()) orders.finished(order);
      if (sink != nullptr) {
        for (const Trade& t : stopTrades) sink->onTrade(t);
      }
      emitDelta(market, now);
      touched.clear();
    }
    triggered.clear();
  }

  // Fills the taker from the best level on, oldest maker first. Buying 5 with limit 101 against
  // asks of 3 at 100 and 4 at 101 makes trades of 3 at 100 and 2 at 101; the last maker stays with
  // 2 remaining. Any remainder of the taker is left to take.
  void match(Market& market, OrderRecord& taker, bool isMarket, int64_t now, TradeList& out) {
    Side makerSide = Book::opposite(taker.side);
    LevelMap& levels = market.book.side(makerSide);
    while (taker.remaining() > 0 && !levels.empty()) {
      // Fetched anew each round, since the previous level was erased with its last maker. The
      // inner loop ends only with the taker filled or the level gone, so no level is visited
      // twice.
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
          // Handed to the store last, once the record is out of the book and the counts and its
          // user has been read. Nothing below uses it again.
          orders.finished(*maker);
        } else {
          maker->status = OrderStatus::Partial;
        }
        maker = next;
      }
    }
  }

  // Books one fill at the maker's price, so a taker gets any improvement over its own limit. The
  // caller removes the maker when it is filled.
  void execute(Market& market, OrderRecord& taker, OrderRecord& maker, Qty fill, Ticks ticks, int64_t now,
               TradeList& out) {
    double price = toPrice(ticks);
    taker.filled += fill;
    maker.filled += fill;
    // Lowered together with the maker's remaining size to keep the level's total exact. Without it
    // the total would still hold this size after the maker is unlinked with 0 remaining.
    maker.level->second.total -= fill;
    bool takerBuys = taker.side == Side::Buy;
    const OrderRecord& buyer = takerBuys ? taker : maker;
    const OrderRecord& seller = takerBuys ? maker : taker;
    accounts.applyFill(buyer.user, buyer.market, Side::Buy, fill, price);
    accounts.applyFill(seller.user, seller.market, Side::Sell, fill, price);
    Trade trade;
    trade.id = nextTradeId++;
    trade.market = taker.market;
    trade.symbol = market.symbol;
    trade.price = price;
    trade.size = toSize(fill);
    trade.takerSide = taker.side;
    trade.buyOrderId = buyer.id;
    trade.sellOrderId = seller.id;
    trade.buyer = buyer.user;
    trade.seller = seller.user;
    trade.buyerId = accounts.name(buyer.user);
    trade.sellerId = accounts.name(seller.user);
    trade.timestamp = now;
    market.lastPrice = ticks;
    // Stops are only queued here, not run: the taker is in the middle of walking the book, and a
    // nested match could remove the very maker the loop goes to next.
    if (!market.stops.empty()) market.stops.takeTriggered(ticks, triggered);
    ++tradeCount;
    out.push_back(trade);
    market.trades.push(trade);
  }

  // "order <id><rest>", made without allocating; rest is a literal, so
  // that its copy is of a fixed size (see appendOutcome).
  template <size_t N>
  static CancelResult cancelAnswer(bool ok, uint64_t id, const char (&rest)[N]) {
    CancelResult result;
    result.ok = ok;
    // N counts the literal's closing zero byte, which must not end up in the message.
    result.message.append("order ").appendNumber(id).append(std::string_view(rest, N - 1));
    return result;
  }

  // The user by id, or by name when the id is kUnresolved.
  CancelResult cancel(uint64_t id, uint32_t user, std::string_view userId) {
    OrderRecord* found = orders.find(id);
    if (found == nullptr) return cancelAnswer(false, id, " not found");
    OrderRecord& order = *found;
    // Ownership is tested before the order's state, so a user learns nothing of whether another's
    // order was filled or cancelled.
    bool owner = user == kUnresolved ? sameName(accounts.name(order.user), userId) : order.user == user;
    if (!owner) return cancelAnswer(false, id, " belongs to another user");
    if (!order.open()) {
      if (order.status == OrderStatus::Filled) return cancelAnswer(false, id, " is already filled");
      return cancelAnswer(false, id, " is already cancelled");
    }
    Market& market = markets[order.market];
    ++sequence;
    accounts.removeOpen(order.user);
    order.status = OrderStatus::Cancelled;
    // A waiting stop is in no book level, so its removal raises the sequence without any delta.
    if (order.awaitingTrigger) {
      market.stops.remove(order);
    } else {
      // Unlinked before the delta is built, so that the delta shows the level without this order.
      market.book.unlink(order);
      touch(order.side, order.price);
      // The clock only for a delta somebody reads.
      if (sink != nullptr) emitDelta(market, clock());
      touched.clear();
    }
    orders.finished(order);
    return cancelAnswer(true, id, " cancelled");
  }

  // Filters that are set must all match, and a user or market that is not known gives an empty
  // list, not an error. Matches are gathered as pointers first, so the texts are copied only for
  // those the limit keeps.
  std::vector<OrderInfo> list(const OrderFilter& f) const {
    std::vector<const OrderRecord*> hits;
    std::optional<uint32_t> user;
    if (!f.userId.empty()) {
      user = accounts.find(f.userId);
      if (!user) return {};
    }
    std::optional<uint32_t> market;
    if (!f.symbol.empty()) {
      market = marketId(f.symbol);
      if (!market) return {};
    }
    orders.forEach([&](const OrderRecord& o) {
      if (user && o.user != *user) return;
      if (market && o.market != *market) return;
      if (f.status && o.status != *f.status) return;
      if (f.openOnly && !o.open()) return;
      hits.push_back(&o);
    });
    size_t skip = 0;
    // The limit keeps the end of the list: of 5 hits with limit 2 the first 3 are skipped. A limit
    // of 0 or less keeps all.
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
    // The signed size makes this right for shorts too: -2 entered at 100 and marked at 90 gives
    // (90 - 100) * -2 = 20. Margin uses the absolute size, as either direction ties up funds.
    out.pnl = (out.markPrice - out.entryPrice) * out.size;
    out.margin = std::abs(out.size) * out.markPrice * options.marginRate;
    out.realisedPnl = p.realisedPnl;
    return out;
  }

  static constexpr size_t kScannedMarkets = 8;
  static constexpr uint32_t kUnresolved = Engine::kUnresolved;

  // Market ids index names and markets alike, so the two must keep the same order and length.
  std::vector<std::string> names;
  EngineOptions options;
  NodePool levelPool;  // before the markets: their books give their nodes back to it
  std::vector<Market> markets;
  NameIndex marketIds;  // keys view the markets' symbols
  Accounts accounts;
  OrderStore orders;
  std::vector<std::pair<Side, Ticks>> touched;
  std::vector<OrderRecord*> triggered;  // stops triggered, not yet run
  TradeList stopTrades;                 // the trades of the stop being run
  // Not owned; null means nobody listens.
  EventSink* sink = nullptr;
  uint64_t nextTradeId = 1;
  // Goes up by one for each accepted placement, each triggered stop that runs and each successful
  // cancel. Deltas and snapshots carry it, so their order can be told.
  uint64_t sequence = 0;
  uint64_t orderCount = 0;
  uint64_t tradeCount = 0;
};

Engine::Engine(std::vector<std::string> markets, EngineOptions options)
    : impl_(std::make_unique<Impl>(std::move(markets), std::move(options))) {}

// Defined here, where Impl is complete, because destroying impl_ needs its full type.
Engine::~Engine() = default;

PlaceResult Engine::place(const OrderRequest& request) {
  return impl_->place(request, kUnresolved, kUnresolved);
}

// Skips the name lookups. Ids out of range are refused with a message, and kUnresolved for either
// one falls back to the name in the request.
PlaceResult Engine::place(const OrderRequest& request, MarketId market, UserId user) {
  return impl_->place(request, market, user);
}

CancelResult Engine::cancel(uint64_t orderId, const std::string& userId) {
  return impl_->cancel(orderId, kUnresolved, userId);
}

CancelResult Engine::cancel(uint64_t orderId, UserId user) {
  // The empty name is compared only if user is kUnresolved.
  return impl_->cancel(orderId, user, {});
}

std::optional<Engine::MarketId> Engine::findMarket(std::string_view symbol) const {
  return impl_->marketId(symbol);
}

// Creates the user if needed, before any order. The id stays good for the engine's life, as
// accounts are never removed.
Engine::UserId Engine::internUser(std::string_view name) {
  return impl_->accounts.intern(name);
}

base::Result<OrderInfo> Engine::order(uint64_t orderId) const {
  const OrderRecord* found = impl_->orders.find(orderId);
  if (found == nullptr) return base::makeError("order " + std::to_string(orderId) + " not found");
  return impl_->info(*found);
}

std::vector<OrderInfo> Engine::orders(const OrderFilter& filter) const {
  return impl_->list(filter);
}

// Both sides and the sequence come from the same state, so a reader can tell which deltas are
// newer than the snapshot. A depth of 0 or less returns every level.
base::Result<BookSnapshot> Engine::book(const std::string& symbol, int32_t depth) const {
  std::optional<uint32_t> m = impl_->marketId(symbol);
  if (!m) return base::makeError(impl_->unknownMarket(symbol));
  const Book& b = impl_->markets[*m].book;
  BookSnapshot out;
  out.symbol = symbol;
  out.bids = b.levels(Side::Buy, depth);
  out.asks = b.levels(Side::Sell, depth);
  out.timestamp = impl_->clock();
  out.sequence = impl_->sequence;
  return out;
}

base::Result<std::vector<Trade>> Engine::trades(const std::string& symbol, int32_t limit) const {
  std::optional<uint32_t> m = impl_->marketId(symbol);
  if (!m) return base::makeError(impl_->unknownMarket(symbol));
  const TradeRing& kept = impl_->markets[*m].trades;
  size_t skip = 0;
  // Drops the oldest trades, so the result is the newest ones, still oldest first. A limit of 0 or
  // less returns all that the ring keeps.
  if (limit > 0 && kept.size() > static_cast<size_t>(limit)) skip = kept.size() - static_cast<size_t>(limit);
  std::vector<Trade> out;
  out.reserve(kept.size() - skip);
  for (size_t i = skip; i < kept.size(); ++i) out.push_back(kept[i]);
  return out;
}

std::vector<PositionInfo> Engine::positions(const std::string& userId) const {
  std::vector<PositionInfo> out;
  std::optional<uint32_t> user = impl_->accounts.find(userId);
  if (!user) return out;
  for (uint32_t m = 0; m < impl_->markets.size(); ++m) {
    const PositionRecord& p = impl_->accounts.position(*user, m);
    // Flat positions are left out, though their realised PnL still counts in balance.
    if (p.units != 0) out.push_back(impl_->positionInfo(m, p));
  }
  return out;
}

// Works the balance out on demand from the positions in markets quoted in the asset. Starting from
// 1000, with 50 realised and 200 of margin, total is 1050 and available 850. Unrealised PnL is not
// part of it.
Balance Engine::balance(const std::string& userId, const std::string& asset) const {
  Balance out;
  out.asset = asset.empty() && !impl_->markets.empty() ? impl_->markets.front().quote : asset;
  bool isQuote = false;
  for (const Market& market : impl_->markets) isQuote = isQuote || market.quote == out.asset;
  // An asset no market is quoted in keeps the default amounts.
  if (!isQuote) return out;
  // Holds for an unknown user too, who is shown the initial balance with nothing locked.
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
  return impl_->marketId(symbol).has_value();
}

const std::vector<std::string>& Engine::markets() const {
  return impl_->names;
}

void Engine::setEventSink(EventSink* sink) {
  // Only the pointer is kept, so the sink must outlive its use here; passing null ends the events.
  impl_->sink = sink;
}

}  // namespace node::engine
