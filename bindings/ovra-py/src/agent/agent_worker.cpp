#include "agent/agent_worker.hpp"

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "agent/agent_loop.hpp"
#include "host/llm_adapter.hpp"
#include "host/loop_adapter.hpp"
#include "host/memory_adapter.hpp"
#include "host/tool_adapter.hpp"
#include "json/reader.hpp"
#include "memory/manager.hpp"
#include "runtime/fault.hpp"
#include "runtime/forced_unwind.hpp"
#include "runtime/host_shutdown.hpp"
#include "runtime/thread_entry.hpp"
#include "runtime/worker_errors.hpp"

namespace ovra::binding {
namespace {

// The channel this thread serves; null on every thread but an agent worker.
thread_local const void* t_served_channel = nullptr;

// What the worker holds while it serves: the agent, or its start-up failure text.
using WorkerState = std::variant<std::unique_ptr<agent::Agent>, std::string>;

// One PythonTool per spec, in list order; a later spec replaces an earlier one of the
// same name. Fails with the first spec whose parameters are not one JSON value.
std::expected<tooling::ToolRegistry, std::string> build_host_tools(
    std::vector<OvraToolSpec> specs, std::shared_ptr<const ForeignToolHandler> handler) {
  tooling::ToolRegistry tools;
  for (OvraToolSpec& spec : specs) {
    auto parameters = json::parse(spec.parameters_json);
    if (!parameters) {
      return std::unexpected(
          fmt::format("Invalid parameters_json for tool '{}': {}", spec.name, parameters.error().text()));
    }
    std::string key = spec.name;
    tools[std::move(key)] = std::make_shared<PythonTool>(std::move(spec.name), std::move(spec.description),
                                                         std::move(*parameters), handler);
  }
  return tools;
}

std::unique_ptr<memory::MemoryManager> build_host_memories(
    const std::vector<std::string>& names, std::shared_ptr<const ForeignMemoryHandler> handler) {
  std::vector<std::unique_ptr<memory::MemoryBackend>> memories;
  memories.reserve(names.size());
  for (const std::string& name : names) memories.push_back(std::make_unique<PythonMemory>(name, handler));
  return std::make_unique<memory::MemoryManager>(std::make_unique<PythonMemoryRouter>(names), std::move(memories));
}

WorkerState build_agent(agent::AgentDefinition definition, tooling::ToolRegistry tools,
                        std::unique_ptr<message::LlmProvider> provider,
                        std::unique_ptr<memory::MemoryManager> memories) {
  auto built = agent::Agent::create(std::move(definition), std::make_unique<tooling::DefaultToolExecutor>(),
                                    std::move(tools), std::move(provider), std::move(memories));
  if (!built) return initialization_error(built.error());
  return std::move(*built);
}

void serve(agent::Agent& agent, AgentWorkerRequest::Run& run) {
  AgentRunRequest& request = run.request;
  agent::RunContext context{std::move(request.task_workspace), std::move(request.task_context)};
  AgentRunReply reply =
      agent::block_on_agent(agent, request.session_id, request.message, std::move(context), request.on_step);
  // The step handler goes before the reply, so a host that sees the reply also sees
  // every handle of the run released.
  request.on_step.reset();
  // A caller that stopped waiting gets nothing; the run's effects stay.
  (void)run.reply.send(std::move(reply));
}

void serve(agent::Agent& agent, AgentWorkerRequest::SetLoopHandler& set) {
  agent.set_agent_loop(std::make_unique<agent::CallbackAgentLoop>(
      std::make_shared<AgentLoopHandlerBridge>(std::move(set.handler))));
  (void)set.ack.send(LoopHandlerAck());
}

void serve(agent::Agent& agent, AgentWorkerRequest::ClearLoopHandler& clear) {
  agent.set_agent_loop(std::make_unique<agent::BuiltinAgentLoop>());
  (void)clear.ack.send(LoopHandlerAck());
}

// The failure loop's answers: the start-up failure text, and no agent call.
void answer_failed(const std::string& failure, AgentWorkerRequest request) {
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, AgentWorkerRequest::Run>) {
          (void)r.reply.send(AgentRunReply{failure, {}});
        } else {
          if constexpr (std::is_same_v<R, AgentWorkerRequest::SetLoopHandler>) r.handler.reset();
          (void)r.ack.send(std::unexpected(failure));
        }
      },
      request.kind);
}

// Keeps the text of the fault being handled as the worker's stop cause. Without memory for
// the text the worker stops without one.
void record_stop_cause(StopCause& cause) {
  try {
    cause.set(describe_current_exception());
  } catch (const std::exception&) {
  }
}

// Serves one request. A fault that ends the worker here is recorded as its stop cause and
// the channel is closed, both before the request (and its reply sender) goes: a caller
// woken by the dropped reply, and every caller whose queued request goes with the channel,
// finds the worker gone and the cause set. A thread the host ends, and a host that is
// shutting down, leave no cause: the worker did not fail, the process is ending.
OVRA_LETS_FORCED_UNWIND_THROUGH void serve_one(agent::Agent& agent, AgentWorkerRequest& request,
                                               std::optional<AgentRequestReceiver>& receiver,
                                               StopCause& stop_cause) {
  try {
    std::visit([&](auto& r) { serve(agent, r); }, request.kind);
  } catch (abi::__forced_unwind&) {
    receiver.reset();
    throw;
  } catch (...) {
    if (!host_shutting_down()) record_stop_cause(stop_cause);
    receiver.reset();
    throw;
  }
}

// Serves until the channel is closed and drained, then releases the receiver, then the
// agent (which releases the host adapters' handles).
void serve_until_closed(std::optional<AgentRequestReceiver> receiver, WorkerState state, StopCause& stop_cause) {
  while (std::optional<AgentWorkerRequest> request = receiver->receive()) {
    if (auto* agent = std::get_if<std::unique_ptr<agent::Agent>>(&state)) {
      serve_one(**agent, *request, receiver, stop_cause);
    } else {
      answer_failed(std::get<std::string>(state), std::move(*request));
    }
  }
  receiver.reset();
  state = std::string();
}

}  // namespace

bool on_agent_worker_thread(const void* channel_id) {
  return channel_id != nullptr && t_served_channel == channel_id;
}

void run_agent_worker(AgentRequestReceiver receiver, agent::AgentDefinition definition, AgentHostPieces host,
                      std::shared_ptr<StopCause> stop_cause) {
  run_thread_body("agent worker", [&] {
    t_served_channel = receiver.channel_id();
    std::optional<AgentRequestReceiver> held(std::move(receiver));
    auto start = [&]() -> WorkerState {
      tooling::ToolRegistry host_tools;
      if (host.tool_handler) {
        auto built = build_host_tools(std::move(host.tools), std::move(host.tool_handler));
        if (!built) return initialization_error(built.error());
        host_tools = std::move(*built);
      }
      std::unique_ptr<memory::MemoryManager> host_memories;
      if (host.memory_handler) host_memories = build_host_memories(host.memories, std::move(host.memory_handler));
      std::unique_ptr<message::LlmProvider> provider;
      if (host.llm_handler) {
        provider = std::make_unique<PythonLlmProvider>(definition.model, std::move(host.llm_handler));
      }
      return build_agent(std::move(definition), std::move(host_tools), std::move(provider),
                         std::move(host_memories));
    };
    // Handlers a failed start-up did not reach are released when the thread ends.
    serve_until_closed(std::move(held), start(), *stop_cause);
  });
}

}  // namespace ovra::binding
