/*
 * Keeps each workflow run in its own directory under <base>/.zelqaagent/workflows/runs, holding
 * workflow.json, state.json, interventions.json, a tasks subdirectory and the run's event log.
 * Every method taking a run id first checks that it is a single path component, so no id names a
 * path outside the runs directory. Files are written whole through fs::write_atomic after their
 * directory is made, and reads parse the text back with the matching deserializer. create_run_dir
 * claims a fresh directory, and list_runs reports the directory names that load_run can then try.
 */
#include "workflow/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "support/utf8.hpp"
#include "workflow/event_log.hpp"
#include "workflow/path_component.hpp"

namespace ovra::workflow {
namespace {

constexpr std::string_view kRunId = "run id";

// Produces error texts of the form "<message>: <cause>".
std::unexpected<std::string> fail(std::string_view message, std::string_view cause) {
  return std::unexpected(fmt::format("{}: {}", message, cause));
}

constexpr std::string_view kCreateDir = "Failed to create workflow directory";
constexpr std::string_view kSerialize = "Failed to serialize workflow state";
constexpr std::string_view kWrite = "Failed to write workflow state";
constexpr std::string_view kRead = "Failed to read workflow file";
constexpr std::string_view kParse = "Failed to parse workflow file";

// Writes one whole JSON file: its directory first, then the text through a temporary file.
std::expected<void, std::string> write_json(const std::filesystem::path& path, std::string_view text) {
  if (auto made = fs::create_dir_all(path.parent_path()); !made) return fail(kCreateDir, made.error());
  if (auto written = fs::write_atomic(path, text); !written) return fail(kWrite, written.error());
  return {};
}

std::expected<std::string, std::string> read_json_text(const std::filesystem::path& path) {
  auto text = fs::read_to_string(path);
  if (!text) return fail(kRead, text.error());
  return text;
}

}  // namespace

WorkflowStore::WorkflowStore(const std::filesystem::path& base)
    : root_(base / ".zelqaagent" / "workflows"), runs_dir_(root_ / "runs") {}

std::filesystem::path WorkflowStore::run_dir(std::string_view run_id) const { return runs_dir_ / run_id; }

std::expected<void, std::string> WorkflowStore::ensure_dirs() const {
  if (auto made = fs::create_dir_all(runs_dir_); !made) {
    return fail("Failed to create workflow workspace", made.error());
  }
  return {};
}

// A plain mkdir fails with EEXIST on a taken name, so claiming an id cannot collide with another
// start. For example, if wf-5 exists when stamp is 5, the loop claims wf-6.
std::expected<std::string, std::string> WorkflowStore::create_run_dir(u128 stamp) const {
  constexpr std::string_view kCreateRun = "Failed to create workflow run directory";
  if (auto made = fs::create_dir_all(runs_dir_); !made) return fail(kCreateRun, made.error());
  for (u128 n = stamp;; ++n) {
    std::string run_id = "wf-" + u128_to_string(n);
    const std::filesystem::path dir = run_dir(run_id);
    if (::mkdir(dir.c_str(), 0777) != 0) {
      // Only an existing name moves on to the next number; any other mkdir error ends the search.
      if (errno == EEXIST) continue;
      return fail(kCreateRun, fs::os_error_text(errno));
    }
    if (auto made = fs::create_dir_all(dir / "tasks"); !made) return fail(kCreateRun, made.error());
    return run_id;
  }
}

std::expected<void, std::string> WorkflowStore::remove_run_dir(std::string_view run_id) const {
  constexpr std::string_view kRemoveRun = "Failed to remove workflow run directory";
  // Checked before the recursive removal, so only a direct child of the runs directory can be
  // deleted.
  if (!is_single_path_component(run_id)) return fail(kRemoveRun, path_component_error(kRunId));
  std::error_code error;
  std::filesystem::remove_all(run_dir(run_id), error);
  if (error) return fail(kRemoveRun, fs::os_error_text(error.value()));
  return {};
}

std::expected<void, std::string> WorkflowStore::save_definition(std::string_view run_id,
                                                                const WorkflowDefinition& definition) const {
  if (!is_single_path_component(run_id)) return fail(kCreateDir, path_component_error(kRunId));
  return write_json(run_dir(run_id) / "workflow.json", serialize_pretty(definition));
}

std::expected<WorkflowDefinition, std::string> WorkflowStore::load_definition(std::string_view run_id) const {
  if (!is_single_path_component(run_id)) return fail(kRead, path_component_error(kRunId));
  auto text = read_json_text(run_dir(run_id) / "workflow.json");
  if (!text) return std::unexpected(text.error());
  auto definition = deserialize_workflow_definition(*text);
  if (!definition) return fail(kParse, definition.error());
  return definition;
}

std::expected<void, std::string> WorkflowStore::save_run(std::string_view run_id,
                                                         const WorkflowRunState& state) const {
  // A fresh text means every part of the state is rendered, and interventions.json is always
  // written.
  RunStateText text;
  return save_run(run_id, state, text);
}

std::expected<void, std::string> WorkflowStore::save_run(std::string_view run_id, const WorkflowRunState& state,
                                                         RunStateText& text) const {
  if (!is_single_path_component(run_id)) return fail(kCreateDir, path_component_error(kRunId));
  // What cannot be read back is never written: a resume or listing would lose the run.
  auto rendered = text.render(state);
  if (!rendered) return fail(kSerialize, rendered.error());
  const std::filesystem::path dir = run_dir(run_id);
  if (auto e = write_json(dir / "state.json", *rendered); !e) return e;
  std::string interventions = serialize_interventions_pretty(state.pending_interventions);
  // interventions.json is skipped when its text equals the one last written through this
  // RunStateText; state.json is written every time.
  if (text.holds_interventions(interventions)) return {};
  if (auto e = write_json(dir / "interventions.json", interventions); !e) return e;
  // Noted only after a successful write, so a failed write is tried again on the next save.
  text.note_interventions(std::move(interventions));
  return {};
}

std::expected<WorkflowRunState, std::string> WorkflowStore::load_run(std::string_view run_id) const {
  if (!is_single_path_component(run_id)) return fail(kRead, path_component_error(kRunId));
  auto text = read_json_text(run_dir(run_id) / "state.json");
  if (!text) return std::unexpected(text.error());
  auto state = deserialize_run_state(*text);
  if (!state) return fail(kParse, state.error());
  return state;
}

std::expected<void, std::string> WorkflowStore::append_event(std::string_view run_id,
                                                             const WorkflowEvent& event) const {
  if (!is_single_path_component(run_id)) {
    return fail("Failed to create workflow event directory", path_component_error(kRunId));
  }
  return workflow::append_event(run_dir(run_id), event);
}

std::expected<std::vector<std::string>, std::string> WorkflowStore::list_runs() const {
  DIR* dir = ::opendir(runs_dir_.c_str());
  if (dir == nullptr) {
    // A missing runs directory means there are no runs yet, not an error.
    if (errno == ENOENT) return std::vector<std::string>{};
    return fail("Failed to read workflow runs", fs::os_error_text(errno));
  }
  // Closes the directory handle on every return path, including the error returns inside the loop.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};

  std::vector<std::string> ids;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first is how the two are
    // told apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return fail("Failed to iterate workflow runs", fs::os_error_text(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some filesystems report no entry type, so the entry is examined with fstatat without
    // following symlinks. A symlink is therefore never counted as a run.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail("Failed to inspect workflow run entry", fs::os_error_text(errno));
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) ids.push_back(utf8_lossy(name));
  }
  // Sorted so callers get the ids in byte order, whatever order readdir returned them in.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace ovra::workflow
