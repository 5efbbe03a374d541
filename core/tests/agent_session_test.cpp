/*
 * Tests the first-turn system prompt, session files on disk, turns that fail because their session
 * cannot be saved, and how agents are built from definitions. Most tests drive an Agent through
 * Harness with scripted replies, then check the session file, the provider calls kept in h.calls
 * and the memory calls kept in h.memory_log. Session files are JSON arrays of message envelopes:
 * load_session reads them, write_session_file and save_session write them, and SessionCache hands
 * back the last saved history on the next load while the file still holds exactly that. Several
 * tests break the file system mid-turn and compare the error text that reaches the reply.
 */
#include <cstdlib>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "agent/session_cache.hpp"
#include "agent/session_file.hpp"
#include "agent/system_prompt.hpp"
#include "agent_test_support.hpp"
#include "fifo_test_support.hpp"
#include "json/reader.hpp"

namespace ovra::agent {
namespace {

using namespace testing;

// The search resumes after the inserted text, so text that contains from is not scanned again:
// replacing "a" with "aa" in "a" gives "aa" and stops.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(SystemPrompt, FirstTurnPromptIsComposedByteForByte) {
  // One preference memory is recalled, and it shows up in the prompt's Memory Context section.
  Harness h({}, 5, "Be brief.",
            {memory::MemoryEntry{"m1", "likes tea", memory::MemoryKind::Preference, 1.0f, 5}});
  auto history = h.agent->prepare_run("s1", "hi", RunContext{});
  ASSERT_TRUE(history.has_value()) << history.error();
  ASSERT_EQ(history->size(), 2u);
  // The home directory is written as <home>, and the tool JSON lists tools and keys in sorted
  // order.
  const std::string expected =
      "You are Scout.\n"
      "Be brief. Use tools via JSON calls when needed.\n"
      "- Process each incoming user message as a loop:\n"
      "  1. Receive the message.\n"
      "  2. Interpret it.\n"
      "  3. Choose the next action.\n"
      "  4. Either reply immediately, call a tool, or ask a follow-up question.\n"
      "  5. If you call a tool, read the result and continue the loop.\n"
      "  6. Stop only when a final reply is ready.\n"
      "- One user message may require multiple internal iterations before the final answer.\n"
      "- If a tool is needed, prefer native tool calls. If native tool calling is unavailable, "
      "respond with ONLY {\"tool\": \"tool_name\", \"args\": {...}}.\n"
      "- When done, respond with plain text.\n"
      "Available tools: "
      R"({"echo":{"description":"Echo text.","parameters":{"type":"object"}},)"
      R"("exec":{"description":"Execute shell command safely.","parameters":{"properties":{"cmd":{"type":"string"}},"required":["cmd"],"type":"object"}},)"
      R"("read_file":{"description":"Read file content.","parameters":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"}},)"
      R"("write_file":{"description":"Write content to file.","parameters":{"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["path","content"],"type":"object"}}})"
      "\n"
      "Agent workspace: <home>/.zelqaagent/agents/scout\n"
      "Current task workspace: <home>/.zelqaagent/agents/scout/tasks/s1\n"
      "- When using write_file or read_file, use simple relative paths (e.g. \"note.md\", "
      "\"output/data.csv\"). Paths are resolved relative to the current task workspace "
      "automatically. Do NOT construct full workspace paths manually.\n"
      "\n"
      "## Memory Context\n"
      "- [preference] likes tea";
  const auto& system = (*history)[0];
  // The home path differs on each run, so it is replaced before the byte-for-byte comparison.
  EXPECT_EQ(replace_all(system.payload["content"].get<std::string>(), h.home.path().string(), "<home>"),
            expected);
  EXPECT_EQ(system.sender, "system");
  EXPECT_EQ(system.prev_message_id, std::nullopt);
  // Pins the default loop text's length, so any edit to it fails here as well as in the prompt
  // comparison above.
  EXPECT_EQ(kDefaultLoopInstructions.size(), 569u);

  const auto& user = (*history)[1];
  // Messages form a chain: the user message points back to the system message, which points to
  // nothing.
  EXPECT_EQ(user.prev_message_id, system.message_id);
  EXPECT_EQ(user.payload["content"], "hi");
  EXPECT_TRUE(user.payload["request_id"].get<std::string>().starts_with("req-"));
  // Preparation writes no session; the task workspace exists.
  EXPECT_FALSE(std::filesystem::exists(h.session_file("s1")));
  EXPECT_TRUE(std::filesystem::is_directory(h.agent->workspace().tasks_dir / "s1"));
  // Preparing the run asks memory only for a recall keyed by session and user text.
  EXPECT_EQ(*h.memory_log, std::vector<std::string>{"recall s1 | hi"});
}

TEST(SystemPrompt, SplitsTheTaggedLoopSection) {
  const std::string def(kDefaultLoopInstructions);
  struct Case {
    std::string prompt;
    PromptParts parts;
  };
  // The tags split only when the opening tag comes before the closing one, with exact case; the
  // text around them is trimmed and joined by a newline, and a blank or missing section falls back
  // to the default.
  const std::vector<Case> cases = {
      {"A <ovra:agentic-loop> steps </ovra:agentic-loop> B", {"A\nB", "steps"}},
      {"Plain.", {"Plain.", def}},
      {"A <ovra:agentic-loop> no close", {"A <ovra:agentic-loop> no close", def}},
      {"</ovra:agentic-loop> A <ovra:agentic-loop>", {"</ovra:agentic-loop> A <ovra:agentic-loop>", def}},
      {" A <ovra:agentic-loop> \n </ovra:agentic-loop>", {"A", def}},
      {"<ovra:agentic-loop>mine</ovra:agentic-loop>", {"", "mine"}},
      {"<ovra:agentic-loop>x</ovra:agentic-loop> after", {"after", "x"}},
      {"<OVRA:agentic-loop>x</ovra:agentic-loop>", {"<OVRA:agentic-loop>x</ovra:agentic-loop>", def}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_agentic_loop(c.prompt), c.parts) << c.prompt;

  // An empty instruction text leaves the template's second line starting with a space.
  EXPECT_TRUE(compose_system_prompt("N", "", "L", "{}", "a", "b")
                  .starts_with("You are N.\n Use tools via JSON calls when needed.\nL\n"));
}

TEST(SessionFile, SavedFileIsByteExactAndReadsBack) {
  using message::MessageEnvelope;
  // Covers a non-ASCII letter, quotes, a newline, a control character, empty content and an empty
  // array.
  const std::vector<MessageEnvelope> history = {
      {"msg-1", std::nullopt, "system", {{"role", "system"}, {"content", "Sé \"kind\"\n"}}},
      {"msg-2", "msg-1", "user", {{"role", "user"}, {"content", "hi\u0001"}, {"request_id", "req-9"}}},
      {"msg-3", "msg-2", "assistant", {{"role", "assistant"}, {"content", ""}, {"tool_calls", nlohmann::json::array()}}},
  };
  // Two-space indent, sorted keys, prev_message_id left out when absent, é written as is, U+0001
  // escaped, no trailing newline.
  const std::string expected = R"([
  {
    "message_id": "msg-1",
    "payload": {
      "content": "Sé \"kind\"\n",
      "role": "system"
    },
    "sender": "system"
  },
  {
    "message_id": "msg-2",
    "payload": {
      "content": "hi\u0001",
      "request_id": "req-9",
      "role": "user"
    },
    "prev_message_id": "msg-1",
    "sender": "user"
  },
  {
    "message_id": "msg-3",
    "payload": {
      "content": "",
      "role": "assistant",
      "tool_calls": []
    },
    "prev_message_id": "msg-2",
    "sender": "assistant"
  }
])";
  Harness h({});
  h.agent->save_session("Chat #1", history);
  // "Chat #1" maps to chat-1.json, and session_file gives the same path.
  const auto path = h.agent->workspace().sessions_dir / "chat-1.json";
  EXPECT_EQ(h.session_file("Chat #1"), path);
  EXPECT_EQ(read_text(path), expected);
  EXPECT_EQ(load_session(path), history);
  // Saving flushes the session's memory once.
  EXPECT_EQ(*h.memory_log, std::vector<std::string>{"flush Chat #1"});
  // The replacement goes through a temporary file that does not stay behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  // An empty history is a new session on the next turn.
  h.agent->save_session("Chat #1", {});
  // An empty history is written as the two bytes "[]".
  EXPECT_EQ(read_text(path), "[]");
}

TEST(SessionFile, DeepToolCallValuesStayReadable) {
  // The deepest tool-call value a model reply can carry: 127 levels, the reader's maximum.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  ASSERT_TRUE(json::parse(deep).has_value());
  // 127 nested arrays parse and 128 do not.
  ASSERT_FALSE(json::parse("[" + deep + "]").has_value());

  LlmResponse reply;
  // The tool call holds the deepest value the reader accepts, so the saved session nests deeper
  // than json::parse allows by default.
  reply.tool_calls = {deep};
  Harness h({reply, text_reply("Done")});
  const auto first = h.agent->execute_turn("s1", "hi", RunContext{}, nullptr);
  EXPECT_EQ(first.output, "Done");
  const std::string text = read_text(h.session_file("s1"));
  EXPECT_FALSE(json::parse(text).has_value()) << "the file is deeper than the default limit";

  const auto again = h.agent->execute_turn("s1", "more", RunContext{}, nullptr);
  // The next turn still loads that file: its first step is "start", and the output is printed if
  // not.
  EXPECT_EQ(again.steps.front().kind, "start") << again.output;
}

// A bare (legacy) message is written back wrapped in an envelope, one level deeper. Every
// file the loader accepts must still load once it has been saved again; a bare message too
// deep for that is refused when it is first loaded.
TEST(SessionFile, BareMessagesLoadOnlyAsDeepAsTheirSavedFormReadsBack) {
  // levels counts the message object as its first level, so bare_file(130) puts 129 nested arrays
  // inside the object, within the outer list.
  auto bare_file = [](int levels) {
    const int arrays = levels - 1;  // inside the message object
    return R"([{"content":"x","role":"user","deep":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}]";
  };
  memory::testing::ScratchDir dir;
  const auto path = dir.path() / "s.json";
  for (int levels : {128, 129, 130, 131}) {
    memory::testing::write_file(path, bare_file(levels));
    const auto loaded = load_session(path);
    // 130 and 131 are refused on first load; 128 and 129 must load, save in envelope form and load
    // again unchanged.
    if (levels >= 130) {
      ASSERT_FALSE(loaded.has_value()) << levels;
      EXPECT_TRUE(loaded.error().starts_with(
          "Failed to parse session state: recursion limit exceeded at line 1 column "))
          << loaded.error();
      continue;
    }
    ASSERT_TRUE(loaded.has_value()) << levels << ": " << loaded.error();
    // The rewrite wraps each message in an envelope, which adds one level of nesting.
    ASSERT_TRUE(write_session_file(path, *loaded).has_value());
    const auto again = load_session(path);
    ASSERT_TRUE(again.has_value()) << levels << ": " << again.error();
    EXPECT_EQ(*again, *loaded);
  }
  // The refusal points just past the bracket one level too deep: "[{" and 35 bytes of
  // members come first, then the message's 129th array (its 130th level) opens at byte 165.
  memory::testing::write_file(path, bare_file(130));
  EXPECT_EQ(load_session(path).error(),
            "Failed to parse session state: recursion limit exceeded at line 1 column 166");
}

TEST(SessionFile, FailedSaveIsSilentAndStillFlushes) {
  Harness h({});
  const auto dir = h.agent->workspace().sessions_dir;
  std::filesystem::remove_all(dir);
  // A regular file where the sessions directory belongs makes directory creation fail.
  memory::testing::write_file(dir.parent_path() / "sessions", "not a directory");
  EXPECT_FALSE(write_session_file(h.session_file("s1"), {}).has_value());
  EXPECT_TRUE(write_session_file(h.session_file("s1"), {}).error().starts_with(
      "Failed to create session directory: "));
  // save_session reports no error, yet the memory flush still happens.
  h.agent->save_session("s1", {});
  EXPECT_EQ(*h.memory_log, std::vector<std::string>{"flush s1"});
}

// A turn whose session cannot be saved at its end fails, with both loops: the reply names the
// failure, the trace ends with it, the step observer sees it, and the memories are still kept
// up. The next turn sees exactly what the file holds.
TEST(TurnEnd, UnsavedSessionFailsTheTurn) {
  // apply breaks the path mid-turn, undo restores the first turn's file, and reply is the output
  // the failed turn must give.
  struct Sabotage {
    std::string name;
    std::function<void(const std::filesystem::path& session_file)> apply;
    std::function<void(const std::filesystem::path& session_file)> undo;
    std::string reply;
  };
  const std::vector<Sabotage> sabotages = {
      {"sessions directory swapped for a file",
       [](const std::filesystem::path& file) {
         // Moving the directory aside keeps the first turn's file so undo can put it back.
         std::filesystem::rename(file.parent_path(), file.parent_path().string() + ".saved");
         memory::testing::write_file(file.parent_path(), "not a directory");
       },
       [](const std::filesystem::path& file) {
         std::filesystem::remove(file.parent_path());
         std::filesystem::rename(file.parent_path().string() + ".saved", file.parent_path());
       },
       "Session state error: Failed to create session directory: File exists (os error 17)"},
      {"session file swapped for a directory",
       [](const std::filesystem::path& file) {
         // Renaming first keeps the saved file, then an empty directory takes its path.
         std::filesystem::rename(file, file.string() + ".saved");
         std::filesystem::create_directory(file);
       },
       [](const std::filesystem::path& file) {
         std::filesystem::remove(file);
         std::filesystem::rename(file.string() + ".saved", file);
       },
       "Session state error: Failed to write session state: Is a directory (os error 21)"},
  };
  // Each sabotage runs once with the built-in loop and once with a callback loop.
  for (const bool builtin : {true, false}) {
    for (const auto& sabotage : sabotages) {
      const std::string label = fmt::format("{} loop, {}", builtin ? "built-in" : "callback", sabotage.name);
      Harness h({text_reply("one"), text_reply("two"), text_reply("three")});
      const auto file = h.session_file("s1");
      // The sabotage strikes in the middle of the second turn, after its session was loaded.
      bool armed = false;
      auto strike = [&] {
        // std::exchange fires the sabotage once per arming, whether an iteration step or the
        // host's run triggers it first.
        if (std::exchange(armed, false)) sabotage.apply(file);
      };
      struct Host final : AgentLoopHandler {
        std::function<void()> during;
        std::string run(std::string) override {
          during();
          // The host always answers "two", whatever the script holds.
          return "two";
        }
      };
      if (!builtin) {
        auto host = std::make_shared<Host>();
        host->during = strike;
        h.agent->set_agent_loop(std::make_unique<CallbackAgentLoop>(host));
      }
      std::vector<workspace::ExecutionStep> observed;
      auto observer = std::make_shared<std::function<void(workspace::ExecutionStep)>>(
          [&](workspace::ExecutionStep step) {
            if (step.kind == "iteration") strike();
            observed.push_back(std::move(step));
          });

      // The first turn runs unarmed, so it writes a normal file.
      ASSERT_EQ(h.agent->execute_turn("s1", "first", RunContext{}, nullptr).output, builtin ? "one" : "two")
          << label;
      const std::string after_first = read_text(file);
      h.memory_log->clear();
      armed = true;
      const AgentRunReply second = h.agent->execute_turn("s1", "second", RunContext{}, observer);
      // Still being armed here would mean the sabotage never ran.
      ASSERT_FALSE(armed) << label;
      EXPECT_EQ(second.output, sabotage.reply) << label;
      ASSERT_FALSE(second.steps.empty()) << label;
      // The last step is Finalize with kind "error" and the failure text, numbered with the length
      // of the trace.
      EXPECT_EQ(second.steps.back(),
                (workspace::ExecutionStep{second.steps.size(), "Finalize", "error", sabotage.reply}))
          << label;
      ASSERT_FALSE(observed.empty()) << label;
      EXPECT_EQ(observed.back(), second.steps.back()) << label;
      // Memory is recorded, consolidated and flushed even though the save failed.
      EXPECT_EQ(*h.memory_log, (std::vector<std::string>{"record s1 | second | two", "consolidate s1", "flush s1"}))
          << label;

      sabotage.undo(file);
      // The failed save left the first turn's file as it was.
      EXPECT_EQ(read_text(file), after_first) << label;
      const AgentRunReply third = h.agent->execute_turn("s1", "third", RunContext{}, nullptr);
      EXPECT_EQ(third.output, builtin ? "three" : "two") << label;
      if (builtin) {
        // system, first, one, third: the unsaved second turn is gone.
        const auto& seen = h.calls->back().messages;
        ASSERT_EQ(seen.size(), 4u) << label;
        EXPECT_EQ(seen[1].content, "first") << label;
        EXPECT_EQ(seen[3].content, "third") << label;
      }
      EXPECT_EQ(load_session(file)->size(), 5u) << label;  // system, first, reply, third, reply
    }
  }
}

TEST(SessionFile, WorkspaceAndSessionErrorsAreReported) {
  Harness h({});
  const auto blocker = h.home.path() / "file";
  memory::testing::write_file(blocker, "x");
  // The task workspace path lies under a regular file, so creating it fails.
  auto ws = h.agent->prepare_run("s1", "hi", RunContext{(blocker / "sub").string(), std::nullopt});
  ASSERT_FALSE(ws.has_value());
  EXPECT_TRUE(ws.error().starts_with("Workspace error: ")) << ws.error();

  // A one-byte file that cannot be read as session state must fail with the read error.
  memory::testing::write_file(h.session_file("s2"), "\xff");
  auto bad = h.agent->prepare_run("s2", "hi", RunContext{});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Session state error: Failed to read session state: "))
      << bad.error();
}

TEST(SessionFile, FifoSessionFileFailsInsteadOfBlocking) {
  Harness h({});
  const auto path = h.session_file("s1");
  ovra::testing::make_fifo(path);
  // A FIFO must be refused as not a regular file; opening it for reading would block until a
  // writer came.
  const auto loaded = ovra::testing::call_with_fifo_guard(path, [&] { return load_session(path); });
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Failed to read session state: not a regular file");
}

// The history kept from a turn's save stands in for the file only while the file holds exactly
// what was written: another writer's change is seen on the next turn.
TEST(SessionCache, NextTurnSeesTheFileAsItIsOnDisk) {
  Harness h({text_reply("one"), text_reply("two"), text_reply("three")});
  ASSERT_EQ(h.agent->execute_turn("s1", "first", RunContext{}, nullptr).output, "one");
  ASSERT_EQ(h.agent->execute_turn("s1", "second", RunContext{}, nullptr).output, "two");
  // After two turns the provider sees the full chain: system, first, one, second.
  EXPECT_EQ(h.calls->back().messages.size(), 4u);  // system, first, one, second

  // Someone else rewrites the session with one user message of their own.
  const auto path = h.session_file("s1");
  // The rewrite is a bare message, not an envelope, and the next load must read it rather than the
  // history kept from the last save.
  memory::testing::write_file(path, R"([{"content":"edited elsewhere","role":"user"}])");
  ASSERT_EQ(h.agent->execute_turn("s1", "third", RunContext{}, nullptr).output, "three");
  const auto& seen = h.calls->back().messages;
  ASSERT_EQ(seen.size(), 2u);  // the edited message, third
  EXPECT_EQ(seen[0].content, "edited elsewhere");
  EXPECT_EQ(seen[1].content, "third");
  // The edited message, third and its reply.
  EXPECT_EQ(load_session(path)->size(), 3u);
}

// What the cache gives back on the next load is what parsing the file would give, also for
// values the file cannot hold as they were (text that is not UTF-8, a non-finite number, a
// signed integer that reads back unsigned).
TEST(SessionCache, LoadGivesWhatTheFileHolds) {
  using message::MessageEnvelope;
  // Each value is one the file cannot hold as it was, except "plain", which checks the ordinary
  // path.
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"plain", "text é"},
      {"not utf-8", std::string("a\xff") + "b"},
      {"infinite", std::numeric_limits<double>::infinity()},
      {"signed", nlohmann::json(static_cast<int64_t>(5))},
      {"negative", nlohmann::json(static_cast<int64_t>(-5))},
  };
  memory::testing::ScratchDir dir;
  const auto path = dir.path() / "s.json";
  for (const auto& [name, value] : cases) {
    const std::vector<MessageEnvelope> history = {
        {"msg-1", std::nullopt, "user", {{"role", "user"}, {"content", "hi"}, {"extra", value}}}};
    // A fresh cache for each case keeps one case's history away from the next.
    SessionCache cache;
    ASSERT_TRUE(cache.save(path, history).has_value()) << name;
    const auto from_file = load_session(path);
    const auto cached = cache.load(path);
    ASSERT_TRUE(from_file.has_value() && cached.has_value()) << name;
    const auto& got = cached->at(0).payload.at("extra");
    const auto& want = from_file->at(0).payload.at("extra");
    EXPECT_EQ(got.type(), want.type()) << name;
    // Invalid UTF-8 is replaced while dumping, because nlohmann::json's default handler would
    // throw on the not-UTF-8 case.
    EXPECT_EQ(got.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
              want.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << name;
    // The kept history is given up once used: a second load reads the file again.
    EXPECT_EQ(cache.load(path), from_file) << name;
  }
  // A failed save keeps nothing from before.
  SessionCache cache;
  ASSERT_TRUE(cache.save(path, {}).has_value());
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  // The path is now a directory, so the save fails.
  EXPECT_FALSE(cache.save(path, {}).has_value());
  std::filesystem::remove(path);
  // With the path gone, load gives an empty history, as for a new session, rather than the earlier
  // saved history.
  EXPECT_EQ(cache.load(path), std::vector<MessageEnvelope>{});
}

TEST(AgentCreate, ResolvesTheModelOnlyWithoutAProvider) {
  ScratchDir home;
  // No provider and no memory are given, so the model has to be resolved.
  auto build = [&](std::string model) {
    return Agent::create(AgentDefinition{"A", "", std::move(model), 3, home.path().string()},
                         std::make_unique<tooling::DefaultToolExecutor>(), {}, nullptr, nullptr);
  };
  ::unsetenv("OVRA_MODEL");
  // A model of only spaces counts as missing while OVRA_MODEL is unset.
  auto missing = build("  ");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Missing model. Set AgentDefinition.model or OVRA_MODEL.");
  // Directories made before the failing step stay.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".zelqaagent/agents/a/tasks"));

  // A named model with no provider fails, and the error quotes the name with its spaces.
  auto named = build(" gpt ");
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error(),
            "No built-in LLM provider is available for model ` gpt `. Supply a custom LlmProvider "
            "or enable the `universal-llm-provider` feature.");

  ::setenv("OVRA_MODEL", " ", 1);
  // An empty model falls back to the variable even when it holds only a space; a non-empty model
  // is used ahead of it.
  EXPECT_EQ(resolve_model("").value_or("?"), " ");
  EXPECT_EQ(resolve_model("m").value_or("?"), "m");
  ::unsetenv("OVRA_MODEL");

  // With a provider given, an empty model is accepted, and 4000000000 iterations is kept as given.
  auto ok = Agent::create(AgentDefinition{"A", "p", "", 4000000000u, home.path().string()},
                          std::make_unique<tooling::DefaultToolExecutor>(), {},
                          std::make_unique<ScriptedProvider>(
                              std::deque<LlmResult<LlmResponse>>{},
                              std::make_shared<std::vector<ScriptedProvider::Call>>()),
                          nullptr);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ((*ok)->max_iterations(), 4000000000u);
  EXPECT_EQ((*ok)->model(), "");
  // The default tool executor alone gives three tools.
  EXPECT_EQ((*ok)->tools().size(), 3u);
}

TEST(AgentCreate, FailsWhenADirectoryCannotBeMade) {
  ScratchDir home;
  // A file where the agent directory belongs makes creation fail with the memory workspace error.
  memory::testing::write_file(home.path() / ".zelqaagent/agents/a", "file in the way");
  auto built = Agent::create(AgentDefinition{"A", "", "m", 1, home.path().string()},
                             std::make_unique<tooling::DefaultToolExecutor>(), {}, nullptr, nullptr);
  ASSERT_FALSE(built.has_value());
  EXPECT_TRUE(built.error().starts_with("Failed to create memory workspace: ")) << built.error();
}

}  // namespace
}  // namespace ovra::agent
