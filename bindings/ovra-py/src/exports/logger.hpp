#pragma once
// Setting up the process-wide log output: the filter from OVRA_LOG or the level argument,
// the colour switch from NO_COLOR, and the one-time installation.

#include <functional>
#include <optional>
#include <string_view>

#include "logging/filter.hpp"

namespace ovra::binding {

// The environment variable holding the log filter.
inline constexpr const char* kLogFilterVariable = "OVRA_LOG";

// What one init_logger call would install. Plain value.
struct LoggerSetup {
  logging::Filter filter;
  bool color = true;
};

// Builds the set-up. `env_filter` is OVRA_LOG when it is set and valid UTF-8: when every
// piece of it reads it is the whole filter (an empty value lets nothing through) and the
// level is not looked at; otherwise it is dropped silently and the pieces of `level` that
// read make the filter, each other piece reported through `report` as the line
// "ignoring `{}`: {}\n". `no_color` is NO_COLOR when set and valid UTF-8: a non-empty
// value turns colour off.
LoggerSetup build_logger_setup(std::optional<std::string_view> env_filter, std::string_view level,
                               std::optional<std::string_view> no_color,
                               const std::function<void(std::string_view)>& report);

// Reads the environment, builds the set-up (reporting to standard error) and installs a
// subscriber writing lines to standard output, unless one is already installed. Returns
// whether this call installed it.
bool init_logger(std::string_view level);

}  // namespace ovra::binding
