/*
 * Fans a query out to the stores a router picks and merges their entries into one ranked,
 * deduplicated text block. It also forwards record, consolidate and flush to every store in list
 * order. One mutex serialises all store access, and the router runs before that mutex is taken.
 * build_default_memory_manager assembles three stores over one directory, with a default router
 * given the names those stores report.
 */
#include "memory/manager.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "memory/router.hpp"
#include "memory/sliding_window.hpp"
#include "memory/structured.hpp"
#include "memory/summary.hpp"

namespace ovra::memory {

MemoryManager::MemoryManager(std::unique_ptr<MemoryRouter> router,
                             std::vector<std::unique_ptr<MemoryBackend>> memories)
    : router_(std::move(router)), memories_(std::move(memories)) {}

Result<std::string> MemoryManager::recall(std::string_view session_id, std::string_view query) {
  // The router is consulted before the lock is taken.
  const MemoryRoute route = router_->route(query);
  if (route.memories.empty() || route.limit == 0) return std::string{};

  std::lock_guard lock(mutex_);
  const std::size_t n = route.memories.size();
  // Ceiling division lets the stores together supply at least the route limit. A limit of 6 over 2
  // stores asks each for 3; over 4 stores it asks each for 2, because 6/4 is 1 with remainder 2.
  const std::size_t per_store = route.limit / n + (route.limit % n != 0 ? 1 : 0);

  std::vector<MemoryEntry> collected;
  for (const auto& name : route.memories) {
    auto store = std::find_if(memories_.begin(), memories_.end(),
                              [&name](const auto& m) { return m->name() == name; });
    // A routed name with no matching store is skipped rather than treated as an error.
    if (store == memories_.end()) continue;
    auto entries = (*store)->recall(session_id, query, per_store);
    if (!entries) return std::unexpected(entries.error());
    for (auto& e : *entries) collected.push_back(std::move(e));
  }

  sort_by_relevance(collected);
  // Pointers into collected stay valid because collected is not changed after sorting.
  std::vector<const MemoryEntry*> taken;
  for (const auto& e : collected) {
    if (taken.size() >= route.limit) break;
    // An entry counts as a duplicate only when both id and content equal those of an entry already
    // taken. The scan stays short because taken never exceeds route.limit.
    const bool seen = std::any_of(taken.begin(), taken.end(), [&e](const MemoryEntry* t) {
      return t->id == e.id && t->content == e.content;
    });
    if (!seen) taken.push_back(&e);
  }
  if (taken.empty()) return std::string{};

  std::string text = "## Memory Context";
  for (const MemoryEntry* e : taken) {
    text += '\n';
    text += fmt::format("- [{}] {}", kind_label(e->kind), e->content);
  }
  return text;
}

Result<void> MemoryManager::record(std::string_view session_id, std::string_view user,
                                   std::string_view assistant) {
  std::lock_guard lock(mutex_);
  for (const auto& m : memories_) {
    // Stores before the failing one keep whatever they already did, and later stores are not
    // called.
    if (auto done = m->record(session_id, user, assistant); !done) return done;
  }
  return {};
}

Result<void> MemoryManager::consolidate(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  for (const auto& m : memories_) {
    if (auto done = m->consolidate(session_id); !done) return done;
  }
  return {};
}

Result<void> MemoryManager::flush(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  for (const auto& m : memories_) {
    if (auto done = m->flush(session_id); !done) return done;
  }
  return {};
}

std::unique_ptr<MemoryManager> build_default_memory_manager(fs::Path memory_dir) {
  std::vector<std::unique_ptr<MemoryBackend>> memories;
  memories.push_back(std::make_unique<SlidingWindowMemory>(memory_dir, 10));
  memories.push_back(std::make_unique<SummaryMemory>(memory_dir, 4));
  memories.push_back(std::make_unique<StructuredMemory>(memory_dir));
  std::vector<std::string> names;
  // The router receives exactly the names the stores report, so its routes can only keep stores
  // present in this manager.
  for (const auto& m : memories) names.push_back(m->name());
  return std::make_unique<MemoryManager>(std::make_unique<DefaultMemoryRouter>(std::move(names)),
                                         std::move(memories));
}

}  // namespace ovra::memory
