#include "node/ws/book_hub.h"

#include <algorithm>

#include "node/ws/protocol.h"

namespace node::ws {

BookHub::~BookHub() {
  stop();
}

void BookHub::subscribe(const std::string& symbol, Subscriber* subscriber) {
  engine_.call([&](engine::Engine& engine) {
    if (stopped_) return;
    base::Result<engine::BookSnapshot> snapshot = engine.book(symbol, 0);
    if (!snapshot) return;
    Book& book = books_[symbol];
    if (book.subscription == 0) {
      // The engine's first delta, the whole book, finds no follower yet:
      // the snapshot below stands for it.
      auto id = engine_.subscribeBook(symbol, [this](const engine::BookDelta& delta) { onDelta(delta); });
      if (!id) {
        books_.erase(symbol);
        return;
      }
      book.subscription = *id;
    }
    if (std::find(book.followers.begin(), book.followers.end(), subscriber) == book.followers.end()) {
      book.followers.push_back(subscriber);
    }
    subscriber->push(std::make_shared<const std::string>(
        encodeBookPush("orderbook", symbol, snapshot->bids, snapshot->asks, snapshot->timestamp)));
  });
}

void BookHub::unsubscribe(const std::string& symbol, Subscriber* subscriber) {
  engine_.call([&](engine::Engine&) {
    auto it = books_.find(symbol);
    if (it == books_.end()) return;
    std::vector<Subscriber*>& followers = it->second.followers;
    followers.erase(std::remove(followers.begin(), followers.end(), subscriber), followers.end());
    // A book nobody follows costs the engine nothing.
    if (followers.empty()) {
      engine_.unsubscribe(it->second.subscription);
      books_.erase(it);
    }
  });
}

void BookHub::stop() {
  engine_.call([&](engine::Engine&) {
    if (stopped_) return;
    stopped_ = true;
    for (auto& [symbol, book] : books_) engine_.unsubscribe(book.subscription);
    books_.clear();
  });
}

void BookHub::onDelta(const engine::BookDelta& delta) {
  auto it = books_.find(delta.symbol);
  if (it == books_.end() || it->second.followers.empty()) return;
  auto update = std::make_shared<const std::string>(
      encodeBookPush("orderbook_update", delta.symbol, delta.bids, delta.asks, delta.timestamp));
  // A push never unsubscribes inline, so the list stays as it is while we
  // walk it.
  for (Subscriber* subscriber : it->second.followers) subscriber->push(update);
}

}  // namespace node::ws
