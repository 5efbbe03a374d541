/*
 * Builds a workflow runtime on the worker's own thread, then answers that thread's request
 * channel. start_workflow_runtime fills a builder with transforms, the workspace home, the agents,
 * the tasks and the definitions. It then moves the filled agent registry into a
 * WorkflowAgentExecutor and builds. run_workflow_worker calls it once, then either answers every
 * request with the start-up error or serves each request in turn through serve_workflow_request.
 * That function picks the serve overload for the request's kind, and each overload turns an
 * expected result into a JSON reply text or an error object.
 */
#include "workflow/workflow_worker.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "runtime/thread_entry.hpp"
#include "runtime/worker_errors.hpp"
#include "support/utf8.hpp"
#include "workflow/transform.hpp"
#include "workflow/workflow_replies.hpp"

namespace ovra::binding {
namespace {

// Not an initialization error: the registration lock of an agent carries the failed mark.
constexpr std::string_view kRegistrationLockMarked = "Worker error: workflow registration mutex poisoned";

// For example, label "workflow task" and message "x" give "Invalid workflow task JSON: x".
std::string invalid_json(std::string_view label, std::string_view message) {
  return fmt::format("Invalid {} JSON: {}", label, message);
}

// Copies each agent's registration (under its lock) into `registry`, handing the agent's
// argument reference to the registry's table.
std::expected<void, std::string> register_agents(std::vector<AgentRef>& agents, AgentRegistry& registry) {
  // Agents are taken by reference because each one is moved into registry.agents. On the first
  // failure the loop returns, so the agents after it stay in the caller's vector.
  registry.entries.reserve(agents.size());
  for (AgentRef& agent : agents) {
    WorkflowAgentConfig config;
    {
      // The lock is held only inside this block, so the registration is copied and released before
      // the registry is touched.
      auto guard = agent->workflow_config.lock();
      if (guard.marked()) return std::unexpected(std::string(kRegistrationLockMarked));
      config = *guard;
    }
    // A whitespace-only id is rejected, but any other id is kept with its spaces, so " a" and "a"
    // become different keys.
    if (trim(config.agent_id).empty()) {
      return std::unexpected(initialization_error("workflow agent_id cannot be empty."));
    }
    // On a duplicate the argument reference stays where it is.
    if (!registry.agents.try_emplace(config.agent_id, std::move(agent)).second) {
      return std::unexpected(
          initialization_error(fmt::format("duplicate workflow agent_id '{}'.", config.agent_id)));
    }
    // try_emplace has already copied the id into the map key, so moving it here is safe. entries
    // keeps registration order, which choose_agent walks.
    registry.entries.push_back(workflow::RegisteredAgent{std::move(config.agent_id), std::move(config.capabilities)});
  }
  return {};
}

// The reply to an operation that gives `T`: `write(value)`, or the error object.
template <class T, class Write>
std::string reply_with(const std::expected<T, std::string>& result, Write write) {
  // On success the reply is whatever `write` makes of the value; on failure it is error_json of
  // the error text.
  return result ? write(*result) : error_json(result.error());
}

// list_workflows has no failure path, so its result is serialized directly.
std::string serve(const workflow::WorkflowRuntime& runtime, WorkflowWorkerRequest::ListWorkflows&) {
  return workflow::serialize_workflow_definitions(runtime.list_workflows());
}

std::string serve(const workflow::WorkflowRuntime& runtime, WorkflowWorkerRequest::ListRuns&) {
  return reply_with(runtime.list_runs(), [](const auto& states) { return workflow::serialize_run_list(states); });
}

std::string serve(const workflow::WorkflowRuntime& runtime, WorkflowWorkerRequest::Inspect& inspect) {
  return reply_with(runtime.inspect_run(inspect.run_id), run_state_json);
}

std::string serve(const workflow::WorkflowRuntime& runtime, WorkflowWorkerRequest::Start& start) {
  auto request = workflow::deserialize_workflow_request(start.request_json);
  // A malformed request is answered with an error object, and no run is started.
  if (!request) return error_json(invalid_json("workflow request", request.error()));
  return reply_with(runtime.start_run(*request), workflow_response_json);
}

std::string serve(const workflow::WorkflowRuntime& runtime, WorkflowWorkerRequest::Resume& resume) {
  return reply_with(runtime.resume_run(resume.run_id), workflow_response_json);
}

std::string serve(const workflow::WorkflowRuntime& runtime, WorkflowWorkerRequest::SubmitIntervention& answer) {
  // The response is moved out because the request is not used again after it is served.
  return reply_with(runtime.submit_intervention(answer.run_id, answer.intervention_id, std::move(answer.response)),
                    run_state_json);
}

}  // namespace

std::expected<workflow::WorkflowRuntime, std::string> start_workflow_runtime(WorkflowWorkerInputs& inputs,
                                                                             AgentRegistry& registry) {
  // The two built-in transforms are registered before anything from `inputs`.
  workflow::WorkflowRuntimeBuilder builder;
  builder.register_transform("identity", workflow::identity_transform());
  builder.register_transform("extract_content", workflow::extract_content_transform());
  if (inputs.workspace_home) builder.set_workspace_home(*inputs.workspace_home);

  // Agents are registered before tasks and definitions, so a registration failure returns before
  // any task JSON is parsed.
  if (auto registered = register_agents(inputs.agents, registry); !registered) {
    return std::unexpected(std::move(registered.error()));
  }
  for (const std::string& text : inputs.tasks_json) {
    auto task = workflow::deserialize_task_definition(text);
    // The first malformed task ends start-up; whatever was already registered goes with the
    // builder.
    if (!task) return std::unexpected(initialization_error(invalid_json("workflow task", task.error())));
    builder.register_task(std::move(*task));
  }
  for (const std::string& text : inputs.workflows_json) {
    auto definition = workflow::deserialize_workflow_definition(text);
    if (!definition) {
      return std::unexpected(initialization_error(invalid_json("workflow definition", definition.error())));
    }
    builder.register_workflow(std::move(*definition));
  }
  // std::exchange leaves the caller's registry empty, so from here the executor, not `registry`,
  // holds the agent references.
  builder.set_task_runner(std::make_shared<WorkflowAgentExecutor>(std::exchange(registry, {})));
  auto built = std::move(builder).build();
  // A build failure is wrapped as an initialization error.
  if (!built) return std::unexpected(initialization_error(built.error()));
  return std::move(*built);
}

std::string serve_workflow_request(const workflow::WorkflowRuntime& runtime, WorkflowWorkerRequest::Kind& request) {
  // std::visit calls the serve overload for the request's active kind, so every kind needs an
  // overload or this line does not compile.
  return std::visit([&](auto& r) { return serve(runtime, r); }, request);
}

void drain_workflow_requests_with_error(WorkflowRequestReceiver receiver, std::string_view message) {
  // The error reply is formatted once and sent as a copy to each request.
  const std::string reply = error_json(message);
  // A caller that stopped waiting gets nothing.
  while (std::optional<WorkflowWorkerRequest> request = receiver.receive()) (void)request->reply.send(reply);
}

void run_workflow_worker(WorkflowRequestReceiver receiver, WorkflowWorkerInputs inputs) {
  run_thread_body("workflow worker", [&] {
    // The receiver is wrapped in an optional so it can be released explicitly, before the runtime,
    // at the end.
    std::optional<WorkflowRequestReceiver> held(std::move(receiver));
    // Holds the agent references while a start-up that failed before the build drains.
    AgentRegistry registry;
    auto built = start_workflow_runtime(inputs, registry);
    if (!built) {
      // Draining lasts until the channel closes, so the start-up error answers every later
      // request.
      drain_workflow_requests_with_error(std::move(*held), built.error());
      return;
    }
    std::optional<workflow::WorkflowRuntime> runtime(std::move(*built));
    // The spent inputs (task and definition texts, leftover agent slots) are dropped before
    // serving begins.
    inputs = WorkflowWorkerInputs{};
    while (std::optional<WorkflowWorkerRequest> request = held->receive()) {
      // Requests are served one at a time, and each serve call blocks this thread until its
      // operation finishes.
      std::string reply = serve_workflow_request(*runtime, request->kind);
      // A caller that stopped waiting gets nothing; the operation's effects stay.
      (void)request->reply.send(std::move(reply));
    }
    held.reset();
    runtime.reset();
  });
}

}  // namespace ovra::binding
