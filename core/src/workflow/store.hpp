#pragma once
// The run store: one directory per workflow run under <base>/.zelqaagent/workflows/runs,
// holding workflow.json (the definition the run executes), state.json (its state),
// interventions.json (a mirror of the state's pending interventions, never read back),
// events.jsonl (its event log) and tasks/<node id>/ (the task workspaces).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/int128.hpp"
#include "workflow/records/definition.hpp"
#include "workflow/records/event.hpp"
#include "workflow/records/run_state.hpp"
#include "workflow/records/state_text.hpp"

namespace ovra::workflow {

// The store's two paths; every operation works on files below them. Holds no open file
// and no lock: thread-safe to share, but two operations on the same run must not overlap
// (the runtime serves one request at a time). Whole files are replaced atomically (a
// temporary file renamed over the target), so a crash never leaves one empty or torn.
//
// Every operation that takes a run id first checks that it is one plain path component
// (not empty, "." or "..", without "/" or NUL); a refused id fails with the operation's
// first message and "invalid run id: not a single path component", before the file
// system is touched.
class WorkflowStore {
 public:
  // root = base/.zelqaagent/workflows, runs_dir = root/runs. Touches no file.
  explicit WorkflowStore(const std::filesystem::path& base);

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& runs_dir() const { return runs_dir_; }
  // runs_dir / run_id, joined as given (callers check the id).
  std::filesystem::path run_dir(std::string_view run_id) const;

  // Creates runs_dir with every missing parent. Fails with
  // "Failed to create workflow workspace: {}".
  std::expected<void, std::string> ensure_dirs() const;

  // Makes a new run directory with its tasks/ folder and returns the run id: "wf-{stamp}",
  // or, when a directory of that name exists already, the first free "wf-{stamp + k}".
  // The run directory itself is created exclusively, so two starts never share one.
  // Fails with "Failed to create workflow run directory: {}".
  std::expected<std::string, std::string> create_run_dir(u128 stamp) const;
  // Removes the run's directory with everything in it (symbolic links themselves, never
  // what they point to). For a start that fails before its first save: its directory
  // holds nothing but what that start wrote. Fails with
  // "Failed to remove workflow run directory: {}".
  std::expected<void, std::string> remove_run_dir(std::string_view run_id) const;

  // Writes the definition as pretty JSON to <run>/workflow.json. Fails with
  // "Failed to create workflow directory: {}" or "Failed to write workflow state: {}".
  std::expected<void, std::string> save_definition(std::string_view run_id,
                                                   const WorkflowDefinition& definition) const;
  // Reads <run>/workflow.json. Fails with "Failed to read workflow file: {}" (also for a
  // missing run) or "Failed to parse workflow file: {}".
  std::expected<WorkflowDefinition, std::string> load_definition(std::string_view run_id) const;

  // Writes state.json, then interventions.json (the pending interventions, "[]" when
  // none), creating the run directory when it is missing. Fails with
  // "Failed to create workflow directory: {}", "Failed to serialize workflow state: {}"
  // (a stored value nests deeper than a state can be read back with; nothing is written)
  // or "Failed to write workflow state: {}"; interventions.json is not written when
  // state.json failed.
  std::expected<void, std::string> save_run(std::string_view run_id, const WorkflowRunState& state) const;
  // The same, rendering state.json through `text`, which reuses what it rendered for the
  // previous save of the same run (the same file, written faster); interventions.json is
  // left as it is when the previous save through `text` wrote the same text to it.
  std::expected<void, std::string> save_run(std::string_view run_id, const WorkflowRunState& state,
                                            RunStateText& text) const;
  // Reads <run>/state.json. Fails with "Failed to read workflow file: {}" (also for a
  // missing run) or "Failed to parse workflow file: {}".
  std::expected<WorkflowRunState, std::string> load_run(std::string_view run_id) const;

  // Appends one event line to <run>/events.jsonl (see append_event). Fails with
  // "Failed to create workflow event directory: {}", "Failed to open workflow event log: {}"
  // or "Failed to append workflow event: {}".
  std::expected<void, std::string> append_event(std::string_view run_id, const WorkflowEvent& event) const;

  // The names of the directories directly inside runs_dir (symbolic links and other
  // entries passed over), each converted to text with invalid UTF-8 replaced by U+FFFD,
  // in ascending byte order. A missing runs_dir gives none. Fails with
  // "Failed to read workflow runs: {}", "Failed to iterate workflow runs: {}" or
  // "Failed to inspect workflow run entry: {}".
  std::expected<std::vector<std::string>, std::string> list_runs() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path runs_dir_;
};

}  // namespace ovra::workflow
