// 64 agents, each with its own model, driven 10 turns each from one thread the way an
// event loop drives them: every turn is a future, and the next turn of an agent starts
// when the continuation of its previous one reports it ready. Every reply must be the
// agent's own. Also run under ThreadSanitizer.
#include <condition_variable>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "agent_host.hpp"

namespace ovra::binding {
namespace {

using namespace testing;

constexpr int kAgents = 64;
constexpr int kTurns = 10;

// The continuations' queue of agents whose turn is ready.
struct ReadyQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<int> ready;
};
ReadyQueue g_ready;

void on_ready(uint64_t data, int8_t result) {
  if (result != 0) return;
  {
    std::lock_guard lock(g_ready.mutex);
    g_ready.ready.push_back(static_cast<int>(data));
  }
  g_ready.changed.notify_one();
}

TEST(AgentConcurrency, SixtyFourAgentsTenTurnsEachFromOneDriver) {
  AgentHost::register_tables();
  ScratchDir home;
  std::vector<uint64_t> agents, models, memories;
  for (int i = 0; i < kAgents; ++i) {
    const std::string name = "agent-" + std::to_string(i);
    models.push_back(AgentHost::get().model([name](const nlohmann::json& messages, const nlohmann::json&) {
      return HostAnswer::ok(name + " heard " + last_content(messages));
    }));
    memories.push_back(AgentHost::get().plain());
    Status status;
    agents.push_back(ovra_agent_with_memory_and_llm(text_arg(name), text_arg("You answer."), text_arg("m"), 4,
                                                    optional_text_arg(home.path().string()), text_list_arg({}),
                                                    memories.back(), models.back(), &status));
    ASSERT_EQ(status.code(), 0);
  }
  std::vector<uint64_t> futures(kAgents);
  std::vector<int> turn(kAgents, 0);
  auto start = [&](int i) {
    const std::string message = "turn " + std::to_string(turn[i]);
    futures[i] = ovra_agent_run(one_ref(agents[i]), text_arg("session"), text_arg(message));
    ovra_future_poll_buffer(futures[i], on_ready, static_cast<uint64_t>(i));
  };
  for (int i = 0; i < kAgents; ++i) start(i);
  int finished = 0;
  while (finished < kAgents) {
    int i;
    {
      std::unique_lock lock(g_ready.mutex);
      g_ready.changed.wait(lock, [] { return !g_ready.ready.empty(); });
      i = g_ready.ready.front();
      g_ready.ready.pop_front();
    }
    OvraCallStatus status{0, OvraBuffer{0, 0, nullptr}};
    const std::string reply = take(ovra_future_complete_buffer(futures[i], &status));
    ovra_future_free_buffer(futures[i]);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(reply, "agent-" + std::to_string(i) + " heard turn " + std::to_string(turn[i]));
    if (++turn[i] == kTurns) {
      ++finished;
    } else {
      start(i);
    }
  }
  for (int i = 0; i < kAgents; ++i) {
    Status status;
    ovra_agent_free(agents[i], &status);
  }
  for (uint64_t model : models) AgentHost::get().wait_frees(model, 1);
  for (uint64_t memory : memories) AgentHost::get().wait_frees(memory, 1);
}

}  // namespace
}  // namespace ovra::binding
