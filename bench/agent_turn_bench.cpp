// Cost of one agent turn with session persistence on, against a model that answers at
// once: with no tool call, and with one tool call per turn. Prints turns per second and
// how the per-turn cost grows with the length of the stored session. Not a test.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "agent/agent_loop.hpp"
#include "agent/session_file.hpp"
#include "memory/manager.hpp"
#include "support/fs.hpp"

namespace {

using namespace ovra;
using Clock = std::chrono::steady_clock;

// Answers at once: after a tool result with text, otherwise (in tool mode) with one call.
class InstantProvider final : public message::LlmProvider {
 public:
  explicit InstantProvider(bool call_tool) : call_tool_(call_tool) {}
  message::LlmResult<message::LlmResponse> complete(const std::vector<message::ChatMessage>& m,
                                                    const message::CompletionOptions& o) override {
    return complete_with_tools(m, {}, o);
  }
  message::LlmResult<std::unique_ptr<message::LlmStream>> stream() override {
    return std::unexpected(message::LlmError{message::LlmError::Kind::Config, "none"});
  }
  message::LlmResult<message::LlmResponse> complete_with_tools(
      const std::vector<message::ChatMessage>& messages, const std::vector<message::ToolDescription>&,
      const message::CompletionOptions&) override {
    message::LlmResponse r;
    r.model = "instant";
    if (call_tool_ && messages.back().role != message::Role::Tool) {
      r.tool_calls.push_back(
          R"({"id":"call_1","type":"function","function":{"name":"echo","arguments":"{\"text\":\"ping\"}"}})");
    } else {
      r.content = "Here is a short answer of about the length a model gives for a small question.";
    }
    return r;
  }
  std::string_view name() const override { return "instant"; }
  std::vector<std::string> models() const override { return {"instant"}; }

 private:
  bool call_tool_;
};

class EchoTool final : public tooling::Tool {
 public:
  std::string_view name() const override { return "echo"; }
  std::string_view description() const override { return "Echo text."; }
  nlohmann::json parameters() const override { return {{"type", "object"}}; }
  std::string execute(nlohmann::json args, const tooling::ToolContext&) const override {
    return "echo: " + args.value("text", std::string());
  }
};

class NoRoute final : public memory::MemoryRouter {
 public:
  memory::MemoryRoute route(std::string_view) override { return {}; }
};

std::unique_ptr<agent::Agent> make_agent(const std::filesystem::path& home, bool call_tool,
                                         bool default_memory) {
  tooling::ToolRegistry tools;
  tools["echo"] = std::make_shared<EchoTool>();
  auto mem = default_memory ? nullptr
                            : std::make_unique<memory::MemoryManager>(
                                  std::make_unique<NoRoute>(),
                                  std::vector<std::unique_ptr<memory::MemoryBackend>>{});
  auto built = agent::Agent::create(
      agent::AgentDefinition{"Bench", "Be brief.", "instant", 10, home.string()},
      std::make_unique<tooling::DefaultToolExecutor>(), std::move(tools),
      std::make_unique<InstantProvider>(call_tool), std::move(mem));
  if (!built) {
    std::fprintf(stderr, "agent: %s\n", built.error().c_str());
    std::exit(1);
  }
  return *std::move(built);
}

// A stored session of `n` messages: the first turn's system prompt, then user and
// assistant messages of typical chat length.
std::string session_text(agent::Agent& a, std::size_t n) {
  auto history = a.prepare_run("seed", "seed", agent::RunContext{});
  std::vector<message::MessageEnvelope> h{history->front()};
  while (h.size() < n) {
    const bool user = h.size() % 2 == 1;
    message::push_message(
        h, {{"role", user ? "user" : "assistant"},
            {"content", fmt::format("Message {} of the conversation, a sentence or two of plain text "
                                    "such as people write to an assistant.",
                                    h.size())}});
  }
  return agent::render_session(h);
}

struct Figures {
  double median_us;
  double mean_us;
};

// Runs `turns` turns, each starting from the same stored session of `length` messages.
Figures per_turn_cost(agent::Agent& a, std::size_t length, int turns) {
  const std::string text = session_text(a, length);
  const auto path = a.session_path("bench");
  std::vector<double> us;
  for (int i = 0; i < turns; ++i) {
    if (!fs::write_atomic(path, text)) std::exit(1);
    const auto start = Clock::now();
    auto reply = a.execute_turn("bench", "What is the answer?", agent::RunContext{}, nullptr);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (reply.steps.back().kind != "final") {
      std::fprintf(stderr, "unexpected end: %s\n", reply.output.c_str());
      std::exit(1);
    }
  }
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double x : us) sum += x;
  return {us[us.size() / 2], sum / us.size()};
}

// Turns per second of one session that grows from empty, as a host would see it.
double growing_session_rate(agent::Agent& a, int turns) {
  const auto start = Clock::now();
  for (int i = 0; i < turns; ++i) a.execute_turn("grow", "What is the answer?", agent::RunContext{}, nullptr);
  return turns / std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs every figure with the agent's home under `root`.
void run_all(const std::filesystem::path& root) {
  for (bool call_tool : {false, true}) {
    const char* mode = call_tool ? "one tool call per turn (2 saves per turn)" : "no tool call (1 save per turn)";
    auto a = make_agent(root / (call_tool ? "tool" : "plain"), call_tool, false);
    std::printf(" %s\n", mode);
    std::printf("  growing session, 100 turns from empty: %.0f turns/s\n", growing_session_rate(*a, 100));
    double base = 0;
    for (std::size_t length : {10, 100, 1000}) {
      const int turns = length >= 1000 ? 50 : 200;
      const Figures f = per_turn_cost(*a, length, turns);
      if (length == 10) base = f.median_us;
      std::printf("  session of %4zu messages: median %7.0f us/turn, mean %7.0f us (%5.0f turns/s), median x%.1f\n",
                  length, f.median_us, f.mean_us, 1e6 / f.mean_us, f.median_us / base);
    }
  }
  auto with_memory = make_agent(root / "memory", false, true);
  std::printf(" default memory set, no tool call, growing session, 100 turns: %.0f turns/s\n",
              growing_session_rate(*with_memory, 100));
}

}  // namespace

int main() {
  // The session file is replaced with an fsync on every save, so on a disk the sync
  // latency dominates and varies with the machine's load; a memory-backed directory
  // shows the cost of the turn itself.
  const std::string name = fmt::format("ovra-agent-bench-{}", static_cast<long>(::getpid()));
  std::vector<std::pair<std::string, std::filesystem::path>> roots;
  if (std::filesystem::is_directory("/dev/shm")) roots.emplace_back("memory-backed (/dev/shm)", "/dev/shm");
  roots.emplace_back("disk (temp dir)", std::filesystem::temp_directory_path());
  for (const auto& [label, base] : roots) {
    const auto home = base / name;
    std::filesystem::create_directories(home);
    std::printf("%s\n", label.c_str());
    run_all(home);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  return 0;
}
