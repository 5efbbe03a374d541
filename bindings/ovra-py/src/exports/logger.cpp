/*
 * Builds the logging setup from an environment filter, the host's level text and NO_COLOR, then
 * installs a line-writing subscriber as the global one. build_logger_setup reads nothing from the
 * process itself: it gets its inputs as arguments, and writes any complaint through `report`.
 * init_logger supplies the environment values and sends those complaints to standard error.
 */
#include "exports/logger.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "logging/event.hpp"
#include "logging/line_writer.hpp"
#include "support/utf8.hpp"

namespace ovra::binding {

namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string_view> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is unset or not valid UTF-8 counts as absent.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

LoggerSetup build_logger_setup(std::optional<std::string_view> env_filter, std::string_view level,
                               std::optional<std::string_view> no_color,
                               const std::function<void(std::string_view)>& report) {
  LoggerSetup setup;
  // Colour is turned off only when NO_COLOR is set and non-empty; NO_COLOR="" leaves colour on.
  setup.color = !(no_color && !no_color->empty());
  // An environment filter that parses wins, and `level` is then ignored entirely. One that fails
  // to parse falls through to `level` without any report.
  if (env_filter) {
    if (auto filter = logging::Filter::parse(*env_filter)) {
      setup.filter = *std::move(filter);
      return setup;
    }
  }
  std::vector<logging::Directive> directives;
  // Each piece is parsed on its own, so one bad piece is reported and skipped without losing the
  // others.
  for (std::string_view piece : logging::split_directives(level)) {
    auto directive = logging::Directive::parse(piece);
    if (directive) {
      directives.push_back(*std::move(directive));
    } else {
      report(fmt::format("ignoring `{}`: {}\n", piece, directive.error()));
    }
  }
  // If every piece failed, the filter is built from an empty directive list.
  setup.filter = logging::Filter(std::move(directives));
  return setup;
}

bool init_logger(std::string_view level) {
  // Both environment values are read at the moment of this call.
  LoggerSetup setup = build_logger_setup(unicode_env(kLogFilterVariable), level, unicode_env("NO_COLOR"),
                                         [](std::string_view line) {
                                           std::fwrite(line.data(), 1, line.size(), stderr);
                                         });
  // Returns whether the global subscriber was accepted.
  return logging::set_global_subscriber(
      std::make_unique<logging::LineWriterSubscriber>(std::move(setup.filter), setup.color));
}

}  // namespace ovra::binding
