#pragma once
// The sliding-window memory: the latest messages of each session, returned verbatim.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "memory/types.hpp"
#include "support/fs.hpp"

namespace ovra::memory {

// One stored chat message (a line of a session's .jsonl file).
struct StoredMessage {
  std::string role;
  std::string content;
  u128 timestamp_ns = 0;

  friend bool operator==(const StoredMessage&, const StoredMessage&) = default;
};

// Keeps the last `window_size` exchanges of each session in
// <dir>/sliding_window/<sanitized id>.jsonl, one compact JSON message per line.
// Holds no per-session state; not thread-safe (its memory manager serialises calls).
class SlidingWindowMemory final : public MemoryBackend {
 public:
  // Opens nothing. `clock` gives the timestamps of recorded messages.
  SlidingWindowMemory(fs::Path dir, std::size_t window_size, Clock clock = system_clock_ns);

  std::string name() const override;
  // Appends the user and assistant messages, drops the oldest beyond 2 * window_size and
  // rewrites the file; the load or save failure text otherwise.
  Result<void> record(std::string_view session_id, std::string_view user,
                      std::string_view assistant) override;
  // The last `limit` messages as Recent entries (score 0.7), oldest first; the query is unused.
  Result<std::vector<MemoryEntry>> recall(std::string_view session_id, std::string_view query,
                                          std::size_t limit) override;
  Result<void> flush(std::string_view session_id) override;

  // <dir>/sliding_window/<sanitized id>.jsonl.
  fs::Path file_path(std::string_view session_id) const;
  // The messages of the file, oldest first (none when it is missing); lines that are not
  // messages are skipped. A failure text when the file cannot be read.
  Result<std::vector<StoredMessage>> load(const fs::Path& path) const;
  // Replaces the file with the messages, one line each.
  Result<void> save(const fs::Path& path, const std::vector<StoredMessage>& messages) const;

 private:
  fs::Path dir_;
  std::size_t window_size_;
  Clock clock_;
};

}  // namespace ovra::memory
