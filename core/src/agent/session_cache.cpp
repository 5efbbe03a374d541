/*
 * Keeps the last saved history with the exact text written for it. load still reads the file each
 * time and compares its bytes; on a match it hands the kept history over and clears, so a second
 * load parses again. save clears first, so a failed write leaves nothing held.
 */
#include "agent/session_cache.hpp"

#include "agent/session_file.hpp"

namespace ovra::agent {

std::expected<std::vector<message::MessageEnvelope>, std::string> SessionCache::load(
    const std::filesystem::path& path) {
  auto bytes = read_session_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // No file gives an absent value, which never matches and parses to an empty history.
  if (held_ && *bytes && path == path_ && **bytes == text_) {
    std::vector<message::MessageEnvelope> history = std::move(history_);
    clear();
    return history;
  }
  return parse_session_bytes(*std::move(bytes));
}

std::expected<void, std::string> SessionCache::save(const std::filesystem::path& path,
                                                    std::vector<message::MessageEnvelope> history) {
  clear();
  SessionText rendered = render_session_text(history);
  if (auto written = write_session_text(path, rendered.text); !written) return written;
  if (rendered.reads_back_exactly) {
    path_ = path;
    text_ = std::move(rendered.text);
    history_ = std::move(history);
    held_ = true;
  }
  return {};
}

void SessionCache::clear() {
  held_ = false;
  path_.clear();
  text_.clear();
  history_.clear();
}

}  // namespace ovra::agent
