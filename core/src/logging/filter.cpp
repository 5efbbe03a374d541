/*
 * Parses a comma-separated filter text such as "warn,net=debug" into directives, each an optional
 * target and a level filter, and answers whether a level and target pass. Filter::parse splits the
 * text, parses each piece with Directive::parse and fails on the first bad piece. enabled chooses
 * one directive per query and leaves the level decision to allows.
 */
#include "logging/filter.hpp"

#include <fmt/format.h>

namespace ovra::logging {
namespace {

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A target matches the directive's target exactly or as a path below it.
bool target_matches(std::string_view directive_target, std::string_view target) {
  // "net" matches "net" and "net::tcp" but not "network".
  if (!target.starts_with(directive_target)) return false;
  const std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::vector<std::string_view> split_directives(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    // Empty pieces from ",," or a trailing comma are dropped; a piece of only spaces is kept and
    // then refused as "empty directive".
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return pieces;
}

std::expected<Directive, std::string> Directive::parse(std::string_view text) {
  const std::string_view piece = trim_spaces(text);
  if (piece.empty()) return std::unexpected(std::string("empty directive"));
  if (piece.find_first_of("[]{}") != std::string_view::npos) {
    return std::unexpected(fmt::format("span and field filters are not supported in `{}`", piece));
  }

  const std::size_t eq = piece.find('=');
  if (eq == std::string_view::npos) {
    // A bare word is a level when it names one, otherwise a target at every level.
    if (auto level = parse_level_filter(piece)) return Directive{std::nullopt, *level};
    if (piece.find_first_of(" \t") != std::string_view::npos) {
      return std::unexpected(fmt::format("invalid target `{}`", piece));
    }
    return Directive{std::string(piece), LevelFilter::kTrace};
  }

  const std::string_view target = trim_spaces(piece.substr(0, eq));
  const std::string_view level_text = trim_spaces(piece.substr(eq + 1));
  if (target.empty()) return std::unexpected(std::string("empty target before `=`"));
  // The target must be a single word; white space inside it is refused.
  if (target.find_first_of(" \t=") != std::string_view::npos) {
    return std::unexpected(fmt::format("invalid target `{}`", target));
  }
  auto level = parse_level_filter(level_text);
  if (!level) return std::unexpected(level.error());
  return Directive{std::string(target), *level};
}

Filter::Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  std::vector<Directive> directives;
  for (std::string_view piece : split_directives(text)) {
    auto directive = Directive::parse(piece);
    if (!directive) return std::unexpected(directive.error());
    directives.push_back(*std::move(directive));
  }
  return Filter(std::move(directives));
}

// The longest matching target wins, and on equal length the later directive wins because of >=.
// With no matching target the last targetless directive applies, and with neither the event is
// refused.
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  const Directive* fallback = nullptr;
  for (const Directive& d : directives_) {
    if (!d.target) {
      fallback = &d;
    } else if (target_matches(*d.target, target) &&
               (best == nullptr || d.target->size() >= best->target->size())) {
      best = &d;
    }
  }
  if (best == nullptr) best = fallback;
  return best != nullptr && allows(best->level, level);
}

}  // namespace ovra::logging
