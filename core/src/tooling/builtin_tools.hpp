#pragma once
// The three tools every agent has: read_file and write_file work on files of the turn's
// task workspace (paths that resolve outside it are refused), exec runs a shell command
// there. The tools hold no state and are safe to share between threads.

#include "tooling/types.hpp"

namespace ovra::tooling {

// read_file {"path"}: the file's UTF-8 text, or "File not found." for anything that cannot
// be read (missing, not a regular file, unreadable, not UTF-8, outside the workspace). At
// most OVRA_READ_FILE_MAX_BYTES (16 MiB) are shown, then a line
// "[output truncated: {} more bytes not shown]".
class ReadFileTool final : public Tool {
 public:
  std::string_view name() const override { return "read_file"; }
  std::string_view description() const override { return "Read file content."; }
  nlohmann::json parameters() const override;
  std::string execute(nlohmann::json arguments, const ToolContext& context) const override;
};

// write_file {"path", "content"}: replaces the file whole (creating missing parent
// directories): "File written.", or "Error: {}" with the reason.
class WriteFileTool final : public Tool {
 public:
  std::string_view name() const override { return "write_file"; }
  std::string_view description() const override { return "Write content to file."; }
  nlohmann::json parameters() const override;
  std::string execute(nlohmann::json arguments, const ToolContext& context) const override;
};

// exec {"cmd"}: runs `sh -c cmd` in the task workspace and answers
// "stdout: {}\nstderr: {}\nrc: {}", or "Exec error: {}" when it cannot be run. Limited
// by OVRA_EXEC_TIMEOUT_SECS and OVRA_EXEC_MAX_OUTPUT_BYTES (see process.hpp). A line
// "timed out: ..." follows when the deadline killed the command, and a line "note: ..."
// when background processes kept the output open after the shell had exited.
class ExecTool final : public Tool {
 public:
  std::string_view name() const override { return "exec"; }
  std::string_view description() const override { return "Execute shell command safely."; }
  nlohmann::json parameters() const override;
  std::string execute(nlohmann::json arguments, const ToolContext& context) const override;
};

// The agent's registry: the three built-in tools, then every entry of `further` under its
// own key, so a further tool named like a built-in replaces it.
ToolRegistry builtin_tool_registry(ToolRegistry further);

}  // namespace ovra::tooling
