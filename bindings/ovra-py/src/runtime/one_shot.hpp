#pragma once
// A one-shot channel: one value from one sender to one receiver, where each side learns
// when the other was dropped. It carries a worker's reply back to whoever sent the
// request: the receiver either blocks for it (a workflow worker waiting on an agent) or
// hands it to a callback (a host-polled future), so no thread is held while waiting.
//
// Both halves are move-only and belong to one thread at a time; the shared state between
// them is thread-safe, so the halves may live on different threads.

#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ovra::binding {

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<T> value;
  bool sender_done = false;    // sent, or dropped without sending
  bool receiver_gone = false;  // the receiver (or its subscription) was dropped
  std::move_only_function<void(std::optional<T>)> on_ready;
};

}  // namespace detail

template <class T>
class OneShotReceiver;

// The sending half. Dropping it unsent tells the receiver that no value will come.
template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // Delivers `value`: to the receiver's callback, on this thread, when one is installed,
  // else into the channel for the receiver to take. When the receiver is already gone the
  // value is handed back. The sender is used up either way.
  std::expected<void, T> send(T value) {
    auto state = std::exchange(state_, nullptr);
    std::unique_lock lock(state->mutex);
    state->sender_done = true;
    if (state->receiver_gone) return std::unexpected(std::move(value));
    if (auto callback = std::exchange(state->on_ready, nullptr)) {
      lock.unlock();
      callback(std::optional<T>(std::move(value)));
      return {};
    }
    state->value.emplace(std::move(value));
    lock.unlock();
    state->arrived.notify_all();
    return {};
  }

  // False once the receiver is gone (a send would fail).
  bool receiver_alive() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    auto state = std::exchange(state_, nullptr);
    std::unique_lock lock(state->mutex);
    state->sender_done = true;
    auto callback = std::exchange(state->on_ready, nullptr);
    lock.unlock();
    state->arrived.notify_all();
    if (callback) callback(std::nullopt);
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

// What OneShotReceiver::on_ready leaves behind: dropping it drops the receiver, so a
// later send fails and the callback is never called.
class OneShotSubscription {
 public:
  OneShotSubscription() = default;
  explicit OneShotSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  OneShotSubscription(OneShotSubscription&&) noexcept = default;
  OneShotSubscription& operator=(OneShotSubscription&&) = delete;
  ~OneShotSubscription() {
    if (cancel_) cancel_();
  }

 private:
  std::function<void()> cancel_;
};

// The receiving half. Dropping it tells the sender that the value is no longer wanted.
template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) = delete;
  ~OneShotReceiver() {
    if (state_) drop_receiver(state_);
  }

  // Blocks until the value arrives (returned) or the sender is dropped unsent (absent).
  std::optional<T> wait() && {
    auto state = std::exchange(state_, nullptr);
    std::unique_lock lock(state->mutex);
    state->arrived.wait(lock, [&] { return state->value.has_value() || state->sender_done; });
    std::optional<T> out = std::exchange(state->value, std::nullopt);
    state->receiver_gone = true;
    return out;
  }

  // Hands the value to `callback`: called exactly once, with the value or with absent
  // when the sender is dropped unsent; at once on this thread when that already happened,
  // else on the sender's thread. The returned subscription stands for the receiver.
  OneShotSubscription on_ready(std::move_only_function<void(std::optional<T>)> callback) && {
    auto state = std::exchange(state_, nullptr);
    std::unique_lock lock(state->mutex);
    if (state->value.has_value() || state->sender_done) {
      std::optional<T> out = std::exchange(state->value, std::nullopt);
      state->receiver_gone = true;
      lock.unlock();
      callback(std::move(out));
      return OneShotSubscription();
    }
    state->on_ready = std::move(callback);
    lock.unlock();
    return OneShotSubscription([state] { drop_receiver(state); });
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

  static void drop_receiver(const std::shared_ptr<detail::OneShotState<T>>& state) {
    std::unique_lock lock(state->mutex);
    state->receiver_gone = true;
    // The callback and an unread value go outside the lock: destroying them may run
    // arbitrary destructors.
    [[maybe_unused]] auto callback = std::exchange(state->on_ready, nullptr);
    [[maybe_unused]] auto value = std::exchange(state->value, std::nullopt);
    lock.unlock();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

// A new channel's two halves.
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace ovra::binding
