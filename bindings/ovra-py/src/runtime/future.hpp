#pragma once
// Host-polled futures: how an asynchronous export hands its result to the host.
//
// An export returns a future handle at once. The host polls it with a continuation, which
// the library calls with (data, 0) once the result is ready (with (data, 1) when a newer
// poll replaced this continuation: poll again); then the host takes the result with
// complete, which fills the call status, and releases the handle with free. Cancel gives
// the result up, so that complete reports code 3.
//
// One generic implementation serves the twelve result kinds. A future's body is lazy: it
// starts at the first poll, on the polling thread; it may finish the future at once or
// hand its Completer to another thread. Dropping a future (cancel, or free at any time,
// before completion too) drops the body if it never started, or what the started body
// left behind, and from then on a late result is discarded and the continuation is never
// called again; the work the body started goes on. The result is turned into its C form
// only in complete, on the host's thread, so a result that is never taken is released
// without ever becoming a buffer.
//
// The continuation may still be running on another thread when free returns: a host
// keeps the continuation function callable for the life of the process and ignores data
// it no longer knows. All operations are thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ovra.h"
#include "runtime/buffer.hpp"
#include "runtime/call_status.hpp"
#include "runtime/fault.hpp"
#include "runtime/forced_unwind.hpp"
#include "runtime/host_shutdown.hpp"

namespace ovra::binding {

enum class ResultKind : uint8_t { kU8, kI8, kU16, kI16, kU32, kI32, kU64, kI64, kF32, kF64, kBuffer, kVoid };

// "u8", ..., "buffer", "void": the suffix of the kind's exports.
std::string_view result_kind_name(ResultKind kind);

// The void kind's value.
struct Unit {};

// Per kind: the C type complete returns, and the value a body produces.
template <ResultKind K>
struct KindTraits;
#define OVRA_SCALAR_KIND(KIND, TYPE)                       \
  template <>                                              \
  struct KindTraits<ResultKind::KIND> {                    \
    using CType = TYPE;                                    \
    using Value = TYPE;                                    \
    static CType to_c(Value v) { return v; }               \
    static CType none() { return TYPE{}; }                 \
  };
OVRA_SCALAR_KIND(kU8, uint8_t)
OVRA_SCALAR_KIND(kI8, int8_t)
OVRA_SCALAR_KIND(kU16, uint16_t)
OVRA_SCALAR_KIND(kI16, int16_t)
OVRA_SCALAR_KIND(kU32, uint32_t)
OVRA_SCALAR_KIND(kI32, int32_t)
OVRA_SCALAR_KIND(kU64, uint64_t)
OVRA_SCALAR_KIND(kI64, int64_t)
OVRA_SCALAR_KIND(kF32, float)
OVRA_SCALAR_KIND(kF64, double)
#undef OVRA_SCALAR_KIND
template <>
struct KindTraits<ResultKind::kBuffer> {
  using CType = OvraBuffer;
  using Value = std::string;  // the bytes; a buffer is made from them only in complete
  static CType to_c(Value v) { return buffer_from(v); }
  static CType none() { return empty_buffer(); }
};
template <>
struct KindTraits<ResultKind::kVoid> {
  using CType = void;
  using Value = Unit;
  static void to_c(Value) {}
  static void none() {}
};

// What a started body leaves behind while its result is pending (for a run: the reply
// receiver). Dropped on completion, cancel or free.
using InFlight = std::shared_ptr<void>;

namespace detail {

// Calls the host's continuation, unless there is none or the host is shutting down.
inline void wake(OvraContinuation continuation, uint64_t data, int8_t poll_result) {
  if (continuation != nullptr) call_host_unless_shutting_down([&] { continuation(data, poll_result); });
}

// The kind-independent part of a future's state.
class FutureCore {
 public:
  enum class Phase { kCreated, kRunning, kReady, kCancelled, kCompleted };

  explicit FutureCore(ResultKind kind) : kind_(kind) {}
  virtual ~FutureCore() = default;
  ResultKind kind() const { return kind_; }

 protected:
  ResultKind kind_;
  std::mutex mutex_;
  Phase phase_ = Phase::kCreated;
  OvraContinuation continuation_ = nullptr;
  uint64_t data_ = 0;
  InFlight in_flight_;
};

// What a handle points at: the state, shared with the body's Completer.
struct HandleBox {
  ResultKind kind;
  std::shared_ptr<FutureCore> core;
};

// The box behind a handle, checked against the kind of the export used on it; raises a
// Fault for the null handle or another kind's handle.
HandleBox& unbox(uint64_t handle, ResultKind kind);

}  // namespace detail

template <ResultKind K>
class Completer;

namespace detail {

template <ResultKind K>
class FutureState final : public FutureCore {
 public:
  using Value = typename KindTraits<K>::Value;
  using CType = typename KindTraits<K>::CType;
  using Produce = std::move_only_function<Value()>;
  using Start = std::move_only_function<InFlight(Completer<K>)>;
  // Nothing yet, a producer of the value, or a failure text.
  using Outcome = std::variant<std::monostate, Produce, std::string>;

  FutureState() : FutureCore(K) {}

  void set_start(Start start) { start_ = std::move(start); }

  // Records the outcome (a producer of the value, or a failure text) unless the future
  // was already finished or dropped; wakes the stored continuation.
  void finish(Outcome outcome) {
    std::unique_lock lock(mutex_);
    if (phase_ != Phase::kRunning && phase_ != Phase::kCreated) return;  // dropped: discard
    outcome_ = std::move(outcome);
    phase_ = Phase::kReady;
    OvraContinuation continuation = std::exchange(continuation_, nullptr);
    const uint64_t data = data_;
    InFlight leftover = std::exchange(in_flight_, nullptr);
    lock.unlock();
    leftover.reset();
    wake(continuation, data, 0);
  }

  bool wanted() {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::kCreated || phase_ == Phase::kRunning;
  }

  void poll(std::shared_ptr<FutureState> self, OvraContinuation continuation, uint64_t data) {
    std::unique_lock lock(mutex_);
    switch (phase_) {
      case Phase::kReady:
      case Phase::kCancelled:
      case Phase::kCompleted:
        lock.unlock();
        wake(continuation, data, 0);
        return;
      case Phase::kRunning: {
        OvraContinuation previous = std::exchange(continuation_, continuation);
        const uint64_t previous_data = std::exchange(data_, data);
        lock.unlock();
        wake(previous, previous_data, 1);
        return;
      }
      case Phase::kCreated:
        break;
    }
    phase_ = Phase::kRunning;
    continuation_ = continuation;
    data_ = data;
    Start start = std::move(start_);
    lock.unlock();
    start_body(std::move(self), std::move(start));
  }

  void cancel(bool wake_host) {
    std::unique_lock lock(mutex_);
    if (phase_ == Phase::kCompleted || phase_ == Phase::kCancelled) return;
    phase_ = Phase::kCancelled;
    // Everything the future still holds is released outside the lock.
    Start start = std::move(start_);
    auto outcome = std::move(outcome_);
    InFlight leftover = std::exchange(in_flight_, nullptr);
    OvraContinuation continuation = std::exchange(continuation_, nullptr);
    const uint64_t data = data_;
    lock.unlock();
    start = nullptr;
    outcome = std::monostate{};
    leftover.reset();
    if (wake_host) wake(continuation, data, 0);
  }

  CType complete(OvraCallStatus* status) {
    std::unique_lock lock(mutex_);
    switch (phase_) {
      case Phase::kCancelled:
        lock.unlock();
        set_code(status, StatusCode::kCancelled);
        return KindTraits<K>::none();
      case Phase::kCreated:
      case Phase::kRunning:
        lock.unlock();
        raise_fault("the future is not ready: poll it until its continuation reports ready");
      case Phase::kCompleted:
        lock.unlock();
        raise_fault("the future's result was already taken");
      case Phase::kReady:
        break;
    }
    phase_ = Phase::kCompleted;
    auto outcome = std::move(outcome_);
    lock.unlock();
    if (auto* failure = std::get_if<std::string>(&outcome)) {
      set_failure(status, *failure);
      return KindTraits<K>::none();
    }
    Produce produce = std::move(std::get<Produce>(outcome));
    if constexpr (K == ResultKind::kVoid) {
      produce();
      set_code(status, StatusCode::kOk);
    } else {
      CType result = KindTraits<K>::to_c(produce());
      set_code(status, StatusCode::kOk);
      return result;
    }
  }

 private:
  void start_body(std::shared_ptr<FutureState> self, Start start);

  Start start_;
  Outcome outcome_;
};

}  // namespace detail

// The finishing end of one future, handed to its body. Copyable and thread-safe; the
// first finish wins and later ones are ignored, as is every finish after the host
// dropped the future.
template <ResultKind K>
class Completer {
 public:
  using Value = typename KindTraits<K>::Value;
  using State = detail::FutureState<K>;

  explicit Completer(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void succeed(Value value) {
    succeed_with([v = std::move(value)]() mutable { return std::move(v); });
  }
  // The value is produced by `produce` only when the host takes the result, on its
  // thread; a fault raised there ends complete with code 2.
  void succeed_with(std::move_only_function<Value()> produce) {
    state_->finish(typename State::Outcome(std::in_place_index<1>, std::move(produce)));
  }
  // Completes with code 2 and `message`.
  void fail(std::string message) {
    state_->finish(typename State::Outcome(std::in_place_index<2>, std::move(message)));
  }
  // False once the host cancelled or freed the future, or it was finished.
  bool wanted() const { return state_->wanted(); }

 private:
  std::shared_ptr<detail::FutureState<K>> state_;
};

namespace detail {

template <ResultKind K>
OVRA_LETS_FORCED_UNWIND_THROUGH void FutureState<K>::start_body(std::shared_ptr<FutureState> self, Start start) {
  Completer<K> completer(self);
  InFlight left;
  try {
    if (start) left = start(completer);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // The guard of the export: a fault inside the body ends the future with its text.
    completer.fail(describe_current_exception());
    return;
  }
  std::unique_lock lock(mutex_);
  if (phase_ == Phase::kRunning) {
    in_flight_ = std::move(left);
    return;
  }
  // Already finished or dropped while starting: nothing is waited for.
  lock.unlock();
  left.reset();
}

}  // namespace detail

// A new future whose body `start` runs at the first poll. Returns the handle.
template <ResultKind K>
uint64_t make_lazy_future(std::move_only_function<InFlight(Completer<K>)> start) {
  auto state = std::make_shared<detail::FutureState<K>>();
  state->set_start(std::move(start));
  auto* box = new detail::HandleBox{K, std::move(state)};
  return reinterpret_cast<uint64_t>(box);
}

// A future that is ready with `value` / that fails with `message` (code 2).
template <ResultKind K>
uint64_t make_ready_future(typename KindTraits<K>::Value value) {
  return make_lazy_future<K>([v = std::move(value)](Completer<K> c) mutable -> InFlight {
    c.succeed(std::move(v));
    return nullptr;
  });
}
template <ResultKind K>
uint64_t make_failed_future(std::string message) {
  return make_lazy_future<K>([m = std::move(message)](Completer<K> c) mutable -> InFlight {
    c.fail(std::move(m));
    return nullptr;
  });
}

// The four operations of the exports. Each raises a Fault for a handle of another kind.
template <ResultKind K>
void future_poll(uint64_t handle, OvraContinuation continuation, uint64_t data) {
  auto state = std::static_pointer_cast<detail::FutureState<K>>(detail::unbox(handle, K).core);
  state->poll(state, continuation, data);
}
template <ResultKind K>
void future_cancel(uint64_t handle) {
  std::static_pointer_cast<detail::FutureState<K>>(detail::unbox(handle, K).core)->cancel(true);
}
template <ResultKind K>
typename KindTraits<K>::CType future_complete(uint64_t handle, OvraCallStatus* status) {
  return std::static_pointer_cast<detail::FutureState<K>>(detail::unbox(handle, K).core)
      ->complete(status);
}
template <ResultKind K>
void future_free(uint64_t handle) {
  detail::HandleBox* box = &detail::unbox(handle, K);
  std::static_pointer_cast<detail::FutureState<K>>(box->core)->cancel(false);
  delete box;
}

}  // namespace ovra::binding
