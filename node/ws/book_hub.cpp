#include "node/ws/book_hub.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "node/ws/protocol.h"

namespace node::ws {
namespace {

template <class Side>
void apply(Side& side, const std::vector<engine::Level>& levels) {
  for (const engine::Level& level : levels) {
    if (level.size == 0) {
      side.erase(level.price);
    } else {
      side[level.price] = level;
    }
  }
}

template <class Side>
std::vector<engine::Level> levelsOf(const Side& side) {
  std::vector<engine::Level> out;
  out.reserve(side.size());
  for (const auto& [price, level] : side) out.push_back(level);
  return out;
}

void erase(std::vector<Subscriber*>& list, Subscriber* subscriber) {
  list.erase(std::remove(list.begin(), list.end(), subscriber), list.end());
}

bool contains(const std::vector<Subscriber*>& list, Subscriber* subscriber) {
  return std::find(list.begin(), list.end(), subscriber) != list.end();
}

}  // namespace

BookHub::~BookHub() {
  stop();
}

void BookHub::subscribe(const std::string& symbol, Subscriber* subscriber) {
  if (stopped_) return;
  auto [it, inserted] = books_.try_emplace(symbol);
  Book& book = it->second;
  if (inserted) {
    // The first delta the engine sends is the whole book.
    auto id = engine_.subscribeBook(
        symbol, [this](const engine::BookDelta& delta) { boost::asio::post(ioc_, [this, delta] { onDelta(delta); }); });
    if (!id) {
      books_.erase(it);
      return;
    }
    book.subscription = *id;
  }
  if (!book.known) {
    if (!contains(book.waiting, subscriber)) book.waiting.push_back(subscriber);
    return;
  }
  if (!contains(book.followers, subscriber)) book.followers.push_back(subscriber);
  subscriber->push(snapshotOf(symbol, book));
}

void BookHub::unsubscribe(const std::string& symbol, Subscriber* subscriber) {
  auto it = books_.find(symbol);
  if (it == books_.end()) return;
  erase(it->second.followers, subscriber);
  erase(it->second.waiting, subscriber);
}

void BookHub::stop() {
  if (stopped_) return;
  stopped_ = true;
  for (auto& [symbol, book] : books_) engine_.unsubscribe(book.subscription);
}

void BookHub::onDelta(const engine::BookDelta& delta) {
  auto it = books_.find(delta.symbol);
  if (stopped_ || it == books_.end()) return;
  Book& book = it->second;
  book.timestamp = delta.timestamp;
  if (!book.known) {
    book.known = true;
    book.bids.clear();
    book.asks.clear();
    apply(book.bids, delta.bids);
    apply(book.asks, delta.asks);
    if (book.waiting.empty()) return;
    auto snapshot = snapshotOf(delta.symbol, book);
    // A push may close its connection, which never unsubscribes inline,
    // so the lists stay as they are while we walk them.
    for (Subscriber* subscriber : book.waiting) {
      book.followers.push_back(subscriber);
      subscriber->push(snapshot);
    }
    book.waiting.clear();
    return;
  }
  apply(book.bids, delta.bids);
  apply(book.asks, delta.asks);
  if (book.followers.empty()) return;
  auto update = std::make_shared<const std::string>(
      encodeBookPush("orderbook_update", delta.symbol, delta.bids, delta.asks, delta.timestamp));
  for (Subscriber* subscriber : book.followers) subscriber->push(update);
}

std::shared_ptr<const std::string> BookHub::snapshotOf(const std::string& symbol, const Book& book) {
  return std::make_shared<const std::string>(
      encodeBookPush("orderbook", symbol, levelsOf(book.bids), levelsOf(book.asks), book.timestamp));
}

}  // namespace node::ws
