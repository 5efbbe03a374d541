#include "tooling/builtin_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"
#include "tooling/process.hpp"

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

// True when `target` is `base` or lies below it (both already resolved).
bool is_within(stdfs::path base, const stdfs::path& target) {
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
  const stdfs::path rel = target.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

// The workspace itself with its symlinks resolved, as far as it exists.
std::expected<stdfs::path, std::string> resolved_workspace(const ToolContext& context) {
  std::error_code ec;
  stdfs::path base = stdfs::weakly_canonical(context.workspace_dir, ec);
  if (ec) return std::unexpected(fs::os_error_text(ec.value()));
  return base;
}

// The file behind `path` when it is a regular file inside the workspace: relative paths
// join the workspace, and every symlink is followed before the check.
std::optional<stdfs::path> existing_file_inside(const ToolContext& context,
                                                const std::string& path) {
  if (has_nul(path)) return std::nullopt;
  auto base = resolved_workspace(context);
  if (!base) return std::nullopt;
  std::error_code ec;
  stdfs::path target = stdfs::canonical(context.workspace_dir / path, ec);
  if (ec || !is_within(*base, target)) return std::nullopt;
  return target;
}

// Whole regular file as UTF-8 text. Opened without blocking and checked on the open
// descriptor, so a FIFO or device never stalls the agent.
std::optional<std::string> read_regular_utf8(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes;
    std::array<char, 65536> buf;
    while (true) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n > 0) {
        bytes.append(buf.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        if (is_valid_utf8(bytes)) result = std::move(bytes);
        break;
      } else if (errno != EINTR) {
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

// The decoded text of one captured stream, with a visible note when bytes were dropped.
std::string decode_stream(const CapturedStream& stream) {
  std::string_view kept = stream.bytes;
  if (stream.dropped > 0) {
    // Do not show half of a character that the cap cut in two.
    if (auto fault = validate_utf8(kept); fault && !fault->error_len) {
      kept = kept.substr(0, fault->valid_up_to);
    }
  }
  std::string text = utf8_lossy(kept);
  if (stream.dropped > 0) {
    const std::size_t hidden = stream.dropped + (stream.bytes.size() - kept.size());
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text += fmt::format("[output truncated: {} more bytes not shown]", hidden);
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

  static constexpr std::string_view kNotFound = "File not found.";
  auto target = existing_file_inside(context, path);
  if (!target) return std::string(kNotFound);
  auto text = read_regular_utf8(*target);
  return text ? *std::move(text) : std::string(kNotFound);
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
  auto base = resolved_workspace(context);
  if (!base) return fmt::format("Error: {}", base.error());
  // ".." is folded first: resolving "missing/.." would otherwise cancel out without
  // following the symlinks after it. Then symlinks along the existing part of the path are
  // followed before the check; a dangling final symlink is replaced, never followed.
  std::error_code ec;
  const stdfs::path requested = (context.workspace_dir / path).lexically_normal();
  const stdfs::path target = stdfs::weakly_canonical(requested, ec);
  if (ec) return fmt::format("Error: {}", fs::os_error_text(ec.value()));
  const std::string refused = fmt::format("Error: refused to write outside the task workspace: {}", path);
  if (!is_within(*base, target)) return refused;

  // A failure here shows up as the write's own error just below.
  stdfs::path destination = target;
  if (const stdfs::path parent = target.parent_path(); !parent.empty()) {
    (void)fs::create_dir_all(parent);
    // Write into the directory as it resolves now, so the file lands where it was checked.
    if (const stdfs::path real_parent = stdfs::canonical(parent, ec); !ec) {
      if (!is_within(*base, real_parent)) return refused;
      destination = real_parent / target.filename();
    }
  }
  if (auto written = fs::write_atomic(destination, content); !written) {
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
