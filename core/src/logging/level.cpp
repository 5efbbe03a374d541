/*
 * Converts levels to their upper-case display names and reads filter levels from words or digits,
 * matching case-insensitively against one table whose row order also gives each digit's value.
 */
#include "logging/level.hpp"

#include <array>

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace ovra::logging {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kError: return "ERROR";
    case Level::kWarn: return "WARN";
    case Level::kInfo: return "INFO";
    case Level::kDebug: return "DEBUG";
    case Level::kTrace: return "TRACE";
  }
  // Reached only for a value outside the enumerators, such as one cast from an out-of-range
  // integer; it prints as TRACE.
  return "TRACE";
}

std::expected<LevelFilter, std::string> parse_level_filter(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> kNames{{
      {"off", LevelFilter::kOff},
      {"error", LevelFilter::kError},
      {"warn", LevelFilter::kWarn},
      {"info", LevelFilter::kInfo},
      {"debug", LevelFilter::kDebug},
      {"trace", LevelFilter::kTrace},
  }};
  const std::string lower = ascii_lowercase(text);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // Word and digit are tried on each row, so "WARN" lowers to "warn" and matches row 2, and "2"
    // matches the same row because '0' + 2 is '2'.
    if (lower == kNames[i].first) return kNames[i].second;
    // The digit form counts from 0 = off in the same order as the words.
    if (lower.size() == 1 && lower[0] == static_cast<char>('0' + i)) return kNames[i].second;
  }
  return std::unexpected(fmt::format(
      "invalid level `{}`: expected one of off, error, warn, info, debug, trace or 0-5", text));
}

}  // namespace ovra::logging
