// Decimal text of 128-bit integers around the boundaries where the digits change hands
// between 64-bit chunks.

#include <gtest/gtest.h>

#include <string>

#include "support/int128.hpp"

namespace ovra {
namespace {

TEST(U128Text, RoundTripsAtChunkBoundaries) {
  for (const std::string text : {"0", "9", "10", "18446744073709551615", "18446744073709551616",
                                 "9999999999999999999", "10000000000000000000", "10000000000000000001",
                                 "100000000000000000000000000000000000000", "99999999999999999999999999999999999999",
                                 "340282366920938463463374607431768211455", "1000000000000000000000000000000000001"}) {
    const auto value = u128_from_string(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(u128_to_string(*value), text);
  }
  EXPECT_EQ(u128_to_string(static_cast<u128>(10'000'000'000'000'000'000ULL) * 10'000'000'000'000'000'000ULL),
            "100000000000000000000000000000000000000");
}

}  // namespace
}  // namespace ovra
