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
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void on_event(const logging::Event& e) override {
    std::string line = fmt::format("{} {}: {}", logging::level_name(e.level), e.target, e.message);
    for (const auto& f : e.fields) {
      line += fmt::format(" {}=", f.name);
      std::visit([&line](const auto& v) { line += fmt::format("{}", v); }, f.value);
    }
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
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
  static EventLog* log = [] {
    auto owned = std::make_unique<EventLog>();
    EventLog* raw = owned.get();
    EXPECT_TRUE(logging::set_global_subscriber(std::move(owned)));
    return raw;
  }();
  return *log;
}

constexpr std::string_view T = "brevolt::agent::agent_loop";

TEST(LoopLog, ToolCallThenAnswer) {
  EventLog& log = event_log();
  log.take();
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
  h.agent->set_agent_loop(std::make_unique<CallbackAgentLoop>(std::make_shared<Host>()));
  EXPECT_EQ(h.agent->execute_turn("s1", "hi", RunContext{}, nullptr).output, "fine");
  EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace ovra::agent
