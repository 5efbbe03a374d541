/*
 * Checks StructuredMemory, which picks a name and preferences out of user messages by fixed
 * phrases and stores them as a pretty-printed JSON object keyed by item key. recall scores the
 * items against the query's tokens. record reads and rewrites the file only when it finds a fact,
 * and load returns the parsed map that the facts helper flattens. Read and parse failures come
 * back as error strings, and record and recall return them unchanged.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/structured.hpp"
#include "memory_test_support.hpp"

namespace ovra::memory {
namespace {

using testing::counting_clock;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// "key=content" for each stored item, in key order.
std::vector<std::string> facts(const StructuredItems& items) {
  std::vector<std::string> out;
  for (const auto& [key, item] : items) out.push_back(key + "=" + item.content);
  return out;
}

TEST(StructuredMemory, ExtractsNameAndPreferenceByPhrase) {
  const struct {
    std::string message;
    std::vector<std::string> stored;
  } cases[] = {
      {"My name is Alice.", {"name=Alice"}},
      {"I am tired!", {"name=tired"}},
      {"Call me Al, I am Bob", {"name=Bob"}},  // "i am " is tried before "call me "
      {"My name is Bob and I like jazz", {"name=Bob and I like jazz", "preference:jazz=jazz"}},
      {"My favorite food is pizza but I like sushi", {"preference:sushi=sushi"}},
      {"I like green tea", {"preference:green=green tea"}},
      {"My favourite colour is blue", {"preference:colour=colour is blue"}},
      {"  I like", {}},  // trimmed first, so the phrase's blank is missing
      {"I like !", {"preference:value="}},
      {"I like coffee?!", {"preference:coffee=coffee"}},
      {"I like coffee. !", {"preference:coffee.=coffee. "}},
      {"SWIMMING? i LIKE Swimming\xE2\x80\x83", {"preference:Swimming=Swimming"}},
      {"nothing to see here", {}},
  };
  ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    // A fresh session for each row keeps facts from earlier rows out of the stored file.
    StructuredMemory store(dir.path());
    const std::string session = "case" + std::to_string(n++);
    ASSERT_TRUE(store.record(session, c.message, "ignored").has_value()) << c.message;
    auto items = store.load(session);
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(facts(*items), c.stored) << c.message;
    // Nothing found: the file is not even created.
    EXPECT_EQ(std::filesystem::exists(store.file_path(session)), !c.stored.empty());
  }
}

// Keys and content are escaped as JSON strings. Items appear in key order with a two-space indent,
// and the file has no trailing newline. Recording the name again replaces that item and restamps
// it (200), while a message without facts leaves the items unchanged.
TEST(StructuredMemory, FileHoldsItemsPrettyPrintedAndReplacesByKey) {
  ScratchDir dir;
  StructuredMemory store(dir.path(), counting_clock(100, 100));
  EXPECT_EQ(store.name(), "structured");
  ASSERT_TRUE(store.record("Chat 1", "My name is Bob and I like \"jazz\"", "").has_value());
  const auto path = dir.path() / "structured" / "chat-1.json";
  EXPECT_EQ(store.file_path("Chat 1"), path);
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"name\": {\n"
            "    \"key\": \"name\",\n"
            "    \"content\": \"Bob and I like \\\"jazz\\\"\",\n"
            "    \"kind\": \"Entity\",\n"
            "    \"timestamp_ns\": 100\n"
            "  },\n"
            "  \"preference:\\\"jazz\\\"\": {\n"
            "    \"key\": \"preference:\\\"jazz\\\"\",\n"
            "    \"content\": \"\\\"jazz\\\"\",\n"
            "    \"kind\": \"Preference\",\n"
            "    \"timestamp_ns\": 101\n"
            "  }\n"
            "}");

  ASSERT_TRUE(store.record("Chat 1", "My name is Carol", "").has_value());
  ASSERT_TRUE(store.record("Chat 1", "no facts here", "").has_value());
  auto items = store.load("Chat 1");
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(facts(*items),
            (std::vector<std::string>{"name=Carol", "preference:\"jazz\"=\"jazz\""}));
  EXPECT_EQ(items->at("name").timestamp_ns, static_cast<u128>(200));
}

// The score is the share of query tokens found, regardless of case, in an item's key or content.
// 'What is my name?' has four tokens and only 'name' matches, giving 0.25; 'name name' matches
// twice, giving 1. Equal scores put the newer item first, and the limit applies after sorting.
// Non-ASCII bytes around 'jazz' are stripped, so that row scores like 'jazz x'.
TEST(StructuredMemory, RecallScoresByKeywords) {
  ScratchDir dir;
  StructuredMemory store(dir.path(), counting_clock(100, 100));
  ASSERT_TRUE(store.record("s", "My name is Bob", "").has_value());       // name @100
  ASSERT_TRUE(store.record("s", "I like jazz music", "").has_value());    // preference @201
  ASSERT_TRUE(store.record("s", "I prefer tea with jazz", "").has_value());  // preference @301
  const struct {
    std::string query;
    std::size_t limit;
    std::vector<std::string> expected;  // "id score"
  } cases[] = {
      {"What is my name?", 6, {"name 0.25"}},
      {"name name", 6, {"name 1"}},
      {"?! ...", 6, {}},
      {"", 6, {}},
      {"JAZZ", 6, {"preference:tea 1", "preference:jazz 1"}},  // newer first on equal scores
      {"jazz music", 6, {"preference:jazz 1", "preference:tea 0.5"}},
      {"jazz music", 1, {"preference:jazz 1"}},
      {"jazz", 0, {}},
      {"\xC3\xA9jazz\xC3\xA9 x", 6, {"preference:tea 0.5", "preference:jazz 0.5"}},
  };
  for (const auto& c : cases) {
    auto got = store.recall("s", c.query, c.limit);
    ASSERT_TRUE(got.has_value()) << c.query;
    std::vector<std::string> ids;
    for (const auto& e : *got) ids.push_back(e.id + " " + testing::format_score(e.score));
    EXPECT_EQ(ids, c.expected) << c.query;
  }
  auto name = store.recall("s", "bob", 6);
  ASSERT_EQ(name->size(), 1u);
  // The entry id is the item key, and the kind and timestamp come from the stored item.
  EXPECT_EQ((*name)[0], (MemoryEntry{"name", "Bob", MemoryKind::Entity, 1.0f, 100}));
}

TEST(StructuredMemory, TokenizeQuery) {
  // Inner apostrophes and hyphens stay in a word, while punctuation at either end is stripped. So
  // '(name)?' gives 'name', '--' vanishes, and the word wrapped in non-ASCII bytes keeps only 't'.
  EXPECT_EQ(tokenize_query("what's my  (name)? \xC3\xA9t\xC3\xA9 -- a-b"),
            (std::vector<std::string>{"what's", "my", "name", "t", "a-b"}));
  EXPECT_TRUE(tokenize_query(" !! \xE2\x80\x83 ").empty());
}

// Each damaged file must fail recall at any limit, and fail a record that finds a fact, with the
// same message. A record without a fact succeeds because the file is never read, and the file
// stays as written. Parse errors carry a line and column, while invalid UTF-8 is reported as a
// read error.
TEST(StructuredMemory, DamagedFilesFailRecordAndRecall) {
  ScratchDir dir;
  StructuredMemory store(dir.path());
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"", "Failed to parse structured memory: EOF while parsing a value at line 1 column 0"},
      {"{\"name\":{\"key\":\"name\",\"content\":\"x\",\"kind\":\"Thing\",\"timestamp_ns\":1}}",
       "Failed to parse structured memory: unknown variant `Thing`, expected `Entity` or "
       "`Preference` at line 1 column 50"},
      {"{\"name\":{\"key\":\"name\",\"content\":\"x\",\"kind\":\"Entity\"}}",
       "Failed to parse structured memory: missing field `timestamp_ns` at line 1 column 52"},
      {"{} {}", "Failed to parse structured memory: trailing characters at line 1 column 4"},
      {"[]", "Failed to parse structured memory: invalid type: sequence, expected a map at line 1 "
             "column 0"},
      {"{\"a\":\"\xFF\"}", "Failed to read structured memory: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(store.file_path("s"), c.content);
    EXPECT_EQ(store.recall("s", "x", 6).error(), c.error) << c.content;
    EXPECT_EQ(store.recall("s", "x", 0).error(), c.error);
    EXPECT_EQ(store.record("s", "My name is Al", "").error(), c.error);
    EXPECT_TRUE(store.record("s", "no fact", "").has_value());  // file not read
    EXPECT_EQ(read_file(store.file_path("s")), c.content);
  }

  // Extra members are ignored, the array form is read, a repeated map key keeps the last.
  write_file(store.file_path("ok"),
             "{\"name\":{\"extra\":[1],\"key\":\"name\",\"content\":\"A\",\"kind\":{\"Entity\":null},"
             "\"timestamp_ns\":5},"
             "\"preference:x\":[\"preference:x\",\"x\",\"Preference\",6],"
             "\"name\":[\"name\",\"B\",\"Entity\",7]}");
  // The kind may also be an object keyed by the variant name. The array form is [key, content,
  // kind, timestamp].
  auto items = store.load("ok");
  ASSERT_TRUE(items.has_value()) << items.error();
  EXPECT_EQ(facts(*items), (std::vector<std::string>{"name=B", "preference:x=x"}));
}

}  // namespace
}  // namespace ovra::memory
