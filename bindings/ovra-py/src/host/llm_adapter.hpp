#pragma once
// The host's model behind the core model interface: the messages and tools JSON the host
// receives, and the three-tier reading of its reply.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/foreign_handlers.hpp"
#include "message/llm.hpp"

namespace ovra::binding {

// A stream without items: next reports the end at once, the size hint is exactly zero.
class EmptyLlmStream final : public message::LlmStream {
 public:
  std::optional<message::LlmResult<std::string>> poll_next() override { return std::nullopt; }
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const override { return {0, 0}; }
};

// A compact JSON array of {"role", "content", "tool_call_id" (only when present)} objects,
// keys in that order, roles spelled "System", "User", "Assistant", "Tool".
std::string write_messages_json(const std::vector<message::ChatMessage>& messages);

// A compact JSON array of {"name", "description" (null when absent)} objects.
std::string write_tools_json(const std::vector<message::ToolDescription>& tools);

// Reads the host's reply: first as an LlmResponse (object or five-element array, white
// space around it only); else as any one JSON value except an object with neither a
// "content" nor a "tool_calls" member, taking its string "content" and each element of its
// array "tool_calls" as compact JSON text, with `model` and finish reason "stop"; else the
// whole text as the content, with `model` and "stop". Never fails.
message::LlmResponse read_llm_reply(std::string reply, std::string_view model);

// The host's model as an LlmProvider. Holds no mutable state; calls block the calling
// thread for the host call, and a failed host call raises a Fault (it never returns).
class PythonLlmProvider final : public message::LlmProvider {
 public:
  // `model`: the agent definition's model text as given, blank or not.
  PythonLlmProvider(std::string model, std::shared_ptr<const ForeignLlmHandler> handler);

  // complete_with_tools with no tools (the host receives the tools JSON "[]").
  message::LlmResult<message::LlmResponse> complete(const std::vector<message::ChatMessage>& messages,
                                                    const message::CompletionOptions& options) override;
  // An EmptyLlmStream, without calling the host.
  message::LlmResult<std::unique_ptr<message::LlmStream>> stream() override;
  // One host call; every reply becomes a response.
  message::LlmResult<message::LlmResponse> complete_with_tools(
      const std::vector<message::ChatMessage>& messages,
      const std::vector<message::ToolDescription>& tools,
      const message::CompletionOptions& options) override;
  // "python".
  std::string_view name() const override { return "python"; }
  // None.
  std::vector<std::string> models() const override { return {}; }

 private:
  std::string model_;
  std::shared_ptr<const ForeignLlmHandler> handler_;
};

}  // namespace ovra::binding
