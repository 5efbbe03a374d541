/*
 * Extracts a name and a preference from what the user says and keeps them per session as a
 * pretty-printed JSON object keyed by fact key. record writes only when a fact was found; it then
 * loads, merges and rewrites the whole file. recall loads the file, scores every item by the share
 * of query keywords found in its key and content, then ranks and truncates. The reader and writer
 * agree on one shape: a top-level map whose values carry key, content, kind and timestamp_ns.
 */
#include "memory/structured.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "memory/words.hpp"
#include "support/utf8.hpp"

namespace ovra::memory {
namespace {

constexpr std::array<std::string_view, 4> kNamePhrases = {"my name is ", "i am ", "i'm ",
                                                          "call me "};
constexpr std::array<std::string_view, 4> kPreferencePhrases = {"i like ", "i prefer ",
                                                                "my favorite ", "my favourite "};
// A kind's position here is its StructuredItemKind value. Reading casts the matched index to the
// enum and writing indexes by the enum, so this order must match the enum's order.
constexpr std::array<std::string_view, 2> kKindNames = {"Entity", "Preference"};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

json::ReadResult<void> read_item(json::Reader& r, StructuredItem& item) {
  const json::Field fields[] = {
      json::field("key", json::FieldKind::kRequired, item.key),
      json::field("content", json::FieldKind::kRequired, item.content),
      json::Field{"kind", json::FieldKind::kRequired,
                  [&item](json::Reader& r) -> json::ReadResult<void> {
                    auto index = json::read_variant(r, kKindNames);
                    if (!index) return std::unexpected(index.error());
                    item.kind = static_cast<StructuredItemKind>(*index);
                    return {};
                  }},
      json::field("timestamp_ns", json::FieldKind::kRequired, item.timestamp_ns),
  };
  return json::read_record(r, {"struct StructuredItem", "struct StructuredItem with 4 elements"},
                           fields);
}

json::ReadResult<StructuredItems> parse_items(std::string_view text) {
  StructuredItems items;
  json::Reader r(text);
  // The first item that fails to read fails the whole parse with that error.
  auto done = json::read_map(r, [&items](json::Reader& r, std::string&& key) {
    StructuredItem item;
    auto read = read_item(r, item);
    // A repeated top-level key keeps its last value, as a map read does.
    if (read) items.insert_or_assign(std::move(key), std::move(item));
    return read;
  });
  if (!done) return std::unexpected(done.error());
  // Content after the top-level object is an error, so the whole file then fails to load.
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return items;
}

}  // namespace

std::string serialize_structured_items(const StructuredItems& items) {
  json::Writer w(json::Style::kPretty);
  w.begin_object();
  for (const auto& [key, item] : items) {
    w.key(key);
    w.begin_object();
    w.key("key");
    w.string(item.key);
    w.key("content");
    w.string(item.content);
    w.key("kind");
    w.string(kKindNames[static_cast<std::size_t>(item.kind)]);
    w.key("timestamp_ns");
    w.u128(item.timestamp_ns);
    w.end_object();
  }
  w.end_object();
  return w.take();
}

std::optional<std::string> extract_after_phrase(std::string_view text, std::string_view lowered,
                                                std::span<const std::string_view> phrases) {
  // Phrases are tried in list order, each at its first occurrence. The first phrase found decides,
  // even if a later phrase appears earlier in the text.
  for (std::string_view phrase : phrases) {
    const auto at = lowered.find(phrase);
    if (at == std::string_view::npos) continue;
    // Lower-casing ASCII keeps byte positions, so the offset is valid in `text` too.
    std::string_view value = trim(text.substr(at + phrase.size()));
    while (!value.empty() &&
           (value.back() == '.' || value.back() == '!' || value.back() == '?')) {
      value.remove_suffix(1);
    }
    // "My name is Ana!" gives "Ana". The result can be an empty string rather than nothing: "call
    // me ?" leaves "?", which the loop above strips away.
    return std::string(value);
  }
  return std::nullopt;
}

// "what's my name?" yields what's, my and name. Punctuation at the ends of a word goes, but the
// inner apostrophe stays.
std::vector<std::string> tokenize_query(std::string_view lowered) {
  std::vector<std::string> keywords;
  for (std::string_view word : split_whitespace(lowered)) {
    // Non-ASCII characters consist of bytes >= 0x80 only, so stripping bytes strips them whole.
    while (!word.empty() && !is_ascii_alnum(word.front())) word.remove_prefix(1);
    while (!word.empty() && !is_ascii_alnum(word.back())) word.remove_suffix(1);
    if (!word.empty()) keywords.emplace_back(word);
  }
  return keywords;
}

StructuredMemory::StructuredMemory(fs::Path dir, Clock clock)
    : dir_(std::move(dir)), clock_(std::move(clock)) {}

std::string StructuredMemory::name() const { return "structured"; }

fs::Path StructuredMemory::file_path(std::string_view session_id) const {
  return dir_ / "structured" / fmt::format("{}.json", sanitize_session_id(session_id));
}

Result<StructuredItems> StructuredMemory::load(std::string_view session_id) const {
  const fs::Path path = file_path(session_id);
  auto present = fs::exists(path);
  if (!present) return std::unexpected(present.error());
  if (!*present) return StructuredItems{};
  auto text = fs::read_to_string(path);
  if (!text) {
    return std::unexpected(fmt::format("Failed to read structured memory: {}", text.error()));
  }
  auto items = parse_items(*text);
  if (!items) {
    return std::unexpected(
        fmt::format("Failed to parse structured memory: {}", items.error().text()));
  }
  return std::move(*items);
}

Result<void> StructuredMemory::record(std::string_view session_id, std::string_view user,
                                      std::string_view) {
  // text and lowered have equal lengths, which extract_after_phrase relies on when it indexes text
  // with positions found in lowered.
  const std::string_view text = trim(user);
  const std::string lowered = ascii_lowercase(text);
  const u128 now = clock_();

  std::vector<StructuredItem> facts;
  if (auto name = extract_after_phrase(text, lowered, kNamePhrases)) {
    facts.push_back(StructuredItem{"name", std::move(*name), StructuredItemKind::Entity, now});
  }
  // One message can yield both a name and a preference; the preference is stamped one nanosecond
  // later.
  if (auto value = extract_after_phrase(text, lowered, kPreferencePhrases)) {
    const auto words = split_whitespace(*value);
    const std::string word = words.empty() ? std::string("value") : std::string(words.front());
    facts.push_back(StructuredItem{fmt::format("preference:{}", word), std::move(*value),
                                   StructuredItemKind::Preference, now + 1});
  }
  // Returning before load means a message without facts never touches the file and cannot fail on
  // a bad file.
  if (facts.empty()) return {};

  auto items = load(session_id);
  if (!items) return std::unexpected(items.error());
  for (auto& fact : facts) {
    // Copying the key keeps fact.key intact while fact itself is moved into the map in the same
    // call.
    std::string key = fact.key;
    // An existing item with the same key is replaced, so the newest name or preference wins.
    items->insert_or_assign(std::move(key), std::move(fact));
  }

  const fs::Path path = file_path(session_id);
  if (auto made = fs::create_dir_all(path.parent_path()); !made) {
    return std::unexpected(
        fmt::format("Failed to create structured memory directory: {}", made.error()));
  }
  if (auto written = fs::write_atomic(path, serialize_structured_items(*items)); !written) {
    return std::unexpected(fmt::format("Failed to write structured memory: {}", written.error()));
  }
  return {};
}

std::optional<MemoryEntry> StructuredMemory::score_item(const std::vector<std::string>& keywords,
                                                        const StructuredItem& item) {
  // An empty or all-punctuation query has no keywords, so nothing is recalled.
  if (keywords.empty()) return std::nullopt;
  const std::string haystack = ascii_lowercase(fmt::format("{} {}", item.key, item.content));
  // Each keyword in the list counts once, and the test is a substring search. With keywords
  // what's, my and name, an item with key "name" and content "Ana" gives the haystack "name ana",
  // which contains only "name", so it scores 1/3.
  const auto matches = std::count_if(keywords.begin(), keywords.end(), [&](const std::string& k) {
    return haystack.find(k) != std::string::npos;
  });
  if (matches == 0) return std::nullopt;
  const float score =
      std::min(1.0f, static_cast<float>(matches) / static_cast<float>(keywords.size()));
  const MemoryKind kind =
      item.kind == StructuredItemKind::Entity ? MemoryKind::Entity : MemoryKind::Preference;
  return MemoryEntry{item.key, item.content, kind, score, item.timestamp_ns};
}

Result<std::vector<MemoryEntry>> StructuredMemory::recall(std::string_view session_id,
                                                          std::string_view query,
                                                          std::size_t limit) {
  auto items = load(session_id);
  if (!items) return std::unexpected(items.error());
  const auto keywords = tokenize_query(ascii_lowercase(query));
  std::vector<MemoryEntry> entries;
  for (const auto& [key, item] : *items) {
    if (auto entry = score_item(keywords, item)) entries.push_back(std::move(*entry));
  }
  sort_by_relevance(entries);
  // A limit of 0 returns no entries even when items match.
  if (entries.size() > limit) entries.resize(limit);
  return entries;
}

// Nothing is buffered, because record writes the file before returning.
Result<void> StructuredMemory::flush(std::string_view) { return {}; }

}  // namespace ovra::memory
