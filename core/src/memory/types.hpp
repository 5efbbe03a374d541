#pragma once
// The vocabulary shared by every memory store, the router and the memory manager.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/int128.hpp"

namespace ovra::memory {

template <class T>
using Result = std::expected<T, std::string>;

// Which kind of memory produced an entry. The order is fixed: hosts report kinds by index.
enum class MemoryKind { Recent, Summary, Entity, Preference };

// "recent", "summary", "entity" or "preference": the label shown in the memory context.
std::string_view kind_label(MemoryKind kind);

// One recalled item. Plain value; never written to a file.
struct MemoryEntry {
  std::string id;       // identity inside its store; with `content` the key for dropping duplicates
  std::string content;  // the text shown to the model
  MemoryKind kind = MemoryKind::Recent;
  float score = 0;      // higher ranks first
  u128 timestamp_ns = 0;

  friend bool operator==(const MemoryEntry&, const MemoryEntry&) = default;
};

// The router's answer for one query: store names in recall order and the total wanted.
struct MemoryRoute {
  std::vector<std::string> memories;
  std::size_t limit = 0;

  friend bool operator==(const MemoryRoute&, const MemoryRoute&) = default;
};

// One memory store. Calls block until done. A store is used by one memory manager,
// which never overlaps its calls; implementations need not be thread-safe.
class MemoryBackend {
 public:
  virtual ~MemoryBackend() = default;

  // The store's fixed name, by which routes refer to it.
  virtual std::string name() const = 0;
  // Remembers one finished exchange of the session; an error text on failure.
  virtual Result<void> record(std::string_view session_id, std::string_view user,
                              std::string_view assistant) = 0;
  // At most `limit` entries for the query (in any order), or an error text.
  virtual Result<std::vector<MemoryEntry>> recall(std::string_view session_id,
                                                  std::string_view query, std::size_t limit) = 0;
  // Called on every session save; success or an error text.
  virtual Result<void> flush(std::string_view session_id) = 0;
  // Called after every record; by default does nothing and succeeds.
  virtual Result<void> consolidate(std::string_view session_id);
};

// Chooses the stores to recall from for a query. Never fails. Not required to be thread-safe.
class MemoryRouter {
 public:
  virtual ~MemoryRouter() = default;

  // The route for the turn's user message.
  virtual MemoryRoute route(std::string_view query) = 0;
};

// True when `a` ranks strictly before `b`: the greater score first, then (equal scores)
// the newer timestamp. An entry whose score is not a number ranks after every entry with
// a number, and such entries rank among themselves by timestamp, so the order stays a
// strict weak ordering whatever scores a host store reports.
bool relevance_order(const MemoryEntry& a, const MemoryEntry& b);

// Stable sort by relevance_order: equivalent entries keep their order.
void sort_by_relevance(std::vector<MemoryEntry>& entries);

// The stem of a memory file name: ASCII letters lower-cased, ASCII digits kept, every other
// character (one per Unicode scalar value) a "-", dashes trimmed from both ends. An id holding
// any non-ASCII character also gets 16 hex digits of its SHA-256, after a "-" when the rest is
// not empty ("Пётр" gives "57328c188c243c4b"), so that ids in other scripts do not share
// memory files. Only an id made of ASCII punctuation alone (or nothing) gives the empty stem.
std::string sanitize_session_id(std::string_view session_id);

// The clock the stores read their timestamps from (nanoseconds since the Unix epoch).
using Clock = std::function<u128()>;

// The system clock: support::now_ns (0 before the epoch).
u128 system_clock_ns();

}  // namespace ovra::memory
