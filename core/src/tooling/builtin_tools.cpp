#include "tooling/builtin_tools.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"
#include "tooling/process.hpp"
#include "tooling/settings.hpp"
#include "tooling/workspace_files.hpp"

namespace ovra::tooling {
namespace {

namespace stdfs = std::filesystem;

// Reads `arguments` as a record by the reader's record rules. Absent on success, else
// the reader's message (without a position: the value did not come from a text).
std::optional<std::string> read_params(const nlohmann::json& arguments,
                                       const json::RecordShape& shape,
                                       std::span<const json::Field> fields) {
  const std::string text = json::to_compact(arguments);
  json::Reader reader(text);
  auto done = json::read_record(reader, shape, fields);
  if (!done) return done.error().message;
  return std::nullopt;
}

std::string parse_error(const std::string& message) {
  return fmt::format("Error: failed to parse tool arguments: {}", message);
}

nlohmann::json string_schema() { return nlohmann::json{{"type", "string"}}; }

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// "[output truncated: {} more bytes not shown]", on a line of its own after `text`.
void append_truncation_marker(std::string& text, uint64_t hidden) {
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text += fmt::format("[output truncated: {} more bytes not shown]", hidden);
}

// How much of `bytes` to show when the bytes after it were cut off: all of it, less a
// character the cut split in two.
std::size_t shown_before_cut(std::string_view bytes) {
  if (auto fault = validate_utf8(bytes); fault && !fault->error_len) return fault->valid_up_to;
  return bytes.size();
}

// The file's text when `path` names a regular UTF-8 file beneath the workspace: its first
// `max_bytes` at most, with a marker when more was left unread.
std::optional<std::string> read_workspace_file(const ToolContext& context, const std::string& path,
                                               std::size_t max_bytes) {
  if (has_nul(path)) return std::nullopt;
  auto relative = workspace_relative(context.workspace_dir, path);
  if (!relative) return std::nullopt;
  auto workspace = open_workspace(context.workspace_dir);
  if (!workspace) return std::nullopt;
  auto fd = open_for_reading(workspace->get(), *relative);
  if (!fd) return std::nullopt;
  auto read = fs::read_regular_fd(fd->get(), max_bytes);
  if (!read) return std::nullopt;

  std::string text = std::move(read->bytes);
  const std::size_t shown = read->unread > 0 ? shown_before_cut(text) : text.size();
  if (!is_valid_utf8(std::string_view(text).substr(0, shown))) return std::nullopt;
  if (read->unread > 0) {
    const uint64_t hidden = read->unread + (text.size() - shown);
    text.resize(shown);
    append_truncation_marker(text, hidden);
  }
  return text;
}

// The decoded text of one captured stream, with a visible note when bytes were dropped.
std::string decode_stream(const CapturedStream& stream) {
  std::string_view kept = stream.bytes;
  // Do not show half of a character that the cap cut in two.
  if (stream.dropped > 0) kept = kept.substr(0, shown_before_cut(kept));
  std::string text = utf8_lossy(kept);
  if (stream.dropped > 0) {
    append_truncation_marker(text, stream.dropped + (stream.bytes.size() - kept.size()));
  }
  return text;
}

}  // namespace

nlohmann::json ReadFileTool::parameters() const {
  return nlohmann::json{{"type", "object"},
                        {"properties", {{"path", string_schema()}}},
                        {"required", nlohmann::json::array({"path"})}};
}

std::string ReadFileTool::execute(nlohmann::json arguments, const ToolContext& context) const {
  std::string path;
  const std::array fields{json::field("path", json::FieldKind::kRequired, path)};
  static constexpr json::RecordShape kShape{"struct ReadFileParams",
                                            "struct ReadFileParams with 1 element"};
  if (auto error = read_params(arguments, kShape, fields)) return parse_error(*error);

  auto text = read_workspace_file(context, path, read_file_max_bytes_from_env());
  return text ? *std::move(text) : std::string("File not found.");
}

nlohmann::json WriteFileTool::parameters() const {
  return nlohmann::json{
      {"type", "object"},
      {"properties", {{"path", string_schema()}, {"content", string_schema()}}},
      {"required", nlohmann::json::array({"path", "content"})}};
}

std::string WriteFileTool::execute(nlohmann::json arguments, const ToolContext& context) const {
  std::string path;
  std::string content;
  const std::array fields{json::field("path", json::FieldKind::kRequired, path),
                          json::field("content", json::FieldKind::kRequired, content)};
  static constexpr json::RecordShape kShape{"struct WriteFileParams",
                                            "struct WriteFileParams with 2 elements"};
  if (auto error = read_params(arguments, kShape, fields)) return parse_error(*error);

  if (has_nul(path)) return "Error: the path contains a NUL byte";
  const std::string refused = fmt::format("Error: refused to write outside the task workspace: {}", path);
  // ".." is folded first, as a name: "missing/.." then cancels out without a directory
  // being made or a symlink followed for it.
  const auto relative = workspace_relative(context.workspace_dir, stdfs::path(path).lexically_normal());
  if (!relative || (!relative->empty() && *relative->begin() == "..")) return refused;
  auto workspace = open_workspace(context.workspace_dir);
  if (!workspace && workspace.error() == ENOENT) {
    // The workspace itself is made on demand, as the directories below it are.
    if (auto made = fs::create_dir_all(context.workspace_dir); !made) {
      return fmt::format("Error: {}", made.error());
    }
    workspace = open_workspace(context.workspace_dir);
  }
  if (!workspace) return fmt::format("Error: {}", fs::os_error_text(workspace.error()));

  auto target = prepare_write(workspace->get(), *relative);
  if (!target) {
    if (target.error() == EXDEV) return refused;
    return fmt::format("Error: {}", fs::os_error_text(target.error()));
  }
  if (auto written = fs::write_atomic_at(target->dir.get(), target->name, content); !written) {
    return fmt::format("Error: {}", written.error());
  }
  return "File written.";
}

nlohmann::json ExecTool::parameters() const {
  return nlohmann::json{{"type", "object"},
                        {"properties", {{"cmd", string_schema()}}},
                        {"required", nlohmann::json::array({"cmd"})}};
}

std::string ExecTool::execute(nlohmann::json arguments, const ToolContext& context) const {
  std::string cmd;
  const std::array fields{json::field("cmd", json::FieldKind::kRequired, cmd)};
  static constexpr json::RecordShape kShape{"struct ExecParams",
                                            "struct ExecParams with 1 element"};
  if (auto error = read_params(arguments, kShape, fields)) return parse_error(*error);

  const ProcessLimits limits = process_limits_from_env();
  auto run = run_shell(cmd, context.workspace_dir, limits);
  if (!run) return fmt::format("Exec error: {}", run.error());

  std::string out = fmt::format("stdout: {}\nstderr: {}\nrc: {}", decode_stream(run->out),
                                decode_stream(run->err), run->exit_code);
  if (run->timed_out) {
    out += fmt::format(
        "\ntimed out: the command ran longer than {} s and its process group was killed",
        std::chrono::duration_cast<std::chrono::seconds>(limits.timeout).count());
  }
  if (run->output_left_open) {
    out += "\nnote: the shell exited but background processes kept its output open; their "
           "later output is not shown";
  }
  return out;
}

ToolRegistry builtin_tool_registry(ToolRegistry further) {
  ToolRegistry registry;
  registry["read_file"] = std::make_shared<const ReadFileTool>();
  registry["write_file"] = std::make_shared<const WriteFileTool>();
  registry["exec"] = std::make_shared<const ExecTool>();
  for (auto& [name, tool] : further) registry[name] = std::move(tool);
  return registry;
}

}  // namespace ovra::tooling
