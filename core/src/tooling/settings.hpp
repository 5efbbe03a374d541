#pragma once
// Limits of the built-in tools, read from the environment at each use. Thread-safe as far
// as reading the environment is (no thread may change it meanwhile).

#include <cstddef>
#include <optional>

namespace ovra::tooling {

// The value of environment variable `name` when it is a positive decimal integer (digits
// only); absent when it is unset, zero or anything else.
std::optional<unsigned long long> positive_env(const char* name);

// Bytes of a file that read_file shows: OVRA_READ_FILE_MAX_BYTES, else 16 MiB.
std::size_t read_file_max_bytes_from_env();

}  // namespace ovra::tooling
