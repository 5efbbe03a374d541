#include "runtime/host_shutdown.hpp"

#include <atomic>
#include <cstdint>
#include <thread>

namespace ovra::binding {
namespace {

// The shutdown mark in the top bit, the releases and continuations in flight below it: one
// word, so that a call either is counted before the mark is set (and is waited for) or sees
// the mark (and does not start).
constexpr uint64_t kShuttingDown = uint64_t{1} << 63;
std::atomic<uint64_t> g_state{0};

}  // namespace

bool host_shutting_down() { return (g_state.load() & kShuttingDown) != 0; }

void begin_host_shutdown(std::chrono::milliseconds wait) {
  g_state.fetch_or(kShuttingDown);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Shutdown happens once per process and the calls waited for are short: polling will do.
  while ((g_state.load() & ~kShuttingDown) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace detail {

bool enter_unwind_unsafe_host_call() {
  if ((g_state.fetch_add(1) & kShuttingDown) == 0) return true;
  g_state.fetch_sub(1);
  return false;
}

void leave_unwind_unsafe_host_call() { g_state.fetch_sub(1); }

}  // namespace detail
}  // namespace ovra::binding
