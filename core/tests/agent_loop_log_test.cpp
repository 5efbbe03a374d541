/*
 * Checks the exact log lines a turn writes, using one process-wide subscriber that turns each
 * event into a "LEVEL target: message name=value" string. Every test first drains the shared
 * buffer with take(), runs one or two turns, then takes that turn's lines and compares the whole
 * sequence, or for failures only the last lines. A host-driven callback loop is checked to send
 * nothing to the subscriber. Failures at a turn's end are checked with a memory store that always
 * fails and a session file replaced by a directory mid-turn.
 */
#include <filesystem>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "agent_test_support.hpp"
#include "logging/event.hpp"

namespace ovra::agent {
namespace {

using namespace testing;

// Keeps every event as "LEVEL target: message name=value ...".
class EventLog final : public logging::Subscriber {
 public:
  // Every level and target is reported as enabled, so no filter hides a line the tests expect.
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void on_event(const logging::Event& e) override {
    // Fields are appended in the order the event carries them, so the expected strings pin field
    // order too, e.g. "next_phase=Observe tool_calls=1".
    std::string line = fmt::format("{} {}: {}", logging::level_name(e.level), e.target, e.message);
    for (const auto& f : e.fields) {
      line += fmt::format(" {}=", f.name);
      // std::visit formats whichever alternative the field value holds with fmt's default
      // formatting.
      std::visit([&line](const auto& v) { line += fmt::format("{}", v); }, f.value);
    }
    // Only the push is locked, because events may come from other threads while formatting touches
    // no shared state.
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns everything recorded so far and leaves the buffer empty, so one call discards older
  // lines and the next returns only new ones.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The process-wide subscriber can be installed once only; every test shares it.
EventLog& event_log() {
  // The static local is initialised once; ownership passes to the global subscriber, and only the
  // raw pointer is kept here.
  static EventLog* log = [] {
    auto owned = std::make_unique<EventLog>();
    EventLog* raw = owned.get();
    // If the subscriber is refused, the test that first asks for the log fails.
    EXPECT_TRUE(logging::set_global_subscriber(std::move(owned)));
    return raw;
  }();
  return *log;
}

constexpr std::string_view T = "brevolt::agent::agent_loop";

TEST(LoopLog, ToolCallThenAnswer) {
  EventLog& log = event_log();
  // Drops lines left by earlier tests, since all tests share this one log.
  log.take();
  // A native tool call followed by a text answer gives iterations 0 and 1: Understand, then
  // Observe.
  Harness h({native_call("c1", "echo", R"({"text":"x"})"), text_reply("Done")});
  h.agent->execute_turn("s1", "hi", RunContext{}, nullptr);
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            fmt::format("INFO {}: Starting agent execution loop session_id=s1", T),
                            fmt::format("INFO {}: Agent loop step phase=Understand iteration=0", T),
                            fmt::format("INFO {}: Continuing agent loop next_phase=Observe tool_calls=1", T),
                            fmt::format("INFO {}: Agent loop step phase=Observe iteration=1", T),
                            fmt::format("INFO {}: Agent loop finalized successfully", T),
                        }));
}

TEST(LoopLog, RetriesAndTheLimit) {
  EventLog& log = event_log();
  log.take();
  // A provider error and then a JSON-text tool call, with 2 given to Harness; the trace goes
  // through Recover and Act, then stops after iteration 2.
  Harness h({provider_error("e1"), text_reply(R"({"tool": "echo", "args": {}})")}, 2);
  h.agent->execute_turn("s1", "hi", RunContext{}, nullptr);
  EXPECT_EQ(log.take(),
            (std::vector<std::string>{
                fmt::format("INFO {}: Starting agent execution loop session_id=s1", T),
                fmt::format("INFO {}: Agent loop step phase=Understand iteration=0", T),
                fmt::format("WARN {}: Retrying agent loop reason=Provider error: e1 next_phase=Recover retries=0", T),
                fmt::format("INFO {}: Agent loop step phase=Recover iteration=1", T),
                fmt::format("INFO {}: Continuing agent loop next_phase=Act tool_calls=0", T),
                fmt::format("INFO {}: Agent loop step phase=Act iteration=2", T),
                fmt::format("WARN {}: Stopping agent loop prematurely reason=Max iterations reached.", T),
            }));
}

TEST(LoopLog, HostLoopLogsNothing) {
  EventLog& log = event_log();
  log.take();
  Harness h({});
  struct Host final : AgentLoopHandler {
    std::string run(std::string) override { return "fine"; }
  };
  // With the loop replaced by a host handler, the turn's output is whatever run returns.
  h.agent->set_agent_loop(std::make_unique<CallbackAgentLoop>(std::make_shared<Host>()));
  EXPECT_EQ(h.agent->execute_turn("s1", "hi", RunContext{}, nullptr).output, "fine");
  EXPECT_TRUE(log.take().empty());
}

// Failures at a turn's end are logged at error level, naming the session: a memory that
// cannot be kept up (the reply stands) and a session that cannot be saved (the turn fails).
TEST(LoopLog, FailuresAtTheTurnsEnd) {
  EventLog& log = event_log();
  struct FullDiskMemory final : memory::MemoryBackend {
    std::string name() const override { return "recorder"; }
    // Every record fails with a fixed disk-full message, while recall and flush succeed.
    memory::Result<void> record(std::string_view, std::string_view, std::string_view) override {
      return std::unexpected(std::string("Failed to write summary memory: No space left on device (os error 28)"));
    }
    memory::Result<std::vector<memory::MemoryEntry>> recall(std::string_view, std::string_view,
                                                            std::size_t) override {
      return std::vector<memory::MemoryEntry>{};
    }
    memory::Result<void> flush(std::string_view) override { return {}; }
  };
  ScratchDir home;
  std::vector<std::unique_ptr<memory::MemoryBackend>> stores;
  stores.push_back(std::make_unique<FullDiskMemory>());
  // The scripted provider answers the two turns with "one" and "two".
  auto built = Agent::create(
      AgentDefinition{"Scout", "", "m", 5, home.path().string()}, nullptr, {},
      std::make_unique<ScriptedProvider>(std::deque<LlmResult<LlmResponse>>{text_reply("one"), text_reply("two")},
                                         std::make_shared<std::vector<ScriptedProvider::Call>>()),
      std::make_unique<memory::MemoryManager>(std::make_unique<RecorderRouter>(), std::move(stores)));
  ASSERT_TRUE(built.has_value()) << built.error();
  Agent& agent = **built;
  // The doubled braces leave a literal {} in the string; fmt::runtime fills it with the session id
  // later because the format is not a compile-time constant.
  const std::string memory_failure = fmt::format(
      "ERROR {}: Failed to update memory session_id={{}} operation=record "
      "error=Failed to write summary memory: No space left on device (os error 28)",
      T);

  // Drops the lines written while the agent was built.
  log.take();
  EXPECT_EQ(agent.execute_turn("s1", "hi", RunContext{}, nullptr).output, "one");
  // The memory failure is the last line of a turn whose reply still stands.
  EXPECT_EQ(log.take().back(), fmt::format(fmt::runtime(memory_failure), "s1"));

  // The session file turns into a directory while the second session's turn runs.
  const auto file = agent.session_path("s2");
  auto swap = std::make_shared<std::function<void(workspace::ExecutionStep)>>([&](workspace::ExecutionStep step) {
    // Replaces the session file with a directory on each iteration step; later calls find the
    // directory already there.
    if (step.kind == "iteration") std::filesystem::create_directories(file);
  });
  const std::string failure = "Session state error: Failed to write session state: Is a directory (os error 21)";
  EXPECT_EQ(agent.execute_turn("s2", "hi", RunContext{}, swap).output, failure);
  const auto lines = log.take();
  ASSERT_GE(lines.size(), 2u);
  // The memory failure comes just before the save failure: memory is kept up even in a turn whose
  // save then fails.
  EXPECT_EQ(lines[lines.size() - 2], fmt::format(fmt::runtime(memory_failure), "s2"));
  EXPECT_EQ(lines.back(), fmt::format("ERROR {}: Failed to save session session_id=s2 error={}", T, failure));
}

}  // namespace
}  // namespace ovra::agent
