#pragma once
// Directive filters: which events a subscriber lets through, by target and level.
//
// A directive is "LEVEL" (the default for every target), "TARGET" (every level of that
// target) or "TARGET=LEVEL". A target matches itself and every path below it
// ("brevolt::agent" matches "brevolt::agent::agent_loop", not "brevolt::agents"). The
// longest matching target decides; without one the last default directive does; a filter
// with neither lets nothing through. "warn,brevolt::agent=debug" is two directives.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/level.hpp"

namespace ovra::logging {

// One parsed directive. Plain value.
struct Directive {
  std::optional<std::string> target;  // absent: applies to every target
  LevelFilter level = LevelFilter::kTrace;

  // Reads one directive (surrounding spaces ignored). Fails with a text saying what is
  // wrong: an empty piece, an empty target, an unknown level, or span/field syntax.
  static std::expected<Directive, std::string> parse(std::string_view text);

  friend bool operator==(const Directive&, const Directive&) = default;
};

// An immutable set of directives; safe to share between threads once built.
class Filter {
 public:
  Filter() = default;  // no directives: nothing passes
  explicit Filter(std::vector<Directive> directives);

  // Splits `text` at commas, skips empty pieces and reads every other piece; the first
  // piece that does not read fails the whole list with its error.
  static std::expected<Filter, std::string> parse(std::string_view text);

  // Whether an event of this level and target passes.
  bool enabled(Level level, std::string_view target) const;

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// The non-empty comma-separated pieces of a directive list, in order.
std::vector<std::string_view> split_directives(std::string_view text);

}  // namespace ovra::logging
