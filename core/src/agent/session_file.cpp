#include "agent/session_file.hpp"

#include <fmt/format.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "support/fs.hpp"

namespace ovra::agent {

std::string render_session(const std::vector<message::MessageEnvelope>& history) {
  json::Writer w(json::Style::kPretty);
  w.begin_array();
  for (const auto& envelope : history) w.value(envelope.to_json());
  w.end_array();
  return w.take();
}

std::expected<std::vector<message::MessageEnvelope>, std::string> parse_session(
    std::string_view text) {
  json::Reader r(text, kSessionDepthLimit);
  std::vector<nlohmann::json> values;
  auto read = json::read_seq(r, [&](json::Reader& element) -> json::ReadResult<void> {
    element.peek_ws();
    const std::size_t start = element.offset();
    auto value = element.read_value();
    if (!value) return std::unexpected(value.error());
    if (value->is_object() && !value->contains("payload")) {
      json::Reader bare(text, kBareMessageDepthLimit, start);
      if (auto again = bare.skip_value(); !again) return again;
    }
    values.push_back(*std::move(value));
    return {};
  });
  if (read) read = r.finish();
  if (!read) return std::unexpected(fmt::format("Failed to parse session state: {}", read.error().text()));

  auto history = message::parse_session_messages(values);
  if (!history) return std::unexpected(std::string("Failed to decode session messages."));
  return *std::move(history);
}

std::expected<std::vector<message::MessageEnvelope>, std::string> load_session(
    const std::filesystem::path& path) {
  auto present = fs::exists(path);
  if (!present) return std::unexpected(fmt::format("Failed to check session state: {}", present.error()));
  if (!*present) return std::vector<message::MessageEnvelope>{};
  auto text = fs::read_to_string(path);
  if (!text) return std::unexpected(fmt::format("Failed to read session state: {}", text.error()));
  return parse_session(*text);
}

std::expected<void, std::string> write_session_file(
    const std::filesystem::path& path, const std::vector<message::MessageEnvelope>& history) {
  if (auto made = fs::create_dir_all(path.parent_path()); !made) {
    return std::unexpected(fmt::format("Failed to create session directory: {}", made.error()));
  }
  // Rendering a dynamic JSON value cannot fail, so the serialisation failure of the
  // session format has no case here.
  if (auto written = fs::write_atomic(path, render_session(history)); !written) {
    return std::unexpected(fmt::format("Failed to write session state: {}", written.error()));
  }
  return {};
}

}  // namespace ovra::agent
