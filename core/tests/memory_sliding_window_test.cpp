/*
 * Checks SlidingWindowMemory, which keeps each session's recent messages as one JSON object per
 * line in a file under a sliding_window directory. record appends a user and an assistant message
 * stamped by an injected clock, and the file is rewritten trimmed to the window. recall and load
 * read the file back and skip lines that are not messages. The tests also cover how session ids
 * become file names and how unreadable files turn into error strings.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "memory/sliding_window.hpp"
#include "memory_test_support.hpp"

namespace ovra::memory {
namespace {

using testing::counting_clock;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Flattens entries to 'id=content' so a whole recall result compares as one vector.
std::vector<std::string> contents(const std::vector<MemoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id + "=" + e.content);
  return out;
}

// With counting_clock(start, step), the n-th record stamps the user line start + (n-1)*step and
// the assistant line one more. Here that gives 1000 and 1001. The store's second argument is the
// number of exchanges kept.
TEST(SlidingWindowMemory, FirstRecordWritesTwoCompactLines) {
  ScratchDir dir;
  SlidingWindowMemory store(dir.path(), 10, counting_clock(1000, 10));
  EXPECT_EQ(store.name(), "sliding_window");

  // A session with no file yet recalls successfully with no entries.
  auto none = store.recall("Chat 1", "q", 6);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(store.record("Chat 1", "say \"hi\"\n\x01 \xC3\xA9", "ok\\done").has_value());
  const auto path = dir.path() / "sliding_window" / "chat-1.jsonl";
  EXPECT_EQ(store.file_path("Chat 1"), path);
  EXPECT_EQ(read_file(path),
            "{\"role\":\"user\",\"content\":\"say \\\"hi\\\"\\n\\u0001 \xC3\xA9\","
            "\"timestamp_ns\":1000}\n"
            "{\"role\":\"assistant\",\"content\":\"ok\\\\done\",\"timestamp_ns\":1001}\n");
}

// Window 2 after three records keeps only exchanges 2 and 3 (four lines). Window 10 after eleven
// records holds 20 messages starting at u2. Window 0 still writes the file, and it is left empty.
TEST(SlidingWindowMemory, KeepsTheLastWindowOfExchanges) {
  ScratchDir dir;
  SlidingWindowMemory store(dir.path(), 2, counting_clock(100, 100));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(store.record("s", "u" + std::to_string(i), "a" + std::to_string(i)).has_value());
  }
  EXPECT_EQ(read_file(store.file_path("s")),
            "{\"role\":\"user\",\"content\":\"u2\",\"timestamp_ns\":200}\n"
            "{\"role\":\"assistant\",\"content\":\"a2\",\"timestamp_ns\":201}\n"
            "{\"role\":\"user\",\"content\":\"u3\",\"timestamp_ns\":300}\n"
            "{\"role\":\"assistant\",\"content\":\"a3\",\"timestamp_ns\":301}\n");

  SlidingWindowMemory ten(dir.path(), 10, counting_clock(100, 100));
  for (int i = 1; i <= 11; ++i) ASSERT_TRUE(ten.record("t", "u" + std::to_string(i), "a").has_value());
  auto all = ten.load(ten.file_path("t"));
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 20u);
  EXPECT_EQ(all->front().content, "u2");

  SlidingWindowMemory zero(dir.path(), 0);
  ASSERT_TRUE(zero.record("z", "u", "a").has_value());
  EXPECT_EQ(read_file(zero.file_path("z")), "");
}

// Recall takes the newest limit messages and returns them oldest first, with ids counted from
// recent-0 inside the returned slice. Content is 'role: ' plus the stored text, so the leading
// blank of ' a9' stays. Limit 3 of 20 gives a9, u10 and a10.
TEST(SlidingWindowMemory, RecallTakesTheNewestOldestFirst) {
  ScratchDir dir;
  SlidingWindowMemory store(dir.path(), 10, counting_clock(100, 100));
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(store.record("s", "u" + std::to_string(i), " a" + std::to_string(i)).has_value());
  }
  const struct {
    std::size_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {3, {"recent-0=assistant:  a9", "recent-1=user: u10", "recent-2=assistant:  a10"}},
      {0, {}},
  };
  for (const auto& c : cases) {
    auto got = store.recall("s", "ignored", c.limit);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(contents(*got), c.expected) << c.limit;
  }
  // Every entry has kind Recent and score 0.7, and its timestamp comes from the file: the last one
  // is 10*100+1 = 1001.
  auto all = store.recall("s", "", 100);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 20u);
  EXPECT_EQ((*all)[19].kind, MemoryKind::Recent);
  EXPECT_EQ((*all)[19].score, 0.7f);
  EXPECT_EQ((*all)[19].timestamp_ns, static_cast<u128>(1001));
  EXPECT_EQ((*all)[0].content, "user: u1");
}

// Skipped: blank lines, an array that is not [role, content, timestamp], a negative timestamp, a
// repeated key, and trailing text. Kept: a CRLF ending, extra members, any role string, members in
// any order, the three-element array form, and a last line without a newline.
TEST(SlidingWindowMemory, SkipsLinesThatAreNotMessages) {
  ScratchDir dir;
  SlidingWindowMemory store(dir.path(), 10, counting_clock(500, 1));
  const auto path = store.file_path("s");
  write_file(path,
             "{\"role\":\"user\",\"content\":\"crlf\",\"timestamp_ns\":1}\r\n"
             "\n"
             "   \n"
             "[1,2]\n"
             "{\"role\":\"user\",\"content\":\"neg\",\"timestamp_ns\":-1}\n"
             "{\"role\":\"user\",\"content\":\"dup\",\"role\":\"x\",\"timestamp_ns\":1}\n"
             "{\"role\":\"user\",\"content\":\"trail\",\"timestamp_ns\":1} x\n"
             "{\"extra\":true,\"timestamp_ns\":2,\"content\":\"kept\",\"role\":\"tool\"}\n"
             "[\"assistant\",\"array form\",3]\n"
             "{\"role\":\"user\",\"content\":\"last\",\"timestamp_ns\":4}");
  auto got = store.recall("s", "", 10);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(contents(*got), (std::vector<std::string>{"recent-0=user: crlf", "recent-1=tool: kept",
                                                      "recent-2=assistant: array form",
                                                      "recent-3=user: last"}));

  // The next record rewrites the file with only the kept messages, in the canonical member order,
  // followed by the new exchange.
  ASSERT_TRUE(store.record("s", "u", "a").has_value());
  EXPECT_EQ(read_file(path),
            "{\"role\":\"user\",\"content\":\"crlf\",\"timestamp_ns\":1}\n"
            "{\"role\":\"tool\",\"content\":\"kept\",\"timestamp_ns\":2}\n"
            "{\"role\":\"assistant\",\"content\":\"array form\",\"timestamp_ns\":3}\n"
            "{\"role\":\"user\",\"content\":\"last\",\"timestamp_ns\":4}\n"
            "{\"role\":\"user\",\"content\":\"u\",\"timestamp_ns\":500}\n"
            "{\"role\":\"assistant\",\"content\":\"a\",\"timestamp_ns\":501}\n");
}

// One invalid UTF-8 byte fails the whole read, even for limit 0, and record returns the same error
// without touching the file. A directory or an unreadable file gives the system message after a
// 'Failed to read' or 'Failed to open' prefix. The permission case is skipped under root, which
// can still open a mode-0 file.
TEST(SlidingWindowMemory, UnreadableFilesFailRecordAndRecall) {
  ScratchDir dir;
  SlidingWindowMemory store(dir.path(), 10);

  const auto bad = store.file_path("bad");
  const std::string bad_bytes = "{\"role\":\"user\",\"content\":\"ok\",\"timestamp_ns\":1}\n\xFF\n";
  write_file(bad, bad_bytes);
  const std::string utf8_error =
      "Failed to read sliding window memory: stream did not contain valid UTF-8";
  EXPECT_EQ(store.recall("bad", "", 0).error(), utf8_error);  // read even for limit 0
  EXPECT_EQ(store.record("bad", "u", "a").error(), utf8_error);
  EXPECT_EQ(read_file(bad), bad_bytes);  // untouched

  std::filesystem::create_directories(store.file_path("dir"));
  EXPECT_EQ(store.recall("dir", "", 1).error(),
            "Failed to read sliding window memory: Is a directory (os error 21)");

  if (::geteuid() != 0) {
    const auto locked = store.file_path("locked");
    write_file(locked, "");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(store.recall("locked", "", 1).error(),
              "Failed to open sliding window memory: Permission denied (os error 13)");
  }

  // A file standing where the store directory belongs: the existence check itself fails.
  write_file(dir.path() / "blocked" / "sliding_window", "x");
  SlidingWindowMemory blocked(dir.path() / "blocked", 10);
  // Unlike the read and open failures above, this error has no store prefix.
  EXPECT_EQ(blocked.record("s", "u", "a").error(), "Not a directory (os error 20)");
}

// File stems ignore letter case, so Chat and CHAT share one file. An id made only of '!?' yields
// an empty stem and a file named '.jsonl'.
TEST(SlidingWindowMemory, AsciiSessionIdsShareFilesByStem) {
  ScratchDir dir;
  SlidingWindowMemory store(dir.path(), 10);
  ASSERT_TRUE(store.record("Chat", "u", "a").has_value());
  auto same = store.recall("CHAT", "", 10);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->size(), 2u);
  ASSERT_TRUE(store.record("!?", "u", "a").has_value());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sliding_window" / ".jsonl"));
}

// Ids without ASCII letters get a sixteen-hex-digit stem instead, so each such id keeps its own
// file and recalls only its own two messages.
TEST(SlidingWindowMemory, SessionIdsInOtherScriptsRecallOnlyTheirOwnExchanges) {
  ScratchDir dir;
  SlidingWindowMemory store(dir.path(), 10);
  const std::pair<std::string, std::string> ids[] = {
      {"Пётр", "57328c188c243c4b"}, {"Иван", "cc0781950ffebec6"},
      {"日本", "cf2abf0c5be326cb"}, {"中国", "f0e9521611bb290d"}};
  for (const auto& [id, stem] : ids) ASSERT_TRUE(store.record(id, "from " + id, "to " + id).has_value());
  for (const auto& [id, stem] : ids) {
    auto recalled = store.recall(id, "", 10);
    ASSERT_TRUE(recalled.has_value()) << id;
    EXPECT_EQ(contents(*recalled), (std::vector<std::string>{"recent-0=user: from " + id,
                                                              "recent-1=assistant: to " + id}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "sliding_window" / (stem + ".jsonl"))) << id;
  }
}

}  // namespace
}  // namespace ovra::memory
