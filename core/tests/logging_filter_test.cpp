/*
 * Checks the logging filter grammar: Directive::parse reads one piece as an optional target plus a
 * level, Filter::parse splits a comma list into directives, and Filter::enabled decides whether a
 * level at a target passes. Every table row carries its input in the failure output, so a bad row
 * names itself.
 */
#include <gtest/gtest.h>

#include "logging/filter.hpp"

namespace ovra::logging {
namespace {

// A bare number is read as a level (5 is kTrace, 0 is kOff). A bare word that is not a level
// becomes a target at kTrace, so it admits every level. Case and blanks around the text or around
// '=' are ignored.
TEST(DirectiveParse, ReadsLevelsTargetsAndPairs) {
  struct Case {
    std::string_view text;
    std::optional<std::string> target;
    LevelFilter level;
  };
  const std::vector<Case> cases = {
      {"info", std::nullopt, LevelFilter::kInfo},
      {"WARN", std::nullopt, LevelFilter::kWarn},
      {" off ", std::nullopt, LevelFilter::kOff},
      {"5", std::nullopt, LevelFilter::kTrace},
      {"0", std::nullopt, LevelFilter::kOff},
      {"brevolt::agent", "brevolt::agent", LevelFilter::kTrace},
      {"brevolt::agent=debug", "brevolt::agent", LevelFilter::kDebug},
      {"brevolt = Error", "brevolt", LevelFilter::kError},
  };
  for (const auto& c : cases) {
    auto d = Directive::parse(c.text);
    // ASSERT ends the test at the first row that fails to parse, because the lines below
    // dereference d.
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error();
    EXPECT_EQ(d->target, c.target) << c.text;
    EXPECT_EQ(d->level, c.level) << c.text;
  }
}

// Each piece here must be refused with a non-empty message.
TEST(DirectiveParse, RefusesMalformedPieces) {
  for (std::string_view text : {"", "  ", "=info", "brevolt=loud", "brevolt=", "a[span]=info",
                                "a b", "a=b=c"}) {
    auto d = Directive::parse(text);
    EXPECT_FALSE(d.has_value()) << text;
    if (!d) {
      EXPECT_FALSE(d.error().empty());
    }
  }
}

// Empty pieces before, between or after commas are dropped, so the first filter holds two
// directives. One bad piece fails the whole filter, and an empty string gives a valid filter with
// no directives.
TEST(FilterParse, SplitsAtCommasAndFailsWhole) {
  auto f = Filter::parse("warn,,brevolt::agent=debug,");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->directives().size(), 2u);
  EXPECT_FALSE(Filter::parse("info,brevolt=nope").has_value());
  auto empty = Filter::parse("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->directives().empty());
  EXPECT_EQ(split_directives(",a,,b,"), (std::vector<std::string_view>{"a", "b"}));
}

// Among directives whose target is a '::' path at or above the event target, the longest decides,
// whatever its position. For example, 'brevolt::agent=debug,brevolt=error' lets kInfo through for
// kLoop. Without a matching target the last bare level applies, and with no bare level nothing is
// enabled.
TEST(FilterMatch, LongestTargetWinsElseDefault) {
  constexpr std::string_view kLoop = "brevolt::agent::agent_loop";
  struct Case {
    std::string_view filter;
    Level level;
    std::string_view target;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"", Level::kError, kLoop, false},
      {"info", Level::kInfo, kLoop, true},
      {"info", Level::kWarn, kLoop, true},
      {"info", Level::kDebug, kLoop, false},
      {"warn", Level::kInfo, kLoop, false},
      {"warn,brevolt::agent=debug", Level::kDebug, kLoop, true},
      {"warn,brevolt::agent=debug", Level::kInfo, "other::thing", false},
      {"brevolt::agent=debug,brevolt=error", Level::kInfo, kLoop, true},
      {"brevolt=error,brevolt::agent::agent_loop=off", Level::kError, kLoop, false},
      {"brevolt::agents=trace", Level::kError, kLoop, false},    // not a path below it
      {"brevolt::agent::agent_loop", Level::kTrace, kLoop, true},  // bare target: all levels
      {"off", Level::kError, kLoop, false},
      {"trace,off", Level::kError, kLoop, false},  // the last default decides
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.filter);
    ASSERT_TRUE(f.has_value()) << c.filter;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled)
        << c.filter << " / " << level_name(c.level) << " / " << c.target;
  }
}

}  // namespace
}  // namespace ovra::logging
