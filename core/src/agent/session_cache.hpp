#pragma once
// The history an agent last saved at the end of a turn, kept with the exact text written,
// so that the session's next turn need not parse its own file again. Not thread-safe: owned
// by one agent and used by one turn at a time.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "message/envelope.hpp"

namespace ovra::agent {

// One entry: the file, its text as written and the history that text holds. Whoever
// changed the file since (another agent, a tool, a person) shows in its bytes, so the file
// is still read on every load; only the parsing is skipped.
class SessionCache {
 public:
  // load_session(path), with the same results and failures, except that a file holding
  // exactly the text kept for `path` gives the kept history without parsing it (the cache
  // gives it up).
  std::expected<std::vector<message::MessageEnvelope>, std::string> load(
      const std::filesystem::path& path);

  // write_session_file(path, history). On success keeps `history` and the text written, as
  // long as parsing that text gives exactly `history` back; on failure keeps nothing.
  std::expected<void, std::string> save(const std::filesystem::path& path,
                                        std::vector<message::MessageEnvelope> history);

 private:
  void clear();

  std::filesystem::path path_;
  std::string text_;
  std::vector<message::MessageEnvelope> history_;
  bool held_ = false;
};

}  // namespace ovra::agent
