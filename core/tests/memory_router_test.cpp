/*
 * Checks DefaultMemoryRouter, which maps a query to an ordered list of memory names plus a limit.
 * Rules are tried in a fixed order (recap, then fact, then short reply, else general), and the
 * first rule that matches picks the route. The names given to the router then filter that route
 * without reordering it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/router.hpp"

namespace ovra::memory {
namespace {

using Names = std::vector<std::string>;
const Names kRecap = {"summary"};
const Names kFact = {"structured", "summary"};
const Names kShort = {"sliding_window"};
const Names kGeneral = {"sliding_window", "structured"};

// Recap and fact words match case-insensitively anywhere in the query, so 'summaryish' counts as a
// recap. A short reply has at most four words, and its first word must equal a reply word such as
// ok or continue. Attached punctuation or a longer word breaks that match. Empty or blank queries
// fall through to the general route, and every route has limit 6.
TEST(DefaultMemoryRouter, RoutesByFirstMatchingRule) {
  DefaultMemoryRouter router({"sliding_window", "summary", "structured"});
  const struct {
    std::string query;
    Names route;
  } cases[] = {
      {"Can you SUMMARIZE our chat?", kRecap},
      {"this is summaryish", kRecap},
      {"recap what I like", kRecap},  // recap before fact
      {"give me a summary", kRecap},
      {"Do you remember my name?", kFact},  // fact before short reply
      {"What's my favourite colour", kFact},
      {"what\xE2\x80\x99s my name", kFact},  // typographic apostrophe: matches "my name" only
      {"what\xE2\x80\x99s new", kGeneral},
      {"  OK  ", kShort},
      {"\xE2\x80\x83ok\xC2\xA0thanks", kShort},  // Unicode white space trims and splits
      {"ok thanks very much", kShort},           // 4 words
      {"ok thanks very much friend", kGeneral},  // 5 words
      {"ok, thanks", kGeneral},                  // first word "ok,"
      {"Continue", kShort},
      {"continuing", kGeneral},
      {"", kGeneral},
      {" \t\n ", kGeneral},
      {"tell me about gardening", kGeneral},
  };
  for (const auto& c : cases) {
    const auto route = router.route(c.query);
    EXPECT_EQ(route.memories, c.route) << c.query;
    EXPECT_EQ(route.limit, 6u) << c.query;
  }
}

// Names that are not configured are dropped from the route rather than replaced, so a route can
// end up empty while its limit stays 6. The configured order has no effect: structured then
// sliding_window still routes sliding_window first.
TEST(DefaultMemoryRouter, KeepsOnlyConfiguredNamesInRouteOrder) {
  const struct {
    Names configured;
    std::string query;
    Names route;
  } cases[] = {
      {{"summary"}, "what is my name", {"summary"}},
      {{"summary"}, "hello there", {}},
      {{"summary"}, "ok", {}},
      {{"summary"}, "recap", {"summary"}},
      {{"structured", "sliding_window"}, "hello", {"sliding_window", "structured"}},
      {{}, "recap", {}},
      {{"Summary"}, "recap", {}},  // exact byte comparison
  };
  for (const auto& c : cases) {
    DefaultMemoryRouter router(c.configured);
    const auto route = router.route(c.query);
    EXPECT_EQ(route.memories, c.route) << c.query;
    EXPECT_EQ(route.limit, 6u);
  }
}

}  // namespace
}  // namespace ovra::memory
