// The OvraAgent exports: the eight constructors, clone and free, the three run methods,
// configure_workflow and the two loop-handler methods.
#include <memory>
#include <optional>
#include <utility>

#include "agent/agent_object.hpp"
#include "codec/arguments.hpp"
#include "exports/export_guard.hpp"
#include "host/step_sink.hpp"
#include "ovra.h"
#include "runtime/future.hpp"

using namespace ovra;
using namespace ovra::binding;

namespace {

// Wraps a host handle in a shared, immutable owner. Every export wraps its handles first, before
// any check that can fail, so the handle's lifetime follows the last shared_ptr on every path.
template <class Handler>
std::shared_ptr<const Handler> wrap(uint64_t handle) {
  return std::make_shared<const Handler>(handle);
}

// What a run's future keeps while its reply is awaited: the call's agent reference and
// the reply's receiver.
struct PendingRun {
  // Keeps the agent object alive while the worker still owes the reply.
  AgentRef agent;
  // The receiver returned by run_async; dropping the PendingRun drops it together with the agent
  // reference.
  InFlight reply;
};

// The future of one run method. The request is sent at the first poll; the call's agent
// reference is held until the future finishes or is dropped; `encode` turns the reply into
// the result bytes when the host takes it, on the host's thread.
template <class Encode>
uint64_t run_future(AgentRef agent, AgentRunRequest request) {
  // The starter lambda is mutable because it moves the agent and the request out of its captures,
  // so it can run only once, at the first poll.
  return make_lazy_future<ResultKind::kBuffer>(
      [agent = std::move(agent), request = std::move(request)](Completer<ResultKind::kBuffer> done) mutable -> InFlight {
        // `agent` is still used here and is moved only afterwards, into PendingRun. The outcome
        // becomes a reply at once on the completing side, while Encode runs later, inside the
        // thunk given to succeed_with.
        InFlight reply = agent->client.run_async(std::move(request), [done](AgentRunOutcome outcome) mutable {
          done.succeed_with([reply = to_reply(std::move(outcome))]() mutable { return Encode{}(std::move(reply)); });
        });
        // Returned as the future's in-flight state: freeing or finishing the future destroys it,
        // and with it the agent reference.
        return std::make_shared<PendingRun>(std::move(agent), std::move(reply));
      });
}

// The result is only the reply's output text; the rest of the reply is dropped.
struct EncodeOutput {
  std::string operator()(AgentRunReply reply) const { return std::move(reply.output); }
};
// The whole run is converted back to its core form and serialised as a run trace. Both the
// with_trace and the with_events exports use this.
struct EncodeTrace {
  std::string operator()(AgentRunReply reply) const { return encode_run_trace(from_core(std::move(reply))); }
};

// The common body of the three run methods.
template <class Encode>
uint64_t run_export(uint64_t agent, OvraBuffer session_id, OvraBuffer message,
                    std::shared_ptr<const ForeignStepHandler> step_handler) {
  ArgumentBuffer session_arg("session_id", session_id);
  ArgumentBuffer message_arg("message", message);
  // Adopted before the buffer check, so the host's reference is taken over even when the call is
  // refused. It is released when this function returns, unless it is handed on to the future.
  AgentRef ref = AgentRef::adopt(agent);
  if (auto refused = refuse_broken_buffers({&session_arg, &message_arg})) {
    return make_failed_future<ResultKind::kBuffer>(*refused);
  }
  // Every run export leaves the two std::nullopt fields unset. A step callback is built only when
  // a step handler was passed; otherwise the field is nullptr.
  AgentRunRequest request{session_arg.take_text(), message_arg.take_text(), std::nullopt, std::nullopt,
                          step_handler ? make_step_callback(std::move(step_handler)) : nullptr};
  return run_future<Encode>(std::move(ref), std::move(request));
}

// The arguments a constructor has beyond the common five; null for those it lacks.
struct HandlerArguments {
  const OvraBuffer* tools = nullptr;
  const uint64_t* tool_handler = nullptr;
  const OvraBuffer* memories = nullptr;
  const uint64_t* memory_handler = nullptr;
  const uint64_t* llm_handler = nullptr;
};

// Decodes `argument`, when the constructor has it, into `out`. Returns the failure text
// when it does not decode.
template <class Decode, class T>
std::optional<std::string> take_optional(std::optional<ArgumentBuffer>& argument, Decode decode, T& out) {
  // When the constructor lacks the argument, nothing fails and `out` keeps its default.
  if (!argument) return std::nullopt;
  auto decoded = argument->take_decoded(decode);
  // `out` is left untouched on failure; the error text is moved out to the caller.
  if (!decoded) return std::move(decoded.error());
  out = std::move(*decoded);
  return std::nullopt;
}

// The body of every constructor. Takes over every argument at once (host handles wrapped,
// so whatever the call does not hand on is released when it returns), lifts them in
// declaration order and starts the worker. Returns the handle, or 0 with the status set to
// the first argument's failure.
uint64_t construct(OVRA_AGENT_COMMON, HandlerArguments extra, OvraCallStatus* status) {
  // Any throw inside becomes a 0 return, with the fault's text in `status`.
  return guard_export<uint64_t>(status, 0, [&]() -> uint64_t {
    ArgumentBuffer name_arg("name", name);
    ArgumentBuffer system_prompt_arg("system_prompt", system_prompt);
    ArgumentBuffer model_arg("model", model);
    ArgumentBuffer workspace_home_arg("workspace_home", workspace_home);
    std::optional<ArgumentBuffer> tools_arg;
    std::optional<ArgumentBuffer> memories_arg;
    AgentHostPieces host;
    // The host handles are wrapped before any buffer is checked, so a refused call still releases
    // every handle it was given.
    if (extra.tool_handler) host.tool_handler = wrap<ForeignToolHandler>(*extra.tool_handler);
    if (extra.memory_handler) host.memory_handler = wrap<ForeignMemoryHandler>(*extra.memory_handler);
    if (extra.llm_handler) host.llm_handler = wrap<ForeignLlmHandler>(*extra.llm_handler);
    if (extra.tools) tools_arg.emplace("tools", *extra.tools);
    if (extra.memories) memories_arg.emplace("memories", *extra.memories);

    // Checks run in a fixed order: the four common buffers, then tools, then memories. The first
    // refusal is reported; for example, a broken name and broken tools report only the name.
    std::optional<std::string> refused =
        refuse_broken_buffers({&name_arg, &system_prompt_arg, &model_arg, &workspace_home_arg});
    if (!refused && tools_arg) refused = refuse_broken_buffers({&*tools_arg});
    if (!refused && memories_arg) refused = refuse_broken_buffers({&*memories_arg});
    if (refused) {
      set_failure(status, *refused);
      return 0;
    }
    // The texts are taken before workspace_home is decoded. max_iterations goes in unchecked.
    agent::AgentDefinition definition{name_arg.take_text(), system_prompt_arg.take_text(), model_arg.take_text(),
                                      max_iterations, std::nullopt};
    // decode_optional_text lets the buffer encode an absent home as well as a text.
    auto home = workspace_home_arg.take_decoded(decode_optional_text);
    if (!home) {
      set_failure(status, home.error());
      return 0;
    }
    definition.workspace_home = std::move(*home);
    // Tools are decoded before memories. Once one fails, the other is not decoded, and both
    // buffers are then released on return.
    std::optional<std::string> failed = take_optional(tools_arg, decode_tool_specs, host.tools);
    if (!failed) failed = take_optional(memories_arg, decode_text_list, host.memories);
    if (failed) {
      set_failure(status, *failed);
      return 0;
    }
    // The definition and the wrapped handlers move into the worker. Only on this path do they
    // outlive the call.
    return spawn_agent_worker(std::move(definition), std::move(host)).into_handle();
  });
}

}  // namespace

// Repeats the parameter names that OVRA_AGENT_COMMON declares, so each constructor can forward
// them to construct.
#define OVRA_AGENT_COMMON_ARGS name, system_prompt, model, max_iterations, workspace_home

uint64_t ovra_agent_new(OVRA_AGENT_COMMON, OvraCallStatus* status) {
  // Empty braces: no tools, memories or handlers, so every HandlerArguments pointer stays null.
  return construct(OVRA_AGENT_COMMON_ARGS, {}, status);
}

uint64_t ovra_agent_with_llm(OVRA_AGENT_COMMON, uint64_t llm_handler, OvraCallStatus* status) {
  // Pointing at by-value parameters works because construct finishes before this frame returns.
  return construct(OVRA_AGENT_COMMON_ARGS, {.llm_handler = &llm_handler}, status);
}

uint64_t ovra_agent_with_memory(OVRA_AGENT_COMMON, OvraBuffer memories, uint64_t memory_handler,
                                OvraCallStatus* status) {
  // memories and memory_handler always come as a pair; tools and tool_handler do the same in the
  // tool constructors.
  return construct(OVRA_AGENT_COMMON_ARGS, {.memories = &memories, .memory_handler = &memory_handler}, status);
}

uint64_t ovra_agent_with_memory_and_llm(OVRA_AGENT_COMMON, OvraBuffer memories, uint64_t memory_handler,
                                        uint64_t llm_handler, OvraCallStatus* status) {
  return construct(OVRA_AGENT_COMMON_ARGS,
                   {.memories = &memories, .memory_handler = &memory_handler, .llm_handler = &llm_handler}, status);
}

uint64_t ovra_agent_with_tools(OVRA_AGENT_COMMON, OvraBuffer tools, uint64_t tool_handler,
                               OvraCallStatus* status) {
  return construct(OVRA_AGENT_COMMON_ARGS, {.tools = &tools, .tool_handler = &tool_handler}, status);
}

uint64_t ovra_agent_with_tools_and_llm(OVRA_AGENT_COMMON, OvraBuffer tools, uint64_t tool_handler,
                                       uint64_t llm_handler, OvraCallStatus* status) {
  return construct(OVRA_AGENT_COMMON_ARGS, {.tools = &tools, .tool_handler = &tool_handler, .llm_handler = &llm_handler},
                   status);
}

uint64_t ovra_agent_with_tools_and_memory(OVRA_AGENT_COMMON, OvraBuffer tools, uint64_t tool_handler,
                                          OvraBuffer memories, uint64_t memory_handler, OvraCallStatus* status) {
  return construct(OVRA_AGENT_COMMON_ARGS,
                   {.tools = &tools, .tool_handler = &tool_handler, .memories = &memories,
                    .memory_handler = &memory_handler},
                   status);
}

uint64_t ovra_agent_with_tools_memory_and_llm(OVRA_AGENT_COMMON, OvraBuffer tools, uint64_t tool_handler,
                                              OvraBuffer memories, uint64_t memory_handler, uint64_t llm_handler,
                                              OvraCallStatus* status) {
  return construct(OVRA_AGENT_COMMON_ARGS,
                   {.tools = &tools, .tool_handler = &tool_handler, .memories = &memories,
                    .memory_handler = &memory_handler, .llm_handler = &llm_handler},
                   status);
}

#undef OVRA_AGENT_COMMON_ARGS

uint64_t ovra_agent_clone(uint64_t agent, OvraCallStatus* status) {
  // Returns a second handle to the same agent; the caller's own handle stays valid.
  return guard_export<uint64_t>(status, 0, [&] { return AgentRef::clone_handle(agent); });
}

void ovra_agent_free(uint64_t agent, OvraCallStatus* status) {
  // Adopting and then resetting gives up exactly the reference the host passed. The agent ends
  // only when its last reference goes.
  guard_export_void(status, [&] { AgentRef::adopt(agent).reset(); });
}

uint64_t ovra_agent_run(uint64_t agent, OvraBuffer session_id, OvraBuffer message) {
  // The run exports have no call status: both a refused argument and a thrown fault come back as a
  // future that fails.
  return guard_future_export([&] { return run_export<EncodeOutput>(agent, session_id, message, nullptr); });
}

uint64_t ovra_agent_run_with_trace(uint64_t agent, OvraBuffer session_id, OvraBuffer message) {
  return guard_future_export([&] { return run_export<EncodeTrace>(agent, session_id, message, nullptr); });
}

uint64_t ovra_agent_run_with_events(uint64_t agent, OvraBuffer session_id, OvraBuffer message,
                                    uint64_t step_handler) {
  // The step handler is wrapped before run_export, so it is released if the arguments are refused.
  return guard_future_export([&] {
    auto handler = wrap<ForeignStepHandler>(step_handler);
    return run_export<EncodeTrace>(agent, session_id, message, std::move(handler));
  });
}

void ovra_agent_configure_workflow(uint64_t agent, OvraBuffer agent_id, OvraBuffer capabilities,
                                   OvraCallStatus* status) {
  guard_export_void(status, [&] {
    ArgumentBuffer id_arg("agent_id", agent_id);
    ArgumentBuffer capabilities_arg("capabilities", capabilities);
    // Like the run exports, this takes over the reference the host passes; the host clones first
    // to keep its own.
    AgentRef ref = AgentRef::adopt(agent);
    if (auto refused = refuse_broken_buffers({&id_arg, &capabilities_arg})) {
      set_failure(status, *refused);
      return;
    }
    std::string id = id_arg.take_text();
    // The capabilities are decoded before the lock is taken, so the lock is never held while
    // decoding.
    auto decoded = capabilities_arg.take_decoded(decode_text_list);
    if (!decoded) {
      set_failure(status, decoded.error());
      return;
    }
    auto config = ref->workflow_config.lock();
    // A registration whose lock carries the failed mark keeps its old values; the new ones
    // go when this call returns.
    if (config.marked()) return;
    // Both fields are replaced under the same lock, so a reader sees either the old pair or the
    // new pair.
    config->agent_id = std::move(id);
    config->capabilities = std::move(*decoded);
  });
}

void ovra_agent_set_agent_loop_handler(uint64_t agent, uint64_t handler, OvraCallStatus* status) {
  guard_export_void(status, [&] {
    // Wrapped before the agent is adopted. If the client refuses, the error text goes into
    // `status` rather than being thrown.
    auto wrapped = wrap<ForeignAgentLoopHandler>(handler);
    AgentRef ref = AgentRef::adopt(agent);
    if (auto done = ref->client.set_loop_handler(std::move(wrapped)); !done) set_failure(status, done.error());
  });
}

void ovra_agent_clear_agent_loop_handler(uint64_t agent, OvraCallStatus* status) {
  guard_export_void(status, [&] {
    AgentRef ref = AgentRef::adopt(agent);
    // A refusal from the client is reported in the status; the reference is released on return
    // either way.
    if (auto done = ref->client.clear_loop_handler(); !done) set_failure(status, done.error());
  });
}
