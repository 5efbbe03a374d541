#pragma once
// Structured log events and the one process-wide subscriber slot they go to.
//
// Until a subscriber is installed, emitting an event costs one relaxed atomic load and
// nothing else. Installing is a one-time decision for the process: the first subscriber
// stays for the life of the process and later installs are refused.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "logging/level.hpp"

namespace ovra::logging {

// One named value of an event. Borrows its name and text: valid only during dispatch.
struct Field {
  using Value = std::variant<std::string_view, uint64_t, int64_t, bool>;
  std::string_view name;
  Value value;
};

// One event, borrowed by the subscriber for the duration of the call.
struct Event {
  Level level = Level::kInfo;
  std::string_view target;   // "crate::module" style path of the emitter
  std::string_view message;
  std::span<const Field> fields;
};

// Receives events. The installed subscriber is shared by every thread that emits, so
// implementations must be thread-safe.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Whether an event of this level and target would be written; called before the
  // event's fields are gathered.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  // Handles one event that passed enabled().
  virtual void on_event(const Event& event) = 0;
};

namespace detail {
extern std::atomic<Subscriber*> g_subscriber;
}  // namespace detail

// Installs `subscriber` as the process-wide subscriber. Returns true when it was
// installed; false (the subscriber is dropped) when one is already there. Thread-safe:
// of concurrent calls exactly one succeeds. The installed subscriber is never removed.
bool set_global_subscriber(std::unique_ptr<Subscriber> subscriber);

// The installed subscriber when it accepts this level and target; null otherwise.
inline Subscriber* subscriber_for(Level level, std::string_view target) {
  // The relaxed load is the whole cost of a disabled event; the acquire load on the
  // rare path makes the subscriber's construction visible to this thread.
  if (detail::g_subscriber.load(std::memory_order_relaxed) == nullptr) return nullptr;
  Subscriber* sub = detail::g_subscriber.load(std::memory_order_acquire);
  return sub->enabled(level, target) ? sub : nullptr;
}

// Emits one event to the installed subscriber, if any accepts it.
inline void event(Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  if (Subscriber* sub = subscriber_for(level, target)) {
    sub->on_event(Event{level, target, message, std::span<const Field>(fields.begin(), fields.size())});
  }
}

}  // namespace ovra::logging
