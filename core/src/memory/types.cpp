#include "memory/types.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "support/clock.hpp"
#include "workspace/name_tag.hpp"

namespace ovra::memory {

std::string_view kind_label(MemoryKind kind) {
  switch (kind) {
    case MemoryKind::Recent: return "recent";
    case MemoryKind::Summary: return "summary";
    case MemoryKind::Entity: return "entity";
    case MemoryKind::Preference: return "preference";
  }
  return "recent";
}

Result<void> MemoryBackend::consolidate(std::string_view) { return {}; }

bool relevance_order(const MemoryEntry& a, const MemoryEntry& b) {
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  // Comparing a number with NaN by timestamp alone (the pairwise rule) is not transitive
  // and would make a sort undefined; NaN entries go last instead.
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  return a.timestamp_ns > b.timestamp_ns;
}

void sort_by_relevance(std::vector<MemoryEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), relevance_order);
}

std::string sanitize_session_id(std::string_view session_id) {
  std::string out;
  out.reserve(session_id.size());
  for (unsigned char c : session_id) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xC0) != 0x80) {
      // One dash per character: continuation bytes of a multi-byte sequence add none.
      out.push_back('-');
    }
  }
  const auto first = out.find_first_not_of('-');
  const auto last = out.find_last_not_of('-');
  std::string trimmed = first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
  return workspace::tag_non_ascii_name(std::move(trimmed), session_id);
}

u128 system_clock_ns() { return support::now_ns(); }

}  // namespace ovra::memory
