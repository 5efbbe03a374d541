/*
 * Exercises SummaryMemory, which keeps one JSON file per session holding a running summary and a
 * list of pending exchanges. Once the pending count reaches a threshold, it folds them into the
 * summary, through a provider when one is given and through a plain-text fallback otherwise. The
 * tests drive record, consolidate, save, load and recall against a scratch directory and compare
 * the exact bytes on disk. A counting clock makes every timestamp traceable by counting clock
 * reads. FakeProvider stands in for the model: it logs each prompt into a shared vector and
 * returns a fixed reply or error.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/summary.hpp"
#include "memory_test_support.hpp"
#include "support/utf8.hpp"

namespace ovra::memory {
namespace {

using testing::counting_clock;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// A provider that answers with a fixed reply or error and remembers the prompts it got.
class FakeProvider final : public message::LlmProvider {
 public:
  explicit FakeProvider(message::LlmResult<std::string> reply,
                        std::shared_ptr<std::vector<std::string>> prompts)
      : reply_(std::move(reply)), prompts_(std::move(prompts)) {}

  // Fails the test unless the prompt arrives as a single user message. The prompt is logged before
  // the reply is checked, so a failing provider still leaves its prompt for assertions.
  message::LlmResult<message::LlmResponse> complete(const std::vector<message::ChatMessage>& m,
                                                    const message::CompletionOptions&) override {
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.at(0).role, message::Role::User);
    prompts_->push_back(m.at(0).content);
    if (!reply_) return std::unexpected(reply_.error());
    message::LlmResponse r;
    r.content = *reply_;
    return r;
  }
  message::LlmResult<std::unique_ptr<message::LlmStream>> stream() override {
    return std::unexpected(message::LlmError{message::LlmError::Kind::Provider, "no stream"});
  }
  // Tool descriptions and options are ignored; the call goes through complete, so the same checks
  // and logging apply.
  message::LlmResult<message::LlmResponse> complete_with_tools(
      const std::vector<message::ChatMessage>& m, const std::vector<message::ToolDescription>&,
      const message::CompletionOptions& o) override {
    return complete(m, o);
  }
  std::string_view name() const override { return "fake"; }
  std::vector<std::string> models() const override { return {}; }

 private:
  message::LlmResult<std::string> reply_;
  // Shared with the test, so prompts stay readable after the store takes ownership of the
  // provider.
  std::shared_ptr<std::vector<std::string>> prompts_;
};

TEST(SummaryMemory, RecordWritesPendingExchangesInPrettyForm) {
  ScratchDir dir;
  // The clock yields 100, 200, 300 and so on, so the record below stamps the exchange 100 and the
  // file 200.
  SummaryMemory store(dir.path(), 4, nullptr, counting_clock(100, 100));
  EXPECT_EQ(store.name(), "summary");
  // Consolidating a session that has no file succeeds without creating the summary directory.
  ASSERT_TRUE(store.consolidate("Chat 1").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "summary"));

  // The user text holds quotes and the reply holds a newline and a two-byte character, to check
  // JSON escaping; the non-ASCII bytes are written raw, not as escapes.
  ASSERT_TRUE(store.record("Chat 1", "hi \"you\"", "hello\n\xC3\xA9").has_value());
  // The id "Chat 1" maps to the file stem chat-1 inside a summary subdirectory.
  const auto path = dir.path() / "summary" / "chat-1.json";
  EXPECT_EQ(store.file_path("Chat 1"), path);
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"summary\": \"\",\n"
            "  \"pending\": [\n"
            "    {\n"
            "      \"user\": \"hi \\\"you\\\"\",\n"
            "      \"assistant\": \"hello\\n\xC3\xA9\",\n"
            "      \"timestamp_ns\": 100\n"
            "    }\n"
            "  ],\n"
            "  \"updated_at_ns\": 200\n"
            "}");
}

TEST(SummaryMemory, FallbackFoldsAtTheThreshold) {
  ScratchDir dir;
  SummaryMemory store(dir.path(), 4, nullptr, counting_clock(100, 100));
  // Each record reads the clock twice (exchange, then file) and a consolidate below the threshold
  // reads it not at all, so three rounds use readings 100 to 600.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(store.record("s", "q" + std::to_string(i), "a" + std::to_string(i)).has_value());
    ASSERT_TRUE(store.consolidate("s").has_value());
  }
  auto three = store.load("s");
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->pending.size(), 3u);
  // An empty summary recalls as no entries.
  EXPECT_TRUE(store.recall("s", "", 6)->empty());

  // The fourth exchange reaches the threshold of 4; its padded user text is copied unchanged,
  // which gives the double spaces below.
  ASSERT_TRUE(store.record("s", " q4 ", "a4").has_value());
  ASSERT_TRUE(store.consolidate("s").has_value());
  const std::string summary =
      "User asked: q1 Assistant replied: a1 User asked: q2 Assistant replied: a2 User asked: q3 "
      "Assistant replied: a3 User asked:  q4  Assistant replied: a4";
  // The fold stamps the file with reading 900, since the fourth record took 700 and 800.
  EXPECT_EQ(read_file(store.file_path("s")), "{\n"
                                             "  \"summary\": \"" + summary + "\",\n"
                                             "  \"pending\": [],\n"
                                             "  \"updated_at_ns\": 900\n"
                                             "}");
  // Recall ignores the query and returns one summary entry with score 0.9, timestamped with the
  // file's update time.
  auto recalled = store.recall("s", "anything", 1);
  ASSERT_TRUE(recalled.has_value());
  EXPECT_EQ(*recalled, (std::vector<MemoryEntry>{
                           MemoryEntry{"summary", summary, MemoryKind::Summary, 0.9f, 900}}));
}

TEST(SummaryMemory, FallbackTrimsThePreviousSummaryAndCutsOnACharacterBoundary) {
  ScratchDir dir;
  const std::string long_tail(590, 'x');
  const struct {
    std::string previous;
    std::size_t threshold;
    std::vector<std::pair<std::string, std::string>> pending;
    std::string expected;
  } cases[] = {
      {" \n\xE2\x80\x83old\t ", 1, {{"u", "a"}}, "old User asked: u Assistant replied: a"},
      {"\xE2\x80\x83 ", 1, {{"u", "a"}}, "User asked: u Assistant replied: a"},
      {"  kept  ", 0, {}, "kept"},  // threshold 0 folds with nothing pending
      // 600 bytes would end inside the two-byte character: the cut backs off before it.
      {long_tail + "\xC3\xA9" + "123456789", 0, {}, long_tail + "\xC3\xA9" + "12345678"},
      {std::string(599, 'y') + "\xC3\xA9z", 0, {}, std::string(599, 'y')},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string session = "case" + std::to_string(n++);
    // Each case gets a fresh store and clock; save writes the given state without reading the
    // clock, so the fold is stamped with the first reading, 10.
    SummaryMemory store(dir.path(), c.threshold, nullptr, counting_clock(10, 10));
    SummaryState state;
    state.summary = c.previous;
    for (const auto& [u, a] : c.pending) state.pending.push_back(Exchange{u, a, 1});
    ASSERT_TRUE(store.save(session, state).has_value());
    ASSERT_TRUE(store.consolidate(session).has_value());
    auto after = store.load(session);
    ASSERT_TRUE(after.has_value());
    // The previous summary is trimmed at both ends, the three-byte sequence included, before the
    // fallback text is appended after a space.
    EXPECT_EQ(after->summary, c.expected) << session;
    EXPECT_TRUE(after->pending.empty());
    EXPECT_EQ(after->updated_at_ns, static_cast<u128>(10));
    // The cap is 600 bytes: in the fourth case 590 + 2 + 9 = 601 bytes are cut to 600, which drops
    // only the last digit.
    EXPECT_LE(after->summary.size(), 600u);
    // In the fifth case, 599 + 2 + 1 = 602 bytes would cut after the first byte of the two-byte
    // character, so the result stops at 599.
    EXPECT_TRUE(is_valid_utf8(after->summary));
  }
}

TEST(SummaryMemory, ProviderRewritesTheSummary) {
  ScratchDir dir;
  auto prompts = std::make_shared<std::vector<std::string>>();
  SummaryMemory store(dir.path(), 2,
                      std::make_unique<FakeProvider>(std::string("\n  The user greeted. \n"), prompts),
                      counting_clock(100, 100));
  // Brace order is summary, pending exchanges (user, assistant, timestamp), then updated_at_ns.
  SummaryState state{" old ", {{"u1", "a1", 1}, {"u2", "a2", 2}}, 3};
  ASSERT_TRUE(store.save("s", state).has_value());
  // Two pending exchanges meet the threshold of 2, so the provider receives exactly one prompt.
  ASSERT_TRUE(store.consolidate("s").has_value());
  ASSERT_EQ(prompts->size(), 1u);
  // The previous summary enters the prompt untrimmed, and each exchange is followed by a blank
  // line.
  EXPECT_EQ((*prompts)[0],
            "Update the running summary with the new exchanges.\nCurrent summary:\n old \n\n"
            "New exchanges:\nUser: u1\nAssistant: a1\n\nUser: u2\nAssistant: a2\n\n"
            "Return a concise summary only.");
  // The provider's reply is trimmed before it is stored.
  EXPECT_EQ(store.load("s")->summary, "The user greeted.");

  // A blank reply empties the summary, and recall then gives nothing.
  SummaryMemory blank(dir.path(), 0, std::make_unique<FakeProvider>(std::string(" \n"), prompts));
  // With threshold 0, the fold runs with nothing pending, so the provider is asked again and its
  // whitespace-only reply leaves an empty summary.
  ASSERT_TRUE(blank.consolidate("s").has_value());
  EXPECT_EQ(blank.load("s")->summary, "");
  EXPECT_TRUE(blank.recall("s", "", 6)->empty());
}

TEST(SummaryMemory, ProviderFailureKeepsThePendingExchanges) {
  ScratchDir dir;
  auto prompts = std::make_shared<std::vector<std::string>>();
  SummaryMemory store(
      dir.path(), 1,
      std::make_unique<FakeProvider>(
          std::unexpected(message::LlmError{message::LlmError::Kind::Provider, "down"}), prompts));
  ASSERT_TRUE(store.record("s", "u1", "a1").has_value());
  const std::string before = read_file(store.file_path("s"));
  // With threshold 1, the single exchange triggers the provider; its error comes back as the
  // LlmError text, and the file stays byte for byte as it was.
  EXPECT_EQ(store.consolidate("s").error(), "Provider error: down");
  EXPECT_EQ(read_file(store.file_path("s")), before);
  // The failed fold kept u1 pending, so the second prompt lists both exchanges in order.
  ASSERT_TRUE(store.record("s", "u2", "a2").has_value());
  EXPECT_EQ(store.consolidate("s").error(), "Provider error: down");
  ASSERT_EQ(prompts->size(), 2u);
  EXPECT_NE((*prompts)[1].find("User: u1\nAssistant: a1\n\nUser: u2"), std::string::npos);
}

TEST(SummaryMemory, RecallGivesTheSummaryAsStored) {
  ScratchDir dir;
  SummaryMemory store(dir.path(), 4);
  // A summary made only of whitespace, the three-byte sequence included, recalls as nothing.
  ASSERT_TRUE(store.save("ws", SummaryState{" \t\xE2\x80\x83", {}, 5}).has_value());
  EXPECT_TRUE(store.recall("ws", "", 6)->empty());
  ASSERT_TRUE(store.save("s", SummaryState{"  padded\n", {}, 7}).has_value());
  // A non-blank summary is returned with its padding kept, and its stored updated_at_ns, 7,
  // becomes the entry timestamp.
  auto got = store.recall("s", "", 6);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (MemoryEntry{"summary", "  padded\n", MemoryKind::Summary, 0.9f, 7}));
}

TEST(SummaryMemory, DamagedFilesFailEveryOperationButRecallOfNothing) {
  ScratchDir dir;
  SummaryMemory store(dir.path(), 1);
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"{\"summary\":\"\",\"updated_at_ns\":0}",
       "Failed to parse summary memory: missing field `pending` at line 1 column 32"},
      {"{\"summary\":\"\",\"pending\":[],\"updated_at_ns\":0} x",
       "Failed to parse summary memory: trailing characters at line 1 column 47"},
      {"{\"summary\":\"\",\"pending\":[{\"user\":\"u\",\"timestamp_ns\":1}],\"updated_at_ns\":0}",
       "Failed to parse summary memory: missing field `assistant` at line 1 column 54"},
      {"[]", "Failed to parse summary memory: invalid length 0, expected struct SummaryState "
             "with 3 elements at line 1 column 2"},
      {"\"x\"", "Failed to parse summary memory: invalid type: string \"x\", expected struct "
                "SummaryState at line 1 column 3"},
      {"", "Failed to parse summary memory: EOF while parsing a value at line 1 column 0"},
      {"{\"summary\":\"\xFF\"}", "Failed to read summary memory: stream did not contain valid UTF-8"},
  };
  // Messages follow the JSON reader's wording, with the column where the fault is seen: in the
  // first case, 32 is the closing brace of the 32-character text, and empty input reports column
  // 0.
  for (const auto& c : cases) {
    write_file(store.file_path("s"), c.content);
    // Recall with a positive limit reads the file and reports the same error as record and
    // consolidate.
    EXPECT_EQ(store.recall("s", "", 1).error(), c.error) << c.content;
    EXPECT_EQ(store.record("s", "u", "a").error(), c.error);
    EXPECT_EQ(store.consolidate("s").error(), c.error);
    // A limit of 0 returns an empty list even though the file is damaged.
    EXPECT_TRUE(store.recall("s", "", 0)->empty());
    // None of the failing calls rewrite the file.
    EXPECT_EQ(read_file(store.file_path("s")), c.content);
  }
  // An extra key is read and dropped at the next save.
  write_file(store.file_path("x"),
             "{\"extra\":1,\"updated_at_ns\":3,\"pending\":[],\"summary\":\"s\"}");
  // Keys in any order are accepted and unknown ones skipped; the save done by record writes back
  // only the three known fields.
  ASSERT_TRUE(store.record("x", "u", "a").has_value());
  EXPECT_EQ(read_file(store.file_path("x")).find("extra"), std::string::npos);
}

}  // namespace
}  // namespace ovra::memory
