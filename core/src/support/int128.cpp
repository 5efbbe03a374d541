#include "support/int128.hpp"

#include <cstdint>

namespace ovra {

std::string u128_to_string(u128 v) {
  // Digits are produced from the right, 64 bits at a time: one 128-bit division per 19
  // digits instead of one per digit (times are written at every save of a run).
  constexpr uint64_t kTenPow19 = 10'000'000'000'000'000'000ULL;
  char buf[40];
  char* const end = buf + sizeof buf;
  char* p = end;
  while (v > UINT64_MAX) {
    const u128 high = v / kTenPow19;
    uint64_t chunk = static_cast<uint64_t>(v - high * kTenPow19);
    for (int i = 0; i < 19; ++i, chunk /= 10) *--p = static_cast<char>('0' + chunk % 10);
    v = high;
  }
  uint64_t low = static_cast<uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + low % 10);
    low /= 10;
  } while (low != 0);
  return std::string(p, end);
}

std::optional<u128> u128_from_string(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  constexpr u128 kMax = ~static_cast<u128>(0);
  u128 v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace ovra
