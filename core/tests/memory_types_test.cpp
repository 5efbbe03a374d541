#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/types.hpp"

namespace ovra::memory {
namespace {

// An id holding any non-ASCII byte ends in 16 hex digits of its SHA-256, the values from
// hashlib.sha256(session_id.encode()).hexdigest()[:16]; ASCII ids keep the plain stem.
TEST(SanitizeSessionId, MapsEachCharacterAndTrimsDashes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Session 42", "session-42"},
      {"--A__b--", "a--b"},  // inner runs are not merged
      {"../x", "x"},
      {"", ""},
      {"!?.", ""},  // nothing left: the file is ".json"
      {"ABC-def_09", "abc-def-09"},
      {"héllo", "h-llo-3c48591d8d098a45"},   // one dash for a two-byte character
      {"a😀b", "a-b-6fba5b2ea783ded0"},       // and for a four-byte one
      {"Ünïcode", "n-code-00b24be80c8dd6e9"},
      {"éé!!", "fd06ef75970fe68f"},          // nothing readable: the digest alone
      {"Пётр", "57328c188c243c4b"},
      {"Иван", "cc0781950ffebec6"},
      {"日本", "cf2abf0c5be326cb"},
      {"中国", "f0e9521611bb290d"},
      // Bytes that are not UTF-8 count as non-ASCII; the digest is of the bytes as given.
      {"\x80", "76be8b528d0075f7"},
      {"x\xFF\xFEy", "x--y-1a9e668203849c52"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_session_id(c.in), c.out) << c.in;
}

MemoryEntry entry(std::string id, float score, u128 ts) {
  return MemoryEntry{std::move(id), "c", MemoryKind::Recent, score, ts};
}

std::vector<std::string> ids(const std::vector<MemoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST(RelevanceOrder, ScoreThenNewerThenInputOrder) {
  std::vector<MemoryEntry> entries = {
      entry("low", 0.25f, 50), entry("tie-old", 0.5f, 10), entry("first-eq", 0.5f, 20),
      entry("high", 0.9f, 1),  entry("second-eq", 0.5f, 20),
  };
  sort_by_relevance(entries);
  EXPECT_EQ(ids(entries),
            (std::vector<std::string>{"high", "first-eq", "second-eq", "tie-old", "low"}));
  EXPECT_TRUE(relevance_order(entry("a", 0.9f, 0), entry("b", 0.5f, 100)));
  EXPECT_FALSE(relevance_order(entry("a", 0.5f, 1), entry("b", 0.5f, 1)));
}

TEST(RelevanceOrder, NanScoresRankLastAndKeepTheOrderConsistent) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Under a timestamp-only rule for NaN these three would form a cycle.
  std::vector<MemoryEntry> entries = {
      entry("nan-mid", nan, 5), entry("one", 1.0f, 0), entry("half", 0.5f, 10),
      entry("nan-new", nan, 9), entry("minus-inf", -std::numeric_limits<float>::infinity(), 0),
      entry("nan-mid-2", nan, 5),
  };
  sort_by_relevance(entries);
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"one", "half", "minus-inf", "nan-new",
                                                    "nan-mid", "nan-mid-2"}));
  // Irreflexive and asymmetric with NaN involved.
  const auto n = entry("n", nan, 5);
  const auto x = entry("x", 0.1f, 1);
  EXPECT_FALSE(relevance_order(n, n));
  EXPECT_TRUE(relevance_order(x, n));
  EXPECT_FALSE(relevance_order(n, x));

  // A large mixed input sorts without fault into numbers first, NaN after.
  std::vector<MemoryEntry> many;
  for (int i = 0; i < 2000; ++i) {
    many.push_back(entry(std::to_string(i), i % 3 == 0 ? nan : static_cast<float>(i % 7),
                         static_cast<u128>(i * 7919 % 1000)));
  }
  sort_by_relevance(many);
  bool seen_nan = false;
  for (std::size_t i = 0; i < many.size(); ++i) {
    if (std::isnan(many[i].score)) {
      seen_nan = true;
    } else {
      EXPECT_FALSE(seen_nan) << "number after NaN at " << i;
    }
    if (i > 0) {
      EXPECT_FALSE(relevance_order(many[i], many[i - 1])) << i;
    }
  }
}

TEST(MemoryKind, Labels) {
  EXPECT_EQ(kind_label(MemoryKind::Recent), "recent");
  EXPECT_EQ(kind_label(MemoryKind::Summary), "summary");
  EXPECT_EQ(kind_label(MemoryKind::Entity), "entity");
  EXPECT_EQ(kind_label(MemoryKind::Preference), "preference");
}

}  // namespace
}  // namespace ovra::memory
