// The log set-up: where the filter comes from, what is reported, the colour switch.
#include <gtest/gtest.h>

#include "exports/logger.hpp"

namespace ovra::binding {
namespace {

// The set-up under test, plus every line the report callback received, joined in order.
struct Built {
  LoggerSetup setup;
  std::string reported;
};

// env is the filter variable's value, with std::nullopt meaning unset; level is the argument;
// no_color is the colour variable's value.
Built build(std::optional<std::string_view> env, std::string_view level,
            std::optional<std::string_view> no_color = std::nullopt) {
  Built out;
  out.setup = build_logger_setup(env, level, no_color, [&](std::string_view line) { out.reported += line; });
  return out;
}

// A target under brevolt::agent, so directives for that prefix apply to it.
constexpr std::string_view kLoop = "brevolt::agent::agent_loop";

TEST(Logger, LevelArgumentAppliesWhenTheVariableIsUnset) {
  auto b = build(std::nullopt, "info");
  EXPECT_TRUE(b.setup.filter.enabled(logging::Level::kInfo, kLoop));
  EXPECT_TRUE(b.setup.filter.enabled(logging::Level::kWarn, kLoop));
  EXPECT_FALSE(b.setup.filter.enabled(logging::Level::kDebug, kLoop));
  EXPECT_EQ(b.reported, "");
}

TEST(Logger, AValidVariableWinsAndTheArgumentIsNotLookedAt) {
  // The argument holds a bad piece, yet nothing is reported, which shows it was never parsed.
  auto b = build("warn", "info,bad=level=x");
  EXPECT_FALSE(b.setup.filter.enabled(logging::Level::kInfo, kLoop));
  EXPECT_TRUE(b.setup.filter.enabled(logging::Level::kWarn, kLoop));
  EXPECT_EQ(b.reported, "");
}

TEST(Logger, AnEmptyVariableLetsNothingThrough) {
  // An empty variable still counts as set, so "trace" is ignored and even errors are filtered out.
  auto b = build("", "trace");
  EXPECT_FALSE(b.setup.filter.enabled(logging::Level::kError, kLoop));
}

TEST(Logger, AVariableWithABadPieceIsDroppedSilently) {
  // The piece "=" makes the whole variable unusable, so the argument "warn" applies, and nothing
  // is reported.
  auto b = build("info,=", "warn");
  EXPECT_FALSE(b.setup.filter.enabled(logging::Level::kInfo, kLoop));
  EXPECT_TRUE(b.setup.filter.enabled(logging::Level::kWarn, kLoop));
  EXPECT_EQ(b.reported, "");
}

TEST(Logger, BadArgumentPiecesAreReportedAndSkipped) {
  // The bad piece is reported once and skipped; "warn" and the brevolt::agent=info directive are
  // kept, and the latter enables info for kLoop.
  auto b = build(std::nullopt, "warn,a=nonsense,brevolt::agent=info");
  EXPECT_TRUE(b.setup.filter.enabled(logging::Level::kInfo, kLoop));
  EXPECT_EQ(b.setup.filter.directives().size(), 2u);
  ASSERT_TRUE(b.reported.starts_with("ignoring `a=nonsense`: "));
  EXPECT_TRUE(b.reported.ends_with("\n"));
  EXPECT_EQ(std::count(b.reported.begin(), b.reported.end(), '\n'), 1);
  // An empty argument: no directives, nothing reported.
  auto empty = build(std::nullopt, "");
  EXPECT_TRUE(empty.setup.filter.directives().empty());
  EXPECT_EQ(empty.reported, "");
}

TEST(Logger, NoColorTurnsColourOffOnlyWhenNotEmpty) {
  EXPECT_TRUE(build(std::nullopt, "", std::nullopt).setup.color);
  EXPECT_TRUE(build(std::nullopt, "", "").setup.color);
  // Only a non-empty value such as "1" turns colour off; unset and empty both keep it.
  EXPECT_FALSE(build(std::nullopt, "", "1").setup.color);
}

TEST(Logger, OnlyTheFirstInstallationTakesEffect) {
  // Installation is process-wide: the first call installs, and a second one returns false without
  // replacing it.
  EXPECT_TRUE(init_logger("off"));
  EXPECT_FALSE(init_logger("info"));
}

}  // namespace
}  // namespace ovra::binding
