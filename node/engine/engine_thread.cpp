/*
 * Moves work onto the one thread that runs the engine and carries the engine's events to
 * subscribers there. A caller appends a task under the mutex; the loop takes the whole queue at
 * once and runs it in order with the mutex released. The engine calls its sink synchronously, so
 * subscribers have seen a task's events before that task ends. The subscription tables need no
 * lock, since subscribing, unsubscribing and dispatching all happen on that thread.
 */
#include "node/engine/engine_thread.h"

#include <memory>
#include <unordered_map>

namespace engine {

// Fans the engine's events out to subscribers. Lives on the engine thread
// only. Handlers may subscribe or unsubscribe while being called: entries
// are stable (held by pointer), removal only marks them, and the lists
// are compacted once no dispatch is running.
class EngineThread::Dispatcher : public EventSink {
 public:
  uint64_t addBook(const std::string& symbol, BookHandler handler) {
    uint64_t id = nextId_++;
    books_[symbol].push_back(std::make_unique<Entry<BookHandler>>(Entry<BookHandler>{id, std::move(handler), true}));
    return id;
  }

  uint64_t addTrades(const std::string& symbol, TradeHandler handler) {
    uint64_t id = nextId_++;
    trades_[symbol].push_back(std::make_unique<Entry<TradeHandler>>(Entry<TradeHandler>{id, std::move(handler), true}));
    return id;
  }

  // Both tables draw ids from one counter, so an id matches at most one entry and the caller need
  // not say which kind it is.
  void remove(uint64_t id) {
    for (auto& [symbol, list] : books_) clear(list, id);
    for (auto& [symbol, list] : trades_) clear(list, id);
    if (depth_ == 0) compact();
  }

  void onTrade(const Trade& trade) override {
    if (trades_.empty()) return;
    ++depth_;
    dispatch(trades_, std::string(trade.symbol), trade);
    // The empty symbol is the key of those who subscribed to every market; they hear a trade after
    // its own market's subscribers.
    dispatch(trades_, std::string(), trade);
    if (--depth_ == 0 && dirty_) compact();
  }

  // Relies on compactTable() dropping empty lists: a symbol left without subscribers stops costing
  // the engine its deltas.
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
    // The length is read once, so a handler appended to this list meanwhile first hears the next
    // event. The list is looked up again on each turn because appending may move its storage.
    for (size_t i = 0, n = list.size(); i < n; ++i) {
      Entry<Handler>* entry = list[i].get();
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
  // Dispatches now on the stack. A handler that places an order through call() starts a second one
  // inside the first (depth 2); compacting there would destroy entries the outer loop still uses,
  // so it waits for 0.
  int depth_ = 0;
  bool dirty_ = false;
};

EngineThread::EngineThread(std::vector<std::string> markets, EngineOptions options)
    : engine_(std::make_unique<Engine>(std::move(markets), std::move(options))),
      dispatcher_(std::make_unique<Dispatcher>()) {
  // Set before the thread starts, so no task can run without the sink in place.
  engine_->setEventSink(dispatcher_.get());
  thread_ = std::thread([this] { loop(); });
  threadId_ = thread_.get_id();
}

EngineThread::~EngineThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void EngineThread::enqueue(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(task);
    pending_.store(true, std::memory_order_relaxed);
    // If the loop is not asleep it needs no signal: it checks the queue under this same mutex
    // before it waits.
    wake = sleeping_;
  }
  if (wake) wake_.notify_one();
}

void EngineThread::post(std::function<void(Engine&)> f) {
  if (!f) return;
  // On the heap because post() returns before the task runs; the task takes ownership and frees
  // it, also when the function throws.
  auto* owned = new std::function<void(Engine&)>(std::move(f));
  enqueue(Task{[](void* context, Engine& engine) {
                 std::unique_ptr<std::function<void(Engine&)>> fn(static_cast<std::function<void(Engine&)>*>(context));
                 try {
                   (*fn)(engine);
                 } catch (...) {
                   // Nobody waits for a posted task: its failure has no one to go to.
                 }
               },
               owned});
}

bool EngineThread::pollFor(const std::atomic<bool>& flag, std::chrono::microseconds budget) {
  auto deadline = std::chrono::steady_clock::now() + budget;
  for (;;) {
    // The clock is read only once per 32 checks, so even a zero budget gets that many.
    for (int i = 0; i < 32; ++i) {
      if (flag.load(std::memory_order_acquire)) return true;
      std::this_thread::yield();
    }
    if (std::chrono::steady_clock::now() >= deadline) return flag.load(std::memory_order_acquire);
  }
}

void EngineThread::loop() {
  std::vector<Task> batch;
  for (;;) {
    pollFor(pending_, std::chrono::microseconds(50));
    {
      std::unique_lock lock(mutex_);
      while (queue_.empty() && !stopping_) {
        sleeping_ = true;
        wake_.wait(lock);
        sleeping_ = false;
      }
      if (queue_.empty()) return;  // stopping, and every task handed over has run
      // Leaves the emptied batch as the new queue, so the two vectors trade places and reuse their
      // capacity while callers go on appending.
      batch.swap(queue_);
      pending_.store(false, std::memory_order_relaxed);
    }
    for (const Task& task : batch) task.run(task.context, *engine_);
    batch.clear();
  }
}

base::Result<uint64_t> EngineThread::subscribeBook(const std::string& symbol, BookHandler handler) {
  // Snapshot, first delivery and registration form one task: no other task can change the book in
  // between, which is what leaves no gap.
  return call([&](Engine& engine) -> base::Result<uint64_t> {
    base::Result<BookSnapshot> snapshot = engine.book(symbol, 0);
    if (!snapshot) return snapshot.error();
    BookDelta first;
    first.symbol = symbol;
    first.bids = std::move(snapshot->bids);
    first.asks = std::move(snapshot->asks);
    first.timestamp = snapshot->timestamp;
    first.sequence = snapshot->sequence;
    if (handler) handler(first);
    return dispatcher_->addBook(symbol, std::move(handler));
  });
}

base::Result<uint64_t> EngineThread::subscribeTrades(const std::string& symbol, TradeHandler handler) {
  return call([&](Engine& engine) -> base::Result<uint64_t> {
    // book() is called here only for the error it gives on an unknown market.
    if (!symbol.empty() && !engine.hasMarket(symbol)) return engine.book(symbol, 0).error();
    return dispatcher_->addTrades(symbol, std::move(handler));
  });
}

void EngineThread::unsubscribe(uint64_t subscriptionId) {
  call([&](Engine&) { dispatcher_->remove(subscriptionId); });
}

}  // namespace engine
