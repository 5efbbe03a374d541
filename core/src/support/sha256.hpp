#pragma once
// SHA-256 of a byte string (the FIPS 180-4 hash). Pure and thread-safe.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovra {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `bytes`, taken as they are (no encoding check).
Sha256Digest sha256(std::string_view bytes);

// The digest of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace ovra
