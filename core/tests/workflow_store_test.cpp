// The run store: paths, whole-file saves and loads, the event log, run listing, and the
// checks that keep every name inside the runs directory and every saved state loadable.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow_test_support.hpp"

namespace ovra::workflow {
namespace {

using namespace testing;
using nlohmann::json;

// Builds a small state whose parts stress saving: a timestamp above the 64-bit range, the run
// input copied into the context through insert_input, node b listed before node a, and node a
// completed with an explicit null output.
WorkflowRunState small_state(const std::string& run_id) {
  WorkflowRunState s;
  s.workflow_id = "w";
  s.run_id = run_id;
  s.created_at = 5;
  // Two to the power 64 needs the full u128 width, so the round trips below only pass if the
  // timestamp is written and read back without being cut to 64 bits.
  s.updated_at = static_cast<u128>(1) << 64;
  s.input = J(R"({"k":[1,2.5,"x"]})");
  s.context.insert_input(s.input);
  NodeRunState b;
  b.node_id = "b";
  b.output_key = "b";
  NodeRunState a;
  a.node_id = "a";
  a.output_key = "out";
  a.status = NodeRunStatus::kCompleted;
  a.attempts = 1;
  // An explicit null output, unlike b, which has no output at all; the round trip below depends on
  // the two being told apart in the text.
  a.output = J("null");
  s.node_states = {{"b", b}, {"a", a}};
  return s;
}

// Root and runs directory are fixed subdirectories joined below the base; with an empty base the
// same paths come out relative, with no leading slash.
TEST(WorkflowStore, PathsAreJoinedBelowTheBase) {
  WorkflowStore store("/tmp/x");
  EXPECT_EQ(store.root(), "/tmp/x/.zelqaagent/workflows");
  EXPECT_EQ(store.runs_dir(), "/tmp/x/.zelqaagent/workflows/runs");
  EXPECT_EQ(WorkflowStore("").runs_dir(), ".zelqaagent/workflows/runs");
}

// The first save writes state.json exactly as serialize_pretty renders the state and writes
// interventions.json as an empty list; the loaded state must then save back to the very same
// bytes.
TEST(WorkflowStore, SaveAndLoadRoundTrip) {
  ScratchDir scratch;
  WorkflowStore store(scratch.path());
  const auto state = small_state("wf-1");
  ASSERT_TRUE(store.save_run("wf-1", state));
  const auto dir = store.run_dir("wf-1");
  const std::string text = get_file(dir / "state.json");
  EXPECT_EQ(text, serialize_pretty(state));
  EXPECT_EQ(get_file(dir / "interventions.json"), "[]");

  auto loaded = store.load_run("wf-1");
  ASSERT_TRUE(loaded) << loaded.error();
  // The null output reads back as no output, and writes back as the same text.
  ASSERT_TRUE(store.save_run("wf-1", *loaded));
  EXPECT_EQ(get_file(dir / "state.json"), text);

  // A deleted run directory is made again with both files.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(store.save_run("wf-1", *loaded));
  EXPECT_EQ(get_file(dir / "state.json"), text);
  EXPECT_EQ(get_file(dir / "interventions.json"), "[]");
}

// One RunStateText is passed to every save, so the store can tell whether the pending
// interventions differ from what it last wrote.
TEST(WorkflowStore, SavesOfOneDriveRewriteInterventionsOnlyWhenTheyChange) {
  ScratchDir scratch;
  WorkflowStore store(scratch.path());
  auto state = small_state("wf-1");
  const auto file = store.run_dir("wf-1") / "interventions.json";
  // A rewrite renames a new file over the old one: the inode changes.
  auto inode = [&] {
    // A failed stat yields inode 0, which never equals the inode of a file that exists.
    struct stat st{};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  RunStateText text;
  ASSERT_TRUE(store.save_run("wf-1", state, text));
  const auto first = inode();
  state.updated_at = 99;
  ASSERT_TRUE(store.save_run("wf-1", state, text));
  // Only updated_at changed, so the interventions file must be left alone even though state.json
  // is rewritten.
  EXPECT_EQ(inode(), first);
  EXPECT_EQ(get_file(store.run_dir("wf-1") / "state.json"), serialize_pretty(state));

  InterventionRequest question;
  question.id = "int-1";
  question.node_id = "b";
  state.pending_interventions.push_back(question);
  ASSERT_TRUE(store.save_run("wf-1", state, text));
  // Adding one pending intervention changes the list, so the file is written anew and its inode
  // differs.
  EXPECT_NE(inode(), first);
  EXPECT_EQ(get_file(file), serialize_interventions_pretty(state.pending_interventions));
}

// A missing file reports the operating system's message and error number. A parse error names the
// first missing field at the position where the object closed: in "{}" that is column 2, and in
// {"id":"w"} it is column 10, the closing brace.
TEST(WorkflowStore, LoadFailures) {
  ScratchDir scratch;
  WorkflowStore store(scratch.path());
  EXPECT_EQ(store.load_run("wf-404").error(), "Failed to read workflow file: No such file or directory (os error 2)");
  EXPECT_EQ(store.load_definition("wf-404").error(),
            "Failed to read workflow file: No such file or directory (os error 2)");
  put_file(store.run_dir("wf-1") / "state.json", "{}");
  EXPECT_EQ(store.load_run("wf-1").error(),
            "Failed to parse workflow file: missing field `workflow_id` at line 1 column 2");
  put_file(store.run_dir("wf-1") / "workflow.json", R"({"id":"w"})");
  EXPECT_EQ(store.load_definition("wf-1").error(),
            "Failed to parse workflow file: missing field `name` at line 1 column 10");
}

// Every operation must refuse each of these ids before touching the disk: empty, the two dot
// names, ids holding a slash and an id holding a NUL byte.
TEST(WorkflowStore, RunIdsThatAreNotOnePathComponentTouchNothing) {
  ScratchDir scratch;
  WorkflowStore store(scratch.path() / "home");
  const std::string invalid = "invalid run id: not a single path component";
  WorkflowDefinition definition;
  definition.id = definition.name = "w";
  for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                std::string("../x"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(::testing::PrintToString(id));
    EXPECT_EQ(store.save_run(id, small_state(id)).error(), "Failed to create workflow directory: " + invalid);
    EXPECT_EQ(store.save_definition(id, definition).error(),
              "Failed to create workflow directory: " + invalid);
    EXPECT_EQ(store.load_run(id).error(), "Failed to read workflow file: " + invalid);
    EXPECT_EQ(store.load_definition(id).error(), "Failed to read workflow file: " + invalid);
    EXPECT_EQ(store.append_event(id, WorkflowEvent::node_ready("a")).error(),
              "Failed to create workflow event directory: " + invalid);
    EXPECT_EQ(store.remove_run_dir(id).error(), "Failed to remove workflow run directory: " + invalid);
  }
  // The store's own base directory was never created, so no operation created even a parent
  // directory before checking the id.
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "home")) << "nothing was created";
}

// create_run_dir(100) starts at wf-100 and passes over every name already taken, whether by a
// directory or by a plain file. So wf-100 and wf-101 are skipped and wf-102 is made with a tasks
// subdirectory. A second call from the same start then gets wf-103.
TEST(WorkflowStore, RunDirectoriesAreNeverShared) {
  ScratchDir scratch;
  WorkflowStore store(scratch.path());
  ASSERT_TRUE(store.ensure_dirs());
  std::filesystem::create_directory(store.run_dir("wf-100"));
  put_file(store.run_dir("wf-101"), "a file");
  auto id = store.create_run_dir(100);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "wf-102");
  EXPECT_TRUE(std::filesystem::is_directory(store.run_dir("wf-102") / "tasks"));
  EXPECT_EQ(store.create_run_dir(100).value(), "wf-103");
}

// Each event is one compact JSON line ending in a line feed; the quotes and the newline inside the
// error text are escaped, so an event never spans two lines.
TEST(WorkflowStore, EventLogAppendsWholeLines) {
  ScratchDir scratch;
  WorkflowStore store(scratch.path());
  const auto log = store.run_dir("wf-1") / "events.jsonl";
  ASSERT_TRUE(store.append_event("wf-1", WorkflowEvent::node_ready("a")));
  ASSERT_TRUE(store.append_event("wf-1", WorkflowEvent::node_failed("a", "bad \"quote\"\nline")));
  EXPECT_EQ(get_file(log),
            "{\"type\":\"node_ready\",\"node_id\":\"a\"}\n"
            "{\"type\":\"node_failed\",\"node_id\":\"a\",\"error\":\"bad \\\"quote\\\"\\nline\"}\n");

  // A crash cut the last line short: the next line still starts on a line of its own.
  put_file(log, "{\"type\":\"node_ready\",\"node_id\":\"a\"}\n{\"type\":\"node_sta");
  // The log ends without a line feed, so the append first ends the cut line: the fragment stays as
  // a line of its own and the new event takes the next one.
  ASSERT_TRUE(store.append_event("wf-1", WorkflowEvent::node_started("a", 2)));
  EXPECT_EQ(file_lines(log), (std::vector<std::string>{R"({"type":"node_ready","node_id":"a"})",
                                                       R"({"type":"node_sta)",
                                                       R"({"type":"node_started","node_id":"a","attempt":2})"}));
  EXPECT_EQ(get_file(log).back(), '\n');
}

TEST(WorkflowStore, EventLogFailures) {
  ScratchDir scratch;
  WorkflowStore store(scratch.path());
  // A plain file where the run directory belongs makes creating the event directory fail.
  put_file(store.run_dir("wf-file"), "not a directory");
  auto e = store.append_event("wf-file", WorkflowEvent::node_ready("a"));
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("Failed to create workflow event directory: ")) << e.error();

  // A FIFO under the log's name is refused at once instead of blocking the run.
  std::filesystem::create_directories(store.run_dir("wf-fifo"));
  ASSERT_EQ(::mkfifo((store.run_dir("wf-fifo") / "events.jsonl").c_str(), 0600), 0);
  EXPECT_EQ(store.append_event("wf-fifo", WorkflowEvent::node_ready("a")).error(),
            "Failed to open workflow event log: not a regular file");
}

// With no runs directory the list is empty rather than an error. Only real directories are listed,
// hidden names included; the plain file and the symlink to a directory are left out. Names sort as
// text, so wf-10 comes before wf-9.
TEST(WorkflowStore, ListsRunDirectoriesOnly) {
  ScratchDir scratch;
  WorkflowStore store(scratch.path());
  EXPECT_EQ(store.list_runs().value(), std::vector<std::string>{}) << "no runs directory yet";
  for (const char* id : {"wf-9", "wf-10", ".x"}) std::filesystem::create_directories(store.run_dir(id));
  put_file(store.run_dir("file"), "x");
  std::filesystem::create_directory_symlink(store.run_dir("wf-9"), store.run_dir("link"));
  // A directory name that is not valid UTF-8 is still listed, with its bad byte replaced rather
  // than dropped.
  std::filesystem::create_directory(store.run_dir(std::string("bad-\xff")));
  EXPECT_EQ(store.list_runs().value(), (std::vector<std::string>{".x", "bad-\xEF\xBF\xBD", "wf-10", "wf-9"}));

  WorkflowStore on_file(scratch.path() / "file-home");
  put_file(on_file.runs_dir(), "plain file");
  // A plain file in place of the runs directory is reported with the operating system's error.
  EXPECT_EQ(on_file.list_runs().error(), "Failed to read workflow runs: Not a directory (os error 20)");
}

// Every value a run accepts must load back: the state reader allows the levels the
// state adds around the values it stores, and nothing deeper is ever written.
TEST(WorkflowStore, StoredValuesAtTheReadersLimitLoadBack) {
  ScratchDir scratch;
  WorkflowStore store(scratch.path());
  auto state = small_state("wf-1");
  // 127 levels is the deepest value accepted in the input, in a context value and in a node output
  // alike.
  state.input = nested_array(127);
  state.context.values["x"] = nested_array(127);
  state.node_states["a"].output = nested_array(127);
  ASSERT_TRUE(store.save_run("wf-1", state));
  auto loaded = store.load_run("wf-1");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, state);

  const std::string before = get_file(store.run_dir("wf-1") / "state.json");
  auto deeper = state;
  // One level more is refused, and the error names the context key that holds it.
  deeper.context.values["x"] = nested_array(128);
  EXPECT_EQ(store.save_run("wf-1", deeper).error(),
            "Failed to serialize workflow state: context value 'x' is nested too deeply to be read back");
  deeper = state;
  deeper.node_states["a"].output = nested_array(128);
  EXPECT_EQ(store.save_run("wf-1", deeper).error(),
            "Failed to serialize workflow state: the output of node 'a' is nested too deeply to be read back");
  // Both refused saves happened before any write, so the file still holds the last good state.
  EXPECT_EQ(get_file(store.run_dir("wf-1") / "state.json"), before) << "nothing was written";
}

// A save reuses the texts of the parts that did not change since the previous save; the
// file must still be exactly what a fresh rendering gives, also when a value changes only
// in its kind.
TEST(WorkflowStore, ReusedTextsMatchAFreshRendering) {
  // Many of these changes keep a value equal as a number but change how it is written: 3 and 3.0,
  // -0.0 and 0.0, and the integer 0. Others restore an input identical to the old one, or switch
  // node b between a null output and no output. Each render must still match a fresh
  // serialize_pretty of the whole state.
  auto state = small_state("wf-1");
  RunStateText text;
  std::vector<std::function<void(WorkflowRunState&)>> changes = {
      [](WorkflowRunState&) {},
      [](WorkflowRunState& s) { s.context.values["n"] = json(3); },
      [](WorkflowRunState& s) { s.context.values["n"] = json(3.0); },
      [](WorkflowRunState& s) { s.context.values["n"] = json(-0.0); },
      [](WorkflowRunState& s) { s.context.values["n"] = json(0.0); },
      [](WorkflowRunState& s) { s.context.values["n"] = json(static_cast<int64_t>(0)); },
      [](WorkflowRunState& s) { s.context.values["n"] = J(R"({"a":[1,{"b":"x"}]})"); },
      [](WorkflowRunState& s) { s.context.values["n"] = J(R"({"a":[1,{"b":"y"}]})"); },
      [](WorkflowRunState& s) { s.context.values.erase("n"); },
      [](WorkflowRunState& s) { s.node_states["b"].output = J("null"); },
      [](WorkflowRunState& s) { s.node_states["b"].output.reset(); },
      [](WorkflowRunState& s) { s.node_states["b"].activated_incoming = {"a"}; },
      [](WorkflowRunState& s) { s.node_states["b"].status = NodeRunStatus::kPaused; },
      [](WorkflowRunState& s) { s.node_states["c"] = NodeRunState{}; },
      [](WorkflowRunState& s) { s.node_states["c"].node_id = "c"; },
      [](WorkflowRunState& s) { s.node_states.erase("a"); },
      [](WorkflowRunState& s) { s.input = J(R"({"k":[1,2.5,"x"]})"); },
      [](WorkflowRunState& s) { s.input = J(R"({"k":[1,2.5,"z"]})"); },
      [](WorkflowRunState& s) { s.updated_at += 1; },
  };
  // The changes accumulate on one state: change 2, for instance, turns the integer 3 stored by
  // change 1 into the float 3.0.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i](state);
    // The render reuses the texts RunStateText kept from the previous render for the parts that
    // did not change.
    auto rendered = text.render(state);
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(*rendered, serialize_pretty(state)) << "after change " << i;
  }
}

}  // namespace
}  // namespace ovra::workflow
