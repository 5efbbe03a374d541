// The nanosecond clock: counts from the Unix epoch, and 0 for times before it.

#include <gtest/gtest.h>

#include <chrono>

#include "support/clock.hpp"

namespace ovra::support {
namespace {

TEST(NowNs, NanosecondsSinceEpochAndZeroBefore) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(now_ns_from(epoch), 0u);
  EXPECT_EQ(now_ns_from(epoch - nanoseconds(1)), 0u);
  EXPECT_EQ(now_ns_from(epoch - hours(24 * 365)), 0u);
  EXPECT_EQ(now_ns_from(epoch + seconds(1) + nanoseconds(5)), static_cast<u128>(1'000'000'005));
  EXPECT_EQ(u128_to_string(now_ns_from(epoch + seconds(1'700'000'000))), "1700000000000000000");

  const u128 before = now_ns();
  EXPECT_GT(before, static_cast<u128>(1'600'000'000) * 1'000'000'000u);
  EXPECT_GE(now_ns(), before);
}

}  // namespace
}  // namespace ovra::support
