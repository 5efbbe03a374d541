#pragma once
// Unsigned 128-bit integers: nanosecond times and the JSON integers that hold them.

#include <optional>
#include <string>
#include <string_view>

namespace ovra {

using u128 = unsigned __int128;

// Decimal digits of v, without sign or leading zeros ("0" for zero).
std::string u128_to_string(u128 v);

// Parses plain decimal digits (no sign, no spaces). Absent when the text is empty,
// holds anything but digits, or the value exceeds 2^128 - 1.
std::optional<u128> u128_from_string(std::string_view digits);

}  // namespace ovra
