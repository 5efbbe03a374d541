#pragma once
// The memory manager of an agent and the default memory set.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "memory/types.hpp"
#include "support/fs.hpp"

namespace ovra::memory {

// A router and an agent's stores behind one lock. Thread-safe as far as its router is
// (the router is consulted outside the lock); store operations run one at a
// time, each holding the lock across all of its store calls. Owns the router and stores.
class MemoryManager {
 public:
  // Takes ownership of the router and of the stores; the list order is the order of
  // record, consolidate and flush.
  MemoryManager(std::unique_ptr<MemoryRouter> router,
                std::vector<std::unique_ptr<MemoryBackend>> memories);

  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  // The memory context for the query: empty, or "## Memory Context" followed by one
  // "- [{label}] {content}" line per ranked, deduplicated entry. The first store error
  // discards every entry and is returned.
  Result<std::string> recall(std::string_view session_id, std::string_view query);
  // Calls every store in list order; the first error stops and is returned.
  Result<void> record(std::string_view session_id, std::string_view user,
                      std::string_view assistant);
  Result<void> consolidate(std::string_view session_id);
  Result<void> flush(std::string_view session_id);

 private:
  std::unique_ptr<MemoryRouter> router_;
  std::mutex mutex_;  // guards memories_ and serialises every store call
  std::vector<std::unique_ptr<MemoryBackend>> memories_;
};

// The default memory set over the agent's memory directory: sliding window (10
// exchanges), summary (threshold 4, no provider) and structured, with the default router
// over their names. Never fails; the caller owns the manager.
std::unique_ptr<MemoryManager> build_default_memory_manager(fs::Path memory_dir);

}  // namespace ovra::memory
