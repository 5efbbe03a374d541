#pragma once
// The session file: a pretty-printed JSON array of message envelopes, one file per
// session. Functions are thread-safe; files are not locked (the last writer wins).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "message/envelope.hpp"

namespace ovra::agent {

// Nesting allowed when reading a session file. A payload may hold a model's tool-call
// value nested as deep as the JSON reader allows anywhere else, and the file wraps it in
// four more levels (the list, the envelope, the payload, its "tool_calls" array), so the
// limit is raised by those four: every file the system writes reads back.
inline constexpr unsigned kSessionDepthLimit = json::kDefaultDepthLimit + 4;

// Nesting allowed for a bare message (a legacy element that is the payload itself, read
// on its own). It is saved back as the payload of an envelope, two levels below the top
// of the file, so it may nest only as deep as such a payload: a file the loader accepts
// still loads once it has been saved again.
inline constexpr unsigned kBareMessageDepthLimit = kSessionDepthLimit - 2;

// The file text of a history: a JSON array of envelopes (keys sorted, "prev_message_id"
// only when present), two-space indentation, no final newline.
std::string render_session(const std::vector<message::MessageEnvelope>& history);

// A rendered history, and whether parse_session gives exactly that history back from the
// text (false when the writer had to change something on the way, or the text nests too
// deep to be read). Plain value.
struct SessionText {
  std::string text;
  bool reads_back_exactly = false;
};
SessionText render_session_text(const std::vector<message::MessageEnvelope>& history);

// Reads a session file's text. Fails with "Failed to parse session state: {}" (the
// reader's message with its position) when it is not one JSON array or a bare message in
// it nests deeper than kBareMessageDepthLimit allows, or with
// "Failed to decode session messages." when an element is not a message.
std::expected<std::vector<message::MessageEnvelope>, std::string> parse_session(
    std::string_view text);

// The stored history of the file at `path`: empty when there is no file. Fails with
// "Failed to check session state: {}", "Failed to read session state: {}" or a failure
// of parse_session.
std::expected<std::vector<message::MessageEnvelope>, std::string> load_session(
    const std::filesystem::path& path);

// The two halves of load_session: the file's bytes (absent when there is no file), then
// the history they hold (an empty one for no file).
std::expected<std::optional<std::string>, std::string> read_session_bytes(
    const std::filesystem::path& path);
std::expected<std::vector<message::MessageEnvelope>, std::string> parse_session_bytes(
    std::optional<std::string> bytes);

// Creates the file's directory and replaces the file with the rendered history through a
// temporary file and a rename, so a crash never leaves a half-written session. Fails with
// "Failed to create session directory: {}" or "Failed to write session state: {}".
std::expected<void, std::string> write_session_file(
    const std::filesystem::path& path, const std::vector<message::MessageEnvelope>& history);

// write_session_file for a history rendered beforehand.
std::expected<void, std::string> write_session_text(const std::filesystem::path& path,
                                                    std::string_view text);

}  // namespace ovra::agent
