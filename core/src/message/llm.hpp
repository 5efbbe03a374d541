#pragma once
// The language-model interface. The system carries no provider of its own: the host
// supplies one. A provider is used by one agent's worker at a time (not thread-safe).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "message/chat_message.hpp"

namespace ovra::message {

// Per-request settings; empty in this system, a provider may ignore it.
struct CompletionOptions {};

// Token counts reported by a model; no relation between them is enforced.
struct LlmUsage {
  std::optional<uint32_t> prompt_tokens;
  std::optional<uint32_t> completion_tokens;
  std::optional<uint32_t> total_tokens;

  friend bool operator==(const LlmUsage&, const LlmUsage&) = default;
};

// One model reply. `tool_calls` holds the JSON text of each native tool call.
struct LlmResponse {
  std::string content;
  std::optional<LlmUsage> usage;
  std::vector<std::string> tool_calls;
  std::string model;
  std::optional<std::string> finish_reason;

  friend bool operator==(const LlmResponse&, const LlmResponse&) = default;

  // Reads the JSON form (object or five-element array) from a reader standing before it.
  static json::ReadResult<LlmResponse> deserialize(json::Reader& r);
};

// Reads an LlmUsage (null gives absent) from a reader standing before it.
json::ReadResult<std::optional<LlmUsage>> deserialize_usage(json::Reader& r);

// The failure of a provider call; callers look only at its text form.
struct LlmError {
  enum class Kind { Config, Provider };
  Kind kind = Kind::Provider;
  std::string message;

  // "Config error: {}" / "Provider error: {}".
  std::string text() const;
};

template <class T>
using LlmResult = std::expected<T, LlmError>;

// A tool offered to a model: its name and, when it has one, its description.
using ToolDescription = std::pair<std::string, std::optional<std::string>>;

// A stream of reply pieces. Nothing in the system consumes one.
class LlmStream {
 public:
  virtual ~LlmStream() = default;
  // The next piece, or absent at the end.
  virtual std::optional<LlmResult<std::string>> poll_next() = 0;
  // Lower bound and optional upper bound of the pieces left.
  virtual std::pair<std::size_t, std::optional<std::size_t>> size_hint() const { return {0, std::nullopt}; }
};

// The model interface, operations in slot order. Calls block until the reply is there.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;

  virtual LlmResult<LlmResponse> complete(const std::vector<ChatMessage>& messages,
                                          const CompletionOptions& options) = 0;
  virtual LlmResult<std::unique_ptr<LlmStream>> stream() = 0;
  virtual LlmResult<LlmResponse> complete_with_tools(const std::vector<ChatMessage>& messages,
                                                     const std::vector<ToolDescription>& tools,
                                                     const CompletionOptions& options) = 0;
  virtual std::string_view name() const = 0;
  virtual std::vector<std::string> models() const = 0;
};

}  // namespace ovra::message
