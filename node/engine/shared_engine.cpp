/*
 * Keeps the subscribers to book and trade events and calls them as the engine reports changes. The
 * engine gets the dispatcher as its event sink, so handlers run on the thread that made the
 * change, before it gives up the lock. Subscribing and unsubscribing take that same lock, or run
 * at once on a thread that holds it, so the tables need no lock of their own.
 */
#include "node/engine/shared_engine.h"

#include <memory>
#include <unordered_map>

#include "base/usable_cpus.h"

namespace node::engine {

// Fans the engine's events out to subscribers. Used under the engine's
// lock only. Handlers may subscribe or unsubscribe while being called: entries
// are stable (held by pointer), removal only marks them, and the lists
// are compacted once no dispatch is running.
class SharedEngine::Dispatcher : public EventSink {
 public:
  uint64_t addBook(const std::string& symbol, BookHandler handler) {
    // Book and trade subscriptions share this counter, so an id alone is enough for remove(),
    // whichever table holds the entry.
    uint64_t id = nextId_++;
    books_[symbol].push_back(std::make_unique<Entry<BookHandler>>(Entry<BookHandler>{id, std::move(handler), true}));
    return id;
  }

  uint64_t addTrades(const std::string& symbol, TradeHandler handler) {
    uint64_t id = nextId_++;
    trades_[symbol].push_back(std::make_unique<Entry<TradeHandler>>(Entry<TradeHandler>{id, std::move(handler), true}));
    return id;
  }

  void remove(uint64_t id) {
    for (auto& [symbol, list] : books_) clear(list, id);
    for (auto& [symbol, list] : trades_) clear(list, id);
    if (depth_ == 0) compact();
  }

  void onTrade(const Trade& trade) override {
    if (trades_.empty()) return;
    // While depth_ is above zero, a removal made by a handler cannot erase the list or entry the
    // loop is using.
    ++depth_;
    dispatch(trades_, std::string(trade.symbol), trade);
    dispatch(trades_, std::string(), trade);
    if (--depth_ == 0 && dirty_) compact();
  }

  // Relies on compaction erasing emptied lists. A symbol whose last handler left during a dispatch
  // still counts as followed until that dispatch ends.
  bool followsBook(std::string_view symbol) const override {
    return !books_.empty() && books_.find(std::string(symbol)) != books_.end();
  }

  void onBookDelta(const BookDelta& delta) override {
    if (books_.empty()) return;
    ++depth_;
    dispatch(books_, delta.symbol, delta);
    if (--depth_ == 0 && dirty_) compact();
  }

 private:
  template <class Handler>
  struct Entry {
    uint64_t id;
    Handler handler;
    bool alive = true;
  };
  template <class Handler>
  using List = std::vector<std::unique_ptr<Entry<Handler>>>;
  template <class Handler>
  using Table = std::unordered_map<std::string, List<Handler>>;

  template <class Handler, class Event>
  static void dispatch(Table<Handler>& table, const std::string& symbol, const Event& event) {
    auto it = table.find(symbol);
    if (it == table.end()) return;
    // Index loop: a handler may append (subscribe) to this very list.
    List<Handler>& list = it->second;
    // n is fixed before the first call: with 2 entries and a third appended by a handler, the
    // third misses this event. Appending may move the list's array, hence the fresh indexing each
    // round; the reference to the list survives a rehash of the map.
    for (size_t i = 0, n = list.size(); i < n; ++i) {
      Entry<Handler>* entry = list[i].get();
      // Checked right before the call, so an entry removed by an earlier handler of the same event
      // is skipped.
      if (entry->alive && entry->handler) entry->handler(event);
    }
  }

  template <class Handler>
  void clear(List<Handler>& list, uint64_t id) {
    for (auto& entry : list) {
      if (entry->id == id && entry->alive) {
        entry->alive = false;  // a dispatch may be inside this very handler: destroy it later
        dirty_ = true;
      }
    }
  }

  template <class Handler>
  static void compactTable(Table<Handler>& table) {
    for (auto it = table.begin(); it != table.end();) {
      std::erase_if(it->second, [](const auto& entry) { return !entry->alive; });
      it = it->second.empty() ? table.erase(it) : std::next(it);
    }
  }

  void compact() {
    compactTable(books_);
    compactTable(trades_);
    dirty_ = false;
  }

  Table<BookHandler> books_;
  Table<TradeHandler> trades_;
  uint64_t nextId_ = 1;
  int depth_ = 0;
  bool dirty_ = false;
};

namespace {

// Spinning pays only while the holder runs on another CPU.
int spinsForThisProcess() {
  return base::usableCpus() > 1 ? 200 : 0;
}

}  // namespace

SharedEngine::SharedEngine(std::vector<std::string> markets, EngineOptions options)
    : lock_(spinsForThisProcess()),
      engine_(std::move(markets), std::move(options)),
      dispatcher_(std::make_unique<Dispatcher>()) {
  engine_.setEventSink(dispatcher_.get());
}

// Defaulted here because unique_ptr can delete a Dispatcher only where the type is complete.
SharedEngine::~SharedEngine() = default;

base::Result<uint64_t> SharedEngine::subscribeBook(const std::string& symbol, BookHandler handler) {
  return callWithDispatcher([&](Engine& engine, Dispatcher& dispatcher) -> base::Result<uint64_t> {
    base::Result<BookSnapshot> snapshot = engine.book(symbol, 0);
    if (!snapshot) return snapshot.error();
    BookDelta first;
    first.symbol = symbol;
    first.bids = std::move(snapshot->bids);
    first.asks = std::move(snapshot->asks);
    first.timestamp = snapshot->timestamp;
    first.sequence = snapshot->sequence;
    // Must come before the move below empties the handler. Snapshot and registration share one
    // hold of the lock, so no other thread's change falls between them.
    if (handler) handler(first);
    return dispatcher.addBook(symbol, std::move(handler));
  });
}

base::Result<uint64_t> SharedEngine::subscribeTrades(const std::string& symbol, TradeHandler handler) {
  return callWithDispatcher([&](Engine& engine, Dispatcher& dispatcher) -> base::Result<uint64_t> {
    // For an unknown market, book() is called just for its error, the one subscribeBook() would
    // return.
    if (!symbol.empty() && !engine.hasMarket(symbol)) return engine.book(symbol, 0).error();
    return dispatcher.addTrades(symbol, std::move(handler));
  });
}

void SharedEngine::unsubscribe(uint64_t subscriptionId) {
  // From another thread this waits for the lock, and so for handlers still running.
  callWithDispatcher([&](Engine&, Dispatcher& dispatcher) { dispatcher.remove(subscriptionId); });
}

}  // namespace node::engine
