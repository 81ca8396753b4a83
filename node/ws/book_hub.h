#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "node/engine/shared_engine.h"

namespace node::ws {

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // One encoded envelope, shared by every subscriber of the book. Called
  // under the engine's lock on whichever thread changed the book: it must
  // only enqueue, and never unsubscribe inline.
  virtual void push(std::shared_ptr<const std::string> message) = 0;
};

// One engine subscription per followed book, however many connections
// follow it, so that each change is encoded once for all. Its state is
// guarded by the engine's own lock: a push goes out in the engine's order
// on the thread that made the change, with no hand-off. Any thread.
class BookHub {
 public:
  explicit BookHub(engine::SharedEngine& engine) : engine_(engine) {}
  ~BookHub();

  // The symbol must be a market. A snapshot push now, then one push per
  // change. A second subscription of the same subscriber only repeats the
  // snapshot.
  void subscribe(const std::string& symbol, Subscriber* subscriber);
  // Once it returns, the subscriber gets no push of the book.
  void unsubscribe(const std::string& symbol, Subscriber* subscriber);
  // Ends the engine subscriptions: no push once it returns.
  void stop();

 private:
  struct Book {
    uint64_t subscription = 0;
    std::vector<Subscriber*> followers;
  };

  void onDelta(const engine::BookDelta& delta);

  engine::SharedEngine& engine_;
  std::unordered_map<std::string, Book> books_;  // under the engine's lock
  bool stopped_ = false;                         // under the engine's lock
};

}  // namespace node::ws
