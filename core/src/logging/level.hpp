#pragma once
// Severity levels of log events, most severe first.

#include <expected>
#include <string>
#include <string_view>

namespace ovra::logging {

// A lower value is more severe: a filter that allows Info allows Warn and Error too.
enum class Level { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3, kTrace = 4 };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

// The most verbose level a filter directive lets through; kOff lets nothing through.
enum class LevelFilter { kOff = -1, kError = 0, kWarn = 1, kInfo = 2, kDebug = 3, kTrace = 4 };

// True when `filter` lets events of `level` through.
inline bool allows(LevelFilter filter, Level level) {
  return static_cast<int>(level) <= static_cast<int>(filter);
}

// Reads "off", "error", "warn", "info", "debug" or "trace" (ASCII case ignored), or the
// digits 0 (off) to 5 (trace). Fails with a text naming the accepted words.
std::expected<LevelFilter, std::string> parse_level_filter(std::string_view text);

}  // namespace ovra::logging
