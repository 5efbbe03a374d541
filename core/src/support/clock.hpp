#pragma once
// The nanosecond clock that ids and timestamps are made from.

#include <chrono>

#include "support/int128.hpp"

namespace ovra::support {

// Nanoseconds since the Unix epoch of the system clock; 0 before 1970. Never fails.
u128 now_ns();
// The same count for a given time point (0 before 1970): what now_ns reads.
u128 now_ns_from(std::chrono::system_clock::time_point t);

}  // namespace ovra::support
