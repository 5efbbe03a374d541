/*
 * Stores each session's recent chat messages in their own file, one JSON object per line. Every
 * record reloads and rewrites that whole file, and every recall reads it back. load and save are
 * the only file access. record appends a user/assistant pair and trims to twice the window size,
 * and recall returns the newest messages as Recent entries. Nothing is kept between calls apart
 * from the directory, window size and clock.
 */
#include "memory/sliding_window.hpp"

#include <limits>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "support/utf8.hpp"

namespace ovra::memory {
namespace {

// Every recalled message gets this same score, whatever the query.
constexpr float kRecentScore = 0.7f;

// One line as a message, or absent when it is not exactly one valid message.
std::optional<StoredMessage> parse_line(std::string_view line) {
  StoredMessage m;
  json::Reader r(line);
  const json::Field fields[] = {
      json::field("role", json::FieldKind::kRequired, m.role),
      json::field("content", json::FieldKind::kRequired, m.content),
      json::field("timestamp_ns", json::FieldKind::kRequired, m.timestamp_ns),
  };
  const json::RecordShape shape{"struct StoredMessage", "struct StoredMessage with 3 elements"};
  // All three fields are required. A failed record read, or content left after the object (checked
  // by finish), makes the line count as no message.
  if (!json::read_record(r, shape, fields)) return std::nullopt;
  if (!r.finish()) return std::nullopt;
  return m;
}

}  // namespace

SlidingWindowMemory::SlidingWindowMemory(fs::Path dir, std::size_t window_size, Clock clock)
    : dir_(std::move(dir)), window_size_(window_size), clock_(std::move(clock)) {}

std::string SlidingWindowMemory::name() const { return "sliding_window"; }

fs::Path SlidingWindowMemory::file_path(std::string_view session_id) const {
  return dir_ / "sliding_window" / fmt::format("{}.jsonl", sanitize_session_id(session_id));
}

Result<std::vector<StoredMessage>> SlidingWindowMemory::load(const fs::Path& path) const {
  auto present = fs::exists(path);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::vector<StoredMessage>{};

  auto data = fs::read_regular_file(path);
  if (!data) {
    const auto& e = data.error();
    // Open and read failures get different prefixes, so the text says which stage failed.
    return std::unexpected(e.stage == fs::ReadStage::kOpen
                               ? fmt::format("Failed to open sliding window memory: {}", e.text)
                               : fmt::format("Failed to read sliding window memory: {}", e.text));
  }
  // Lines are read as text: invalid UTF-8 on any line fails the whole load.
  if (!is_valid_utf8(*data)) {
    return std::unexpected(std::string(
        "Failed to read sliding window memory: stream did not contain valid UTF-8"));
  }

  std::vector<StoredMessage> messages;
  std::string_view rest = *data;
  // A trailing newline ends the loop without producing an empty final line, and a last line
  // without a newline is still read.
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // A carriage return is removed only from lines ended by \n, so CRLF files read the same as LF
    // files.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // Lines that do not parse are dropped silently, so one damaged line does not lose the rest of
    // the window.
    if (auto m = parse_line(line)) messages.push_back(std::move(*m));
  }
  return messages;
}

Result<void> SlidingWindowMemory::save(const fs::Path& path,
                                       const std::vector<StoredMessage>& messages) const {
  // The store's subdirectory is created on the first save. write_atomic then replaces the file as
  // a whole.
  if (auto made = fs::create_dir_all(path.parent_path()); !made) {
    return std::unexpected(
        fmt::format("Failed to create sliding window memory directory: {}", made.error()));
  }
  std::string text;
  for (const auto& m : messages) {
    json::Writer w(json::Style::kCompact);
    w.begin_object();
    w.key("role");
    w.string(m.role);
    w.key("content");
    w.string(m.content);
    w.key("timestamp_ns");
    w.u128(m.timestamp_ns);
    w.end_object();
    text += w.str();
    text += '\n';
  }
  if (auto written = fs::write_atomic(path, text); !written) {
    return std::unexpected(fmt::format("Failed to write sliding window memory: {}", written.error()));
  }
  return {};
}

Result<void> SlidingWindowMemory::record(std::string_view session_id, std::string_view user,
                                         std::string_view assistant) {
  const fs::Path path = file_path(session_id);
  auto loaded = load(path);
  if (!loaded) return std::unexpected(loaded.error());
  auto& messages = *loaded;

  const u128 now = clock_();
  messages.push_back(StoredMessage{"user", std::string(user), now});
  // The assistant message is stamped one nanosecond after the user message, so the pair keeps a
  // strict order even with one clock reading.
  messages.push_back(StoredMessage{"assistant", std::string(assistant), now + 1});

  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // The window is doubled because each exchange is two messages, and the guard saturates instead
  // of overflowing. Window 10 keeps 20: with 19 stored plus the new 2 there are 21, so the oldest
  // 1 is erased. Window 0 keeps nothing and writes an empty file.
  const std::size_t keep = window_size_ > max / 2 ? max : window_size_ * 2;
  if (messages.size() > keep) {
    messages.erase(messages.begin(),
                   messages.begin() + static_cast<std::ptrdiff_t>(messages.size() - keep));
  }
  return save(path, messages);
}

Result<std::vector<MemoryEntry>> SlidingWindowMemory::recall(std::string_view session_id,
                                                             std::string_view,
                                                             std::size_t limit) {
  auto loaded = load(file_path(session_id));
  if (!loaded) return std::unexpected(loaded.error());
  const auto& messages = *loaded;

  const std::size_t take = std::min(messages.size(), limit);
  std::vector<MemoryEntry> entries;
  entries.reserve(take);
  for (std::size_t i = 0; i < take; ++i) {
    const auto& m = messages[messages.size() - take + i];
    // Ids number the returned slice, not the file. With 5 messages and limit 3, messages 2 to 4
    // come back as recent-0 to recent-2, so the same message can get another id on a later call.
    entries.push_back(MemoryEntry{fmt::format("recent-{}", i),
                                  fmt::format("{}: {}", m.role, m.content), MemoryKind::Recent,
                                  kRecentScore, m.timestamp_ns});
  }
  return entries;
}

// There is nothing to flush, because record writes the file before returning.
Result<void> SlidingWindowMemory::flush(std::string_view) { return {}; }

}  // namespace ovra::memory
