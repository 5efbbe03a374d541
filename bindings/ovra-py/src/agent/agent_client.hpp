#pragma once
// The sending side of an agent's request channel: the request lock around the channel's
// sender, and the routines that send one request each.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_request.hpp"
#include "runtime/future.hpp"
#include "runtime/locked_sender.hpp"
#include "runtime/stop_cause.hpp"

namespace ovra::binding {

// The client's own answers when a request never reaches the worker or is never answered,
// besides kRequestLockMarked.
inline constexpr std::string_view kWorkerStopped = "Worker error: agent worker has stopped";
inline constexpr std::string_view kReplyDropped = "Worker error: agent worker dropped reply channel";

// A run the worker never answered: `text` is kRequestLockMarked or one of the two above.
// `cause` is, with the last two, the text of the fault that stopped the worker (absent
// when the host is shutting down). Plain value.
struct AgentClientFailure {
  std::string text;
  std::optional<std::string> cause;
};

// What a run gives: the worker's reply exactly as it made it, or the client's failure.
using AgentRunOutcome = std::expected<AgentRunReply, AgentClientFailure>;

// The reply a host sees: the worker's reply, or the failure text (without its cause) with
// no steps.
AgentRunReply to_reply(AgentRunOutcome outcome);

// The request lock around the sender of one agent's channel. The lock is held for one
// send only, never while a reply is awaited, so any number of runs may wait at once; the
// worker serves them in sending order. Thread-safe.
class AgentWorkerClient {
 public:
  // `stop_cause` is the one the agent's worker sets when a fault stops it.
  AgentWorkerClient(AgentRequestSender sender, std::shared_ptr<const StopCause> stop_cause);

  // Sends one run and blocks the calling thread until its outcome. For plain threads
  // (a workflow worker running a task attempt); never call it on the agent's own worker.
  AgentRunOutcome run(AgentRunRequest request);

  // Sends one run without blocking. `on_done` gets the outcome exactly once: at once, on
  // this thread, when the request cannot be sent; later, on the worker's thread, with the
  // reply or kReplyDropped. The returned object stands for the wait: dropping it gives the
  // reply up (the worker still completes the run, and `on_done` is not called, unless it
  // is already running). Null when `on_done` was already called.
  InFlight run_async(AgentRunRequest request, std::move_only_function<void(AgentRunOutcome)> on_done);

  // Sends SetLoopHandler and blocks until the worker acknowledges it (after every request
  // sent before it). A request that cannot be sent, and whatever is acknowledged, are
  // dropped silently, releasing the handler as it goes. Fails, at once and without
  // sending, only when called on this agent's own worker thread (from inside one of its
  // host callbacks), where the worker could never reach the request.
  std::expected<void, std::string> set_loop_handler(std::shared_ptr<const ForeignAgentLoopHandler> handler);
  // The same with ClearLoopHandler.
  std::expected<void, std::string> clear_loop_handler();

 private:
  // Sends under the request lock; returns the client's failure text when the lock carries
  // the failed mark or the worker is gone (the request is then dropped).
  std::optional<std::string_view> send(AgentWorkerRequest request);
  std::expected<void, std::string> send_and_wait_for_ack(std::string_view method,
                                                        AgentWorkerRequest request,
                                                        OneShotReceiver<LoopHandlerAck> ack);

  const void* channel_id_;
  LockedSender<AgentWorkerRequest> sender_;
  std::shared_ptr<const StopCause> stop_cause_;
};

}  // namespace ovra::binding
