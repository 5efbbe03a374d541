#pragma once
// The summary memory: a running summary of each session plus the exchanges not yet folded in.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "memory/types.hpp"
#include "message/llm.hpp"
#include "support/fs.hpp"

namespace ovra::memory {

// One finished turn waiting to be folded into the summary.
struct Exchange {
  std::string user;
  std::string assistant;
  u128 timestamp_ns = 0;

  friend bool operator==(const Exchange&, const Exchange&) = default;
};

// The content of one session's summary file.
struct SummaryState {
  std::string summary;
  std::vector<Exchange> pending;  // oldest first
  u128 updated_at_ns = 0;

  friend bool operator==(const SummaryState&, const SummaryState&) = default;
};

// Pretty JSON of a state, exactly as the session file holds it (no final line break).
std::string serialize_summary_state(const SummaryState& state);

// Collects exchanges in <dir>/summary/<sanitized id>.json and, once `threshold` of them are
// pending, folds them into the summary: through the provider when one is given, else by a
// fixed textual fallback kept to 600 bytes. Not thread-safe (its memory manager serialises calls).
class SummaryMemory final : public MemoryBackend {
 public:
  // Opens nothing. The store owns `llm` (may be null: the fallback is used).
  SummaryMemory(fs::Path dir, std::size_t threshold,
                std::unique_ptr<message::LlmProvider> llm = nullptr,
                Clock clock = system_clock_ns);

  std::string name() const override;
  // Appends the exchange to the pending list and rewrites the file; a failure text otherwise.
  Result<void> record(std::string_view session_id, std::string_view user,
                      std::string_view assistant) override;
  // The summary as one Summary entry (score 0.9) unless blank; nothing for limit 0.
  Result<std::vector<MemoryEntry>> recall(std::string_view session_id, std::string_view query,
                                          std::size_t limit) override;
  Result<void> flush(std::string_view session_id) override;
  // Folds the pending exchanges once at least `threshold` are pending; a failure text when
  // the file or the provider fails (the pending exchanges then stay).
  Result<void> consolidate(std::string_view session_id) override;

  // <dir>/summary/<sanitized id>.json.
  fs::Path file_path(std::string_view session_id) const;
  // The session's state (empty when there is no file), or a failure text.
  Result<SummaryState> load(std::string_view session_id) const;
  // Rewrites the session's file with the state.
  Result<void> save(std::string_view session_id, const SummaryState& state) const;
  // The new summary for the state: the provider's trimmed reply, or the fallback fold.
  Result<std::string> summarize(const SummaryState& state);

 private:
  fs::Path dir_;
  std::size_t threshold_;
  std::unique_ptr<message::LlmProvider> llm_;
  Clock clock_;
};

}  // namespace ovra::memory
