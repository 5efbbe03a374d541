/*
 * Turns a system-clock time into unsigned 128-bit nanoseconds since the epoch, with earlier times
 * clamped to zero.
 */
#include "support/clock.hpp"

namespace ovra::support {

u128 now_ns_from(std::chrono::system_clock::time_point t) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  // Casting a negative count to unsigned would wrap it to a huge value.
  if (since.count() < 0) return 0;
  return static_cast<u128>(since.count());
}

u128 now_ns() { return now_ns_from(std::chrono::system_clock::now()); }

}  // namespace ovra::support
