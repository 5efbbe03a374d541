#pragma once
// The request channel of an object's worker thread: unbounded, many senders, one receiver.
//
// Host threads (and other workers) send requests; the worker receives them one at a time,
// in the order they were sent, blocking while none is queued. The channel reports closed
// to the receiver only once every sender is gone AND every queued request was taken, so
// requests queued before the last sender went are still served. A send after the receiver
// is gone hands the request back to the sender. When the receiver goes, the requests still
// queued are destroyed (outside the channel's lock, on the receiver's thread).
//
// Both halves may live on different threads; each half object belongs to one thread at a
// time, and the state they share is thread-safe.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ovra::binding {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class RequestReceiver;

// One sending end. Copying it adds a sender; the channel closes when the last one goes.
template <class T>
class RequestSender {
 public:
  RequestSender(const RequestSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  RequestSender(RequestSender&& other) noexcept : state_(std::move(other.state_)) {}
  RequestSender& operator=(RequestSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~RequestSender() { close(); }

  // Queues `request` behind every request sent before it. When the receiver is gone the
  // request is handed back unchanged. Never blocks beyond the channel's short lock.
  std::expected<void, T> send(T request) {
    std::unique_lock lock(state_->mutex);
    if (state_->receiver_gone) return std::unexpected(std::move(request));
    state_->queue.push_back(std::move(request));
    lock.unlock();
    state_->arrived.notify_one();
    return {};
  }

  // Names the channel: the same value for every half of one channel, for as long as any
  // half lives.
  const void* channel_id() const { return state_.get(); }

 private:
  template <class U>
  friend std::pair<RequestSender<U>, RequestReceiver<U>> make_request_channel();
  explicit RequestSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void close() noexcept {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    const bool last = --state_->senders == 0;
    lock.unlock();
    if (last) state_->arrived.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end, held by the worker thread.
template <class T>
class RequestReceiver {
 public:
  RequestReceiver(RequestReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  RequestReceiver& operator=(RequestReceiver&&) = delete;
  RequestReceiver(const RequestReceiver&) = delete;
  ~RequestReceiver() { close(); }

  // The next request, in sending order, blocking until one is queued; absent once every
  // sender is gone and nothing is left (the channel is closed).
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> request(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return request;
  }

  const void* channel_id() const { return state_.get(); }

 private:
  template <class U>
  friend std::pair<RequestSender<U>, RequestReceiver<U>> make_request_channel();
  explicit RequestReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void close() noexcept {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->receiver_gone = true;
    // Queued requests may hold anything (reply senders, host handles): they are
    // destroyed after the lock is released.
    std::deque<T> left = std::move(state_->queue);
    state_->queue.clear();
    lock.unlock();
    left.clear();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel with one sender and its receiver.
template <class T>
std::pair<RequestSender<T>, RequestReceiver<T>> make_request_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->senders = 1;
  return {RequestSender<T>(state), RequestReceiver<T>(state)};
}

}  // namespace ovra::binding
