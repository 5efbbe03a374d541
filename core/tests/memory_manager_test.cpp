/*
 * Checks MemoryManager, which sends a recall to the stores its router names and merges their
 * entries into one Memory Context block, and which forwards record, consolidate and flush to every
 * store. FakeStore and FixedRouter stand in for real backends and routing. Both write each call
 * into a shared log, so the tests compare the rendered text and also the exact sequence of store
 * calls. The later tests run build_default_memory_manager over a scratch directory, and the last
 * one checks that a FIFO in place of a store file fails the load.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fifo_test_support.hpp"

#include "memory/manager.hpp"
#include "memory/router.hpp"
#include "memory/sliding_window.hpp"
#include "memory/structured.hpp"
#include "memory/summary.hpp"
#include "memory_test_support.hpp"

namespace ovra::memory {
namespace {

using testing::ScratchDir;
using testing::write_file;
using Log = std::vector<std::string>;

// A store with canned entries that logs every call ("name.op[:limit]").
class FakeStore final : public MemoryBackend {
 public:
  // All stores built by make_manager share one log, so the log order is the order in which the
  // manager called them. With fail set, each operation still logs before returning the error,
  // which shows that the failing store was reached.
  FakeStore(std::string name, std::vector<MemoryEntry> entries, std::shared_ptr<Log> log,
            bool fail = false)
      : name_(std::move(name)), entries_(std::move(entries)), log_(std::move(log)), fail_(fail) {}

  std::string name() const override { return name_; }
  Result<void> record(std::string_view, std::string_view, std::string_view) override {
    return done("record");
  }
  Result<std::vector<MemoryEntry>> recall(std::string_view, std::string_view,
                                          std::size_t limit) override {
    // The logged limit is the per-store share the manager computed, not the route limit.
    log_->push_back(name_ + ".recall:" + std::to_string(limit));
    if (fail_) return std::unexpected(name_ + " broken");
    return entries_;
  }
  Result<void> flush(std::string_view) override { return done("flush"); }
  Result<void> consolidate(std::string_view) override { return done("consolidate"); }

 private:
  Result<void> done(const std::string& op) {
    log_->push_back(name_ + "." + op);
    if (fail_) return std::unexpected(name_ + " broken");
    return {};
  }

  std::string name_;
  std::vector<MemoryEntry> entries_;
  std::shared_ptr<Log> log_;
  bool fail_;
};

// A router with a fixed answer.
class FixedRouter final : public MemoryRouter {
 public:
  explicit FixedRouter(MemoryRoute route) : route_(std::move(route)) {}
  MemoryRoute route(std::string_view) override { return route_; }

 private:
  MemoryRoute route_;
};

// The timestamp defaults to 0, so rows that omit it tie on time.
MemoryEntry entry(std::string id, std::string content, MemoryKind kind, float score, u128 ts = 0) {
  return MemoryEntry{std::move(id), std::move(content), kind, score, ts};
}

struct StoreSetup {
  std::string name;
  std::vector<MemoryEntry> entries;
  bool fail = false;
};

// Stores are created in the order listed, and several may share a name. The route's names select
// among them, and the manager owns both the router and the stores.
std::unique_ptr<MemoryManager> make_manager(MemoryRoute route, const std::vector<StoreSetup>& stores,
                                            std::shared_ptr<Log> log) {
  std::vector<std::unique_ptr<MemoryBackend>> memories;
  for (const auto& s : stores) {
    memories.push_back(std::make_unique<FakeStore>(s.name, s.entries, log, s.fail));
  }
  return std::make_unique<MemoryManager>(std::make_unique<FixedRouter>(std::move(route)),
                                         std::move(memories));
}

// The share each store gets is the route limit divided by the number of route names, rounded up:
// 6/2 gives 3, and 6/4 gives 2. Unknown names still count in the divisor, as the four-name and
// 'nope' rows show. Merged entries put summaries first, then sort by score, then newest first on
// ties, and are cut to the route limit. Pairs with the same id and content keep the higher-ranked
// copy, while the same id with other content stays.
TEST(MemoryManager, RecallRanksDedupesAndRenders) {
  const auto summary = entry("summary", "the story so far", MemoryKind::Summary, 0.9f, 1);
  const auto name = entry("name", "Bob", MemoryKind::Entity, 0.25f, 5);
  const auto pref = entry("preference:jazz", "jazz", MemoryKind::Preference, 0.5f, 6);
  std::vector<MemoryEntry> seven;
  for (int i = 0; i < 7; ++i) {
    seven.push_back(entry("recent-" + std::to_string(i), "m" + std::to_string(i),
                          MemoryKind::Recent, 0.7f, static_cast<u128>(i)));
  }
  // Each row pairs a route and stores with the rendered text and the exact calls made. In the
  // seven-entry row, the scores tie, so timestamps 6 down to 1 decide the order and the limit of 6
  // drops m0.
  const struct {
    std::string label;
    MemoryRoute route;
    std::vector<StoreSetup> stores;
    std::string text;
    Log calls;
  } cases[] = {
      {"summary first, then by score",
       {{"structured", "summary"}, 6},
       {{"summary", {summary}}, {"structured", {name, pref}}},
       "## Memory Context\n- [summary] the story so far\n- [preference] jazz\n- [entity] Bob",
       {"structured.recall:3", "summary.recall:3"}},
      {"one name asks for the whole limit; extra entries cut to the limit, newest first",
       {{"sliding_window"}, 6},
       {{"sliding_window", seven}},
       "## Memory Context\n- [recent] m6\n- [recent] m5\n- [recent] m4\n- [recent] m3\n"
       "- [recent] m2\n- [recent] m1",
       {"sliding_window.recall:6"}},
      {"duplicates by id and content collapse to the higher-ranked copy",
       {{"a", "b"}, 6},
       {{"a", {entry("x", "same", MemoryKind::Recent, 0.1f)}},
        {"b", {entry("x", "same", MemoryKind::Entity, 0.8f), entry("x", "other", MemoryKind::Entity, 0.05f)}}},
       "## Memory Context\n- [entity] same\n- [entity] other",
       {"a.recall:3", "b.recall:3"}},
      {"multi-line content and a ceiling per store",
       {{"a", "b", "c", "d"}, 6},
       {{"a", {entry("l", "line 1\nline 2", MemoryKind::Summary, 0.9f)}}},
       "## Memory Context\n- [summary] line 1\nline 2",
       {"a.recall:2"}},
      {"unknown names are skipped; the first store of a name answers",
       {{"nope", "a"}, 6},
       {{"a", {entry("1", "first", MemoryKind::Recent, 0.7f)}},
        {"a", {entry("2", "second", MemoryKind::Recent, 0.7f)}}},
       "## Memory Context\n- [recent] first",
       {"a.recall:3"}},
      {"empty route", {{}, 6}, {{"a", {summary}}}, "", {}},
      {"limit 0", {{"a"}, 0}, {{"a", {summary}}}, "", {}},
      {"no store matches", {{"x", "y"}, 6}, {{"a", {summary}}}, "", {}},
      {"stores return nothing", {{"a"}, 6}, {{"a", {}}}, "", {"a.recall:6"}},
  };
  // Each row gets a fresh log and manager, so no calls carry over between rows.
  for (const auto& c : cases) {
    auto log = std::make_shared<Log>();
    auto manager = make_manager(c.route, c.stores, log);
    auto text = manager->recall("s", "q");
    ASSERT_TRUE(text.has_value()) << c.label;
    EXPECT_EQ(*text, c.text) << c.label;
    EXPECT_EQ(*log, c.calls) << c.label;
  }
}

// Stores are queried in route order, each with 2 = 6/3, and the first error ends the recall. Store
// c is never asked, a's entry is dropped, and b's message is returned unchanged.
TEST(MemoryManager, RecallErrorDiscardsEverything) {
  auto log = std::make_shared<Log>();
  auto manager = make_manager(
      {{"a", "b", "c"}, 6},
      {{"a", {entry("1", "kept?", MemoryKind::Recent, 0.7f)}}, {"b", {}, true}, {"c", {}}}, log);
  EXPECT_EQ(manager->recall("s", "q").error(), "b broken");
  EXPECT_EQ(*log, (Log{"a.recall:2", "b.recall:2"}));
}

// These three operations ignore the route and visit every store in construction order. Each stops
// at the first failure, so c is never reached while b fails; with no failure, every store gets
// each call.
TEST(MemoryManager, RecordConsolidateFlushStopAtTheFirstError) {
  auto log = std::make_shared<Log>();
  auto manager = make_manager({{}, 6}, {{"a", {}}, {"b", {}, true}, {"c", {}}}, log);
  EXPECT_EQ(manager->record("s", "u", "a").error(), "b broken");
  EXPECT_EQ(manager->consolidate("s").error(), "b broken");
  EXPECT_EQ(manager->flush("s").error(), "b broken");
  EXPECT_EQ(*log, (Log{"a.record", "b.record", "a.consolidate", "b.consolidate", "a.flush",
                       "b.flush"}));

  auto ok_log = std::make_shared<Log>();
  auto ok = make_manager({{}, 6}, {{"a", {}}, {"c", {}}}, ok_log);
  EXPECT_TRUE(ok->record("s", "u", "a").has_value());
  EXPECT_TRUE(ok->flush("s").has_value());
  EXPECT_EQ(*ok_log, (Log{"a.record", "c.record", "a.flush", "c.flush"}));
}

// The default manager keeps each store in its own subdirectory, with a file named from the session
// id, here 'Chat' becoming chat. Each turn is recorded, consolidated and flushed before the next
// turn starts.
TEST(DefaultMemoryManager, RemembersAcrossTurns) {
  ScratchDir dir;
  auto manager = build_default_memory_manager(dir.path());
  EXPECT_EQ(manager->recall("Chat", "hello").value(), "");

  const std::string turns[][2] = {
      {"My name is Bob", "Hi Bob"},
      {"I like jazz", "Nice"},
      {"ok", "Sure"},
      {"thanks", "Welcome"},
  };
  for (const auto& t : turns) {
    ASSERT_TRUE(manager->record("Chat", t[0], t[1]).has_value());
    ASSERT_TRUE(manager->consolidate("Chat").has_value());
    ASSERT_TRUE(manager->flush("Chat").has_value());
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sliding_window" / "chat.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "summary" / "chat.json"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "structured" / "chat.json"));

  // Fact route: structured then summary, three each.
  EXPECT_EQ(manager->recall("Chat", "What is my name?").value(),
            "## Memory Context\n"
            "- [summary] User asked: My name is Bob Assistant replied: Hi Bob User asked: I like "
            "jazz Assistant replied: Nice User asked: ok Assistant replied: Sure User asked: "
            "thanks Assistant replied: Welcome\n"
            "- [entity] Bob");
  // Short-reply route: the newest six messages, newest first.
  EXPECT_EQ(manager->recall("Chat", "ok").value(),
            "## Memory Context\n- [recent] assistant: Welcome\n- [recent] user: thanks\n"
            "- [recent] assistant: Sure\n- [recent] user: ok\n- [recent] assistant: Nice\n"
            "- [recent] user: I like jazz");
}

// After one good record, the structured file is replaced with a cut-off JSON object. Recall on the
// general route then fails with the structured store's parse message instead of returning the
// sliding-window entries. Once the summary file is damaged too, record fails at the summary store.
TEST(DefaultMemoryManager, DamagedStoreFailsRecallAndStopsRecord) {
  ScratchDir dir;
  auto manager = build_default_memory_manager(dir.path());
  ASSERT_TRUE(manager->record("s", "hello", "hi").has_value());
  write_file(dir.path() / "structured" / "s.json", "{");
  // General route: sliding window answers, then the damaged structured store fails.
  auto recalled = manager->recall("s", "tell me more");
  ASSERT_FALSE(recalled.has_value());
  EXPECT_TRUE(recalled.error().starts_with("Failed to parse structured memory: "))
      << recalled.error();

  write_file(dir.path() / "summary" / "s.json", "[");
  auto recorded = manager->record("s", "My name is Al", "ok");
  ASSERT_FALSE(recorded.has_value());
  EXPECT_TRUE(recorded.error().starts_with("Failed to parse summary memory: ")) << recorded.error();
  // The structured store was not called: its damaged file is unchanged.
  EXPECT_EQ(testing::read_file(dir.path() / "structured" / "s.json"), "{");
}

// A store file that is a FIFO (any command the agent runs can make one) fails the load at
// once with the store's own read failure, instead of waiting for a writer forever.
TEST(MemoryStores, FifoStoreFilesFailInsteadOfBlocking) {
  // Each store is built directly over the same scratch directory, so each case only needs the
  // store's own file path.
  ScratchDir dir;
  SlidingWindowMemory window(dir.path(), 10);
  SummaryMemory summary(dir.path(), 4, nullptr);
  StructuredMemory structured(dir.path());
  const struct {
    std::filesystem::path file;
    std::function<Result<std::vector<MemoryEntry>>()> recall;
    std::string error;
  } cases[] = {
      {window.file_path("s"), [&] { return window.recall("s", "q", 5); },
       "Failed to read sliding window memory: not a regular file"},
      {summary.file_path("s"), [&] { return summary.recall("s", "q", 5); },
       "Failed to read summary memory: not a regular file"},
      {structured.file_path("s"), [&] { return structured.recall("s", "my name", 5); },
       "Failed to read structured memory: not a regular file"},
  };
  for (const auto& c : cases) {
    // The FIFO takes the store file's place before recall runs. Each store must report a read
    // failure with its own name and 'not a regular file'.
    ovra::testing::make_fifo(c.file);
    const auto recalled = ovra::testing::call_with_fifo_guard(c.file, c.recall);
    ASSERT_FALSE(recalled.has_value()) << c.file;
    EXPECT_EQ(recalled.error(), c.error);
  }
}

}  // namespace
}  // namespace ovra::memory
