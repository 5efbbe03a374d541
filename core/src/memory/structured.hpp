#pragma once
// The structured memory: the user's name and preferences, extracted by fixed phrases.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/types.hpp"
#include "support/fs.hpp"

namespace ovra::memory {

// The kind of a stored fact; written as "Entity" / "Preference".
enum class StructuredItemKind { Entity, Preference };

// One stored fact.
struct StructuredItem {
  std::string key;      // "name" or "preference:{word}"
  std::string content;  // the value as the user wrote it
  StructuredItemKind kind = StructuredItemKind::Entity;
  u128 timestamp_ns = 0;

  friend bool operator==(const StructuredItem&, const StructuredItem&) = default;
};

// The facts of one session by key. Written and visited in byte order of the keys.
using StructuredItems = std::map<std::string, StructuredItem>;

// Pretty JSON of the items, exactly as the session file holds them (no final line break).
std::string serialize_structured_items(const StructuredItems& items);

// The value after the first phrase (in list order) found in `lowered`, taken from `text`
// at the same position, trimmed and stripped of final ".", "!" and "?"; absent when no
// phrase occurs. `lowered` is `text` with ASCII letters lower-cased.
std::optional<std::string> extract_after_phrase(std::string_view text, std::string_view lowered,
                                                std::span<const std::string_view> phrases);

// The keywords of a lowered query: its words stripped of everything but ASCII letters and
// digits at both ends, empty ones dropped, order and repeats kept.
std::vector<std::string> tokenize_query(std::string_view lowered);

// Extracts the user's name and one preference from every user message and keeps them in
// <dir>/structured/<sanitized id>.json; recall scores each fact by the query's keywords.
// Holds no per-session state; not thread-safe (its memory manager serialises calls).
class StructuredMemory final : public MemoryBackend {
 public:
  // Opens nothing. `clock` gives the timestamps of extracted facts.
  explicit StructuredMemory(fs::Path dir, Clock clock = system_clock_ns);

  std::string name() const override;
  // Stores the facts found in `user` (the file is not touched when there are none);
  // a failure text otherwise. `assistant` is not used.
  Result<void> record(std::string_view session_id, std::string_view user,
                      std::string_view assistant) override;
  // The best `limit` facts matching the query's keywords, ranked, or a failure text.
  Result<std::vector<MemoryEntry>> recall(std::string_view session_id, std::string_view query,
                                          std::size_t limit) override;
  Result<void> flush(std::string_view session_id) override;

  // <dir>/structured/<sanitized id>.json.
  fs::Path file_path(std::string_view session_id) const;
  // The session's facts (none when there is no file), or a failure text.
  Result<StructuredItems> load(std::string_view session_id) const;
  // The entry for an item: score = matched keywords / keywords (at most 1); absent when
  // there are no keywords or none matches.
  static std::optional<MemoryEntry> score_item(const std::vector<std::string>& keywords,
                                               const StructuredItem& item);

 private:
  fs::Path dir_;
  Clock clock_;
};

}  // namespace ovra::memory
