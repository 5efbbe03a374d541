#include "logging/event.hpp"

namespace ovra::logging {

namespace detail {
std::atomic<Subscriber*> g_subscriber{nullptr};
}  // namespace detail

bool set_global_subscriber(std::unique_ptr<Subscriber> subscriber) {
  Subscriber* expected = nullptr;
  if (!detail::g_subscriber.compare_exchange_strong(expected, subscriber.get(),
                                                    std::memory_order_acq_rel)) {
    return false;
  }
  // Installed for good: events may be in flight on any thread at any time, so the
  // subscriber is deliberately never freed.
  subscriber.release();
  return true;
}

}  // namespace ovra::logging
