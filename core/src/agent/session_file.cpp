/*
 * Renders a history to the session file's pretty JSON text and reads it back. Loading goes through
 * read_session_bytes, then parse_session_bytes, then parse_session; writing renders the text and
 * passes it to write_session_text. The two depth limits keep every written file readable, and bare
 * legacy messages readable again once saved.
 */
#include "agent/session_file.hpp"

#include <fmt/format.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "support/fs.hpp"

namespace ovra::agent {

std::string render_session(const std::vector<message::MessageEnvelope>& history) {
  return render_session_text(history).text;
}

SessionText render_session_text(const std::vector<message::MessageEnvelope>& history) {
  json::Writer w(json::Style::kPretty);
  w.begin_array();
  for (const auto& envelope : history) envelope.write_json(w);
  w.end_array();
  // Every element is an envelope with its payload, so the bare-message limit never
  // applies when the text is read back; the reader refuses the nesting it counts down to 0.
  const bool exact = w.reads_back_exactly() && w.max_nesting() < kSessionDepthLimit;
  return SessionText{w.take(), exact};
}

std::expected<std::vector<message::MessageEnvelope>, std::string> parse_session(
    std::string_view text) {
  // The reader's nesting limit is raised by the session file's extra levels, so a history rendered
  // within the limit reads back.
  json::Reader r(text, kSessionDepthLimit);
  std::vector<nlohmann::json> values;
  auto read = json::read_seq(r, [&](json::Reader& element) -> json::ReadResult<void> {
    // White space is skipped first so that start is the offset of the value's first byte, where
    // the second reader must begin.
    element.peek_ws();
    const std::size_t start = element.offset();
    auto value = element.read_value();
    if (!value) return std::unexpected(value.error());
    // An object without "payload" is a bare message; it is read a second time from its own start
    // under the lower limit only to check its nesting, and the value from the first read is the
    // one kept.
    if (value->is_object() && !value->contains("payload")) {
      json::Reader bare(text, kBareMessageDepthLimit, start);
      if (auto again = bare.skip_value(); !again) return again;
    }
    values.push_back(*std::move(value));
    return {};
  });
  // finish runs only after the array was read, so text after the closing bracket fails with the
  // parse message.
  if (read) read = r.finish();
  if (!read) return std::unexpected(fmt::format("Failed to parse session state: {}", read.error().text()));

  auto history = message::parse_session_messages(std::move(values));
  // The decoding failure carries no detail of which element failed.
  if (!history) return std::unexpected(std::string("Failed to decode session messages."));
  return *std::move(history);
}

std::expected<std::vector<message::MessageEnvelope>, std::string> load_session(
    const std::filesystem::path& path) {
  auto bytes = read_session_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return parse_session_bytes(*std::move(bytes));
}

std::expected<std::optional<std::string>, std::string> read_session_bytes(
    const std::filesystem::path& path) {
  auto present = fs::exists(path);
  if (!present) return std::unexpected(fmt::format("Failed to check session state: {}", present.error()));
  // A missing file is not an error: it gives an absent value, which parse_session_bytes turns into
  // an empty history.
  if (!*present) return std::optional<std::string>{};
  auto bytes = fs::read_bytes(path);
  if (!bytes) return std::unexpected(fmt::format("Failed to read session state: {}", bytes.error()));
  return std::optional<std::string>(*std::move(bytes));
}

std::expected<std::vector<message::MessageEnvelope>, std::string> parse_session_bytes(
    std::optional<std::string> bytes) {
  if (!bytes) return std::vector<message::MessageEnvelope>{};
  // Bytes that are not valid UTF-8 fail with the read message, before any JSON parsing.
  auto text = fs::require_utf8(*std::move(bytes));
  if (!text) return std::unexpected(fmt::format("Failed to read session state: {}", text.error()));
  return parse_session(*text);
}

std::expected<void, std::string> write_session_file(
    const std::filesystem::path& path, const std::vector<message::MessageEnvelope>& history) {
  // Rendering a dynamic JSON value cannot fail, so the serialisation failure of the
  // session format has no case here.
  return write_session_text(path, render_session(history));
}

std::expected<void, std::string> write_session_text(const std::filesystem::path& path,
                                                    std::string_view text) {
  // The parent directories are made first, so the first save of a session works in a directory
  // that does not exist yet.
  if (auto made = fs::create_dir_all(path.parent_path()); !made) {
    return std::unexpected(fmt::format("Failed to create session directory: {}", made.error()));
  }
  if (auto written = fs::write_atomic(path, text); !written) {
    return std::unexpected(fmt::format("Failed to write session state: {}", written.error()));
  }
  return {};
}

}  // namespace ovra::agent
