#pragma once
// Helpers shared by the memory tests: a scratch directory and a counting clock.

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "memory/types.hpp"
#include "scratch_test_support.hpp"
#include "support/fs.hpp"

namespace ovra::memory::testing {

using ovra::testing::ScratchDir;

// A clock that gives start, start + step, start + 2 * step, ...
inline Clock counting_clock(u128 start, u128 step) {
  auto next = std::make_shared<u128>(start);
  return [next, step] {
    const u128 now = *next;
    *next += step;
    return now;
  };
}

inline std::string read_file(const std::filesystem::path& p) {
  auto text = fs::read_bytes(p);
  EXPECT_TRUE(text.has_value()) << p;
  return text ? *text : std::string{};
}

inline void write_file(const std::filesystem::path& p, std::string_view content) {
  std::filesystem::create_directories(p.parent_path());
  ASSERT_TRUE(fs::write_atomic(p, content).has_value()) << p;
}

}  // namespace ovra::memory::testing

namespace ovra::memory::testing {

// A score as a short text: "1", "0.5", "0.25".
inline std::string format_score(float score) {
  std::ostringstream out;
  out << score;
  return out.str();
}

}  // namespace ovra::memory::testing
