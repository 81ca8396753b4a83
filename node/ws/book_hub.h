#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "node/engine/engine_thread.h"

namespace node::ws {

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // One encoded envelope, shared by every subscriber of the book.
  virtual void push(std::shared_ptr<const std::string> message) = 0;
};

// One engine subscription per book, however many connections follow it:
// the I/O thread keeps a copy of each followed book, so a new subscriber
// gets its snapshot at once, and each change is encoded once for all.
// Used on the I/O thread only.
class BookHub {
 public:
  BookHub(boost::asio::io_context& ioc, engine::EngineThread& engine) : ioc_(ioc), engine_(engine) {}
  ~BookHub();

  // The symbol must be a market. A snapshot push now (or as soon as the
  // book is known), then one push per change. A second subscription of
  // the same subscriber only repeats the snapshot.
  void subscribe(const std::string& symbol, Subscriber* subscriber);
  void unsubscribe(const std::string& symbol, Subscriber* subscriber);
  // Ends the engine subscriptions: nothing is posted to the I/O context
  // once it returns.
  void stop();

 private:
  struct Book {
    uint64_t subscription = 0;
    bool known = false;
    std::map<double, engine::Level, std::greater<>> bids;
    std::map<double, engine::Level> asks;
    int64_t timestamp = 0;
    std::vector<Subscriber*> followers;
    std::vector<Subscriber*> waiting;  // until the first snapshot arrives
  };

  void onDelta(const engine::BookDelta& delta);
  static std::shared_ptr<const std::string> snapshotOf(const std::string& symbol, const Book& book);

  boost::asio::io_context& ioc_;
  engine::EngineThread& engine_;
  std::unordered_map<std::string, Book> books_;
  bool stopped_ = false;
};

}  // namespace node::ws
