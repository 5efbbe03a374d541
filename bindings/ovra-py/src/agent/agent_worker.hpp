#pragma once
// The worker thread of one agent: builds the agent, then serves its request channel one
// request at a time, in arrival order, until the channel is closed and drained.
//
// The thread owns the core Agent; nothing else touches it. A start-up failure (a tool's
// parameter schema that is not JSON, or Agent::create failing) is kept as the text
// "Initialization error: {}" and answers every later request. A host callback that fails
// during a run raises a Fault that ends the thread: its text becomes the worker's stop
// cause, then the agent, the request being served and every queued request are dropped,
// so their callers see their reply senders go.
//
// Work the agent would do asynchronously runs as plain blocking calls on this thread; no
// asynchronous runtime is built, so there is no runtime-creation failure.

#include <memory>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "agent/agent_request.hpp"
#include "codec/records.hpp"
#include "host/foreign_handlers.hpp"
#include "runtime/stop_cause.hpp"

namespace ovra::binding {

// What the host gives an agent beyond its definition. Absent handlers are null; `tools` is
// empty without a tool handler and `memories` without a memory handler; ovra_agent_new
// gives none of it. Plain value (it owns one share of each handler given).
struct AgentHostPieces {
  std::vector<OvraToolSpec> tools;
  std::shared_ptr<const ForeignToolHandler> tool_handler;
  std::vector<std::string> memories;
  std::shared_ptr<const ForeignMemoryHandler> memory_handler;
  std::shared_ptr<const ForeignLlmHandler> llm_handler;
};

// The thread body of an agent. Before building the agent it turns the host's pieces into
// core objects: one PythonTool per tool spec (a later spec replacing an earlier one of the
// same name; the worker's own share of the tool handler is released after the walk), one
// PythonMemory per memory name behind a route-to-all router (an empty name list gives no
// memories at all, not the default set), and the PythonLlmProvider. Without a handler the
// agent has the built-in tools only, the default memories, or no model (its start-up then
// always fails with the model error). Returns when the channel is closed and drained, or
// when a fault ended the worker; such a fault's text is set in `stop_cause` (shared with
// the agent's client) before the channel closes, unless the host is shutting down.
void run_agent_worker(AgentRequestReceiver receiver, agent::AgentDefinition definition, AgentHostPieces host,
                      std::shared_ptr<StopCause> stop_cause);

// True when the calling thread is the worker serving the channel `channel_id` (that is,
// the caller runs inside one of that agent's host callbacks).
bool on_agent_worker_thread(const void* channel_id);

}  // namespace ovra::binding
