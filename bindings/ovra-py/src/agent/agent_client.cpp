/*
 * Sends requests over an agent's channel to its worker thread and turns what comes back into
 * replies or client failures. Each request carries the sender of a fresh one-shot channel: run
 * blocks on the receiver, while run_async registers a callback and returns a subscription. Send
 * refusals and dropped replies become AgentClientFailure values that carry the worker's shared
 * stop cause.
 */
#include "agent/agent_client.hpp"

#include <fmt/format.h>

#include "agent/agent_worker.hpp"

namespace ovra::binding {
namespace {

// The client's failure `text`, with the worker's stop cause when the worker is gone. The
// worker set its cause before its channel closed and before it dropped the reply, so a
// caller that met either finds the cause already there.
AgentClientFailure client_failure(std::string_view text, const StopCause& stop_cause) {
  // A marked lock is the client's own failure, so it never carries the worker's stop cause.
  if (text == kRequestLockMarked) return AgentClientFailure{std::string(text), std::nullopt};
  return AgentClientFailure{std::string(text), stop_cause.get()};
}

}  // namespace

AgentRunReply to_reply(AgentRunOutcome outcome) {
  if (outcome) return std::move(*outcome);
  // The failure's cause is dropped here: only its text reaches the host, with an empty second
  // member.
  return AgentRunReply{std::move(outcome.error().text), {}};
}

AgentWorkerClient::AgentWorkerClient(AgentRequestSender sender, std::shared_ptr<const StopCause> stop_cause)
    : channel_id_(sender.channel_id()), sender_(std::move(sender)), stop_cause_(std::move(stop_cause)) {}

std::optional<std::string_view> AgentWorkerClient::send(AgentWorkerRequest request) {
  const auto refusal = sender_.send(std::move(request));
  if (!refusal) return std::nullopt;
  // kWorkerGone maps to kWorkerStopped, and every other refusal maps to kRequestLockMarked.
  return *refusal == SendRefusal::kWorkerGone ? kWorkerStopped : kRequestLockMarked;
}

AgentRunOutcome AgentWorkerClient::run(AgentRunRequest request) {
  // The reply sender rides inside the request, so the worker answers on this one-shot; if no reply
  // arrives, wait yields nullopt, which becomes kReplyDropped.
  auto [reply_tx, reply_rx] = make_one_shot<AgentRunReply>();
  if (auto failed = send(AgentWorkerRequest{AgentWorkerRequest::Run{std::move(request), std::move(reply_tx)}})) {
    return std::unexpected(client_failure(*failed, *stop_cause_));
  }
  std::optional<AgentRunReply> reply = std::move(reply_rx).wait();
  if (!reply) return std::unexpected(client_failure(kReplyDropped, *stop_cause_));
  return std::move(*reply);
}

InFlight AgentWorkerClient::run_async(AgentRunRequest request,
                                      std::move_only_function<void(AgentRunOutcome)> on_done) {
  auto [reply_tx, reply_rx] = make_one_shot<AgentRunReply>();
  if (auto failed = send(AgentWorkerRequest{AgentWorkerRequest::Run{std::move(request), std::move(reply_tx)}})) {
    on_done(std::unexpected(client_failure(*failed, *stop_cause_)));
    // on_done has already had its outcome, so there is nothing left to wait for.
    return nullptr;
  }
  // stop_cause is captured as its own shared pointer, so the callback does not depend on this
  // client still existing when the reply arrives.
  return std::make_shared<OneShotSubscription>(std::move(reply_rx).on_ready(
      [stop_cause = stop_cause_, on_done = std::move(on_done)](std::optional<AgentRunReply> reply) mutable {
        if (!reply) {
          on_done(std::unexpected(client_failure(kReplyDropped, *stop_cause)));
        } else {
          on_done(std::move(*reply));
        }
      }));
}

std::expected<void, std::string> AgentWorkerClient::send_and_wait_for_ack(std::string_view method,
                                                                          AgentWorkerRequest request,
                                                                          OneShotReceiver<LoopHandlerAck> ack) {
  // Blocking here would deadlock, because the worker is busy running the calling callback and
  // would never dequeue the request.
  if (on_agent_worker_thread(channel_id_)) {
    return std::unexpected(fmt::format(
        "{} was called from inside a callback of the same agent: its worker is running that callback "
        "and could never reach the request",
        method));
  }
  // A request that cannot be sent, and whatever comes back, are not reported.
  if (!send(std::move(request))) (void)std::move(ack).wait();
  return {};
}

std::expected<void, std::string> AgentWorkerClient::set_loop_handler(
    std::shared_ptr<const ForeignAgentLoopHandler> handler) {
  // The ack sender travels inside the request, and the method name only appears in the error text.
  auto [ack_tx, ack_rx] = make_one_shot<LoopHandlerAck>();
  return send_and_wait_for_ack(
      "set_agent_loop_handler",
      AgentWorkerRequest{AgentWorkerRequest::SetLoopHandler{std::move(ack_tx), std::move(handler)}},
      std::move(ack_rx));
}

std::expected<void, std::string> AgentWorkerClient::clear_loop_handler() {
  auto [ack_tx, ack_rx] = make_one_shot<LoopHandlerAck>();
  return send_and_wait_for_ack("clear_agent_loop_handler",
                               AgentWorkerRequest{AgentWorkerRequest::ClearLoopHandler{std::move(ack_tx)}},
                               std::move(ack_rx));
}

}  // namespace ovra::binding
