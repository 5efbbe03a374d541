/*
 * Gives the agent tests fakes for the model, the memory store and a tool, plus a Harness that
 * wires them into a real Agent under a scratch home. ScriptedProvider and RecordingMemory each
 * hold a shared_ptr to a log that the Harness also keeps. A test can therefore read every model
 * request and memory call after the agent has taken ownership of the fakes. text_reply,
 * native_call and provider_error build the script entries that the provider hands back in order.
 * normalize_ids and mask_prompt rewrite stored session text so it can be compared with fixed
 * expected text.
 */
#pragma once
// Fakes and helpers shared by the agent tests: a scripted model, a recording memory
// store, a small echo tool, and normalisation of the clock-made ids in session files.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "agent/agent_loop.hpp"
#include "json/writer.hpp"
#include "memory/manager.hpp"
#include "memory_test_support.hpp"
#include "scratch_test_support.hpp"

namespace ovra::agent::testing {

using ovra::testing::ScratchDir;
using message::LlmError;
using message::LlmResponse;
using message::LlmResult;

// A model that answers from a script, one entry per call, and keeps what it was sent.
class ScriptedProvider final : public message::LlmProvider {
 public:
  // One request as the agent sent it: the full message list and the tool descriptions offered with
  // it.
  struct Call {
    std::vector<message::ChatMessage> messages;
    std::vector<message::ToolDescription> tools;
  };

  ScriptedProvider(std::deque<LlmResult<LlmResponse>> script, std::shared_ptr<std::vector<Call>> calls)
      : script_(std::move(script)), calls_(std::move(calls)) {}

  LlmResult<LlmResponse> complete(const std::vector<message::ChatMessage>& messages,
                                  const message::CompletionOptions&) override {
    // A plain completion goes through the same path with no tools, so it is also recorded and also
    // uses up a script entry.
    return complete_with_tools(messages, {}, {});
  }
  LlmResult<std::unique_ptr<message::LlmStream>> stream() override {
    // Streaming is refused with a Config error on every call.
    return std::unexpected(LlmError{LlmError::Kind::Config, "no stream"});
  }
  LlmResult<LlmResponse> complete_with_tools(const std::vector<message::ChatMessage>& messages,
                                             const std::vector<message::ToolDescription>& tools,
                                             const message::CompletionOptions&) override {
    // The call is logged before the script is checked, so a request made after the script runs out
    // still appears in the calls.
    calls_->push_back(Call{messages, tools});
    if (script_.empty()) return std::unexpected(LlmError{LlmError::Kind::Provider, "script exhausted"});
    auto next = std::move(script_.front());
    script_.pop_front();
    return next;
  }
  std::string_view name() const override { return "scripted"; }
  std::vector<std::string> models() const override { return {}; }

 private:
  std::deque<LlmResult<LlmResponse>> script_;
  std::shared_ptr<std::vector<Call>> calls_;
};

// Every scripted reply reports the model name "m".
inline LlmResult<LlmResponse> text_reply(std::string content) {
  LlmResponse r;
  r.content = std::move(content);
  r.model = "m";
  return r;
}
// Builds a reply that carries one tool call in the function-call shape, serialised compactly into
// tool_calls. arguments_text is stored as a JSON string exactly as given, so text that is not
// valid JSON can be scripted too.
inline LlmResult<LlmResponse> native_call(std::string id, std::string name, std::string arguments_text,
                                          std::string content = "") {
  LlmResponse r;
  r.content = std::move(content);
  nlohmann::json call{{"id", id}, {"type", "function"},
                      {"function", {{"name", name}, {"arguments", arguments_text}}}};
  r.tool_calls.push_back(json::to_compact(call));
  r.model = "m";
  return r;
}
inline LlmResult<LlmResponse> provider_error(std::string message) {
  return std::unexpected(LlmError{LlmError::Kind::Provider, std::move(message)});
}

// A memory store that writes every call into a shared log and recalls fixed entries.
class RecordingMemory final : public memory::MemoryBackend {
 public:
  RecordingMemory(std::shared_ptr<std::vector<std::string>> log,
                  std::vector<memory::MemoryEntry> recalled)
      : log_(std::move(log)), recalled_(std::move(recalled)) {}

  std::string name() const override { return "recorder"; }
  memory::Result<void> record(std::string_view s, std::string_view u, std::string_view a) override {
    log_->push_back(fmt::format("record {} | {} | {}", s, u, a));
    return {};
  }
  // The limit is ignored, and every recall returns the same fixed entries while the session and
  // query are logged.
  memory::Result<std::vector<memory::MemoryEntry>> recall(std::string_view s, std::string_view q,
                                                          std::size_t) override {
    log_->push_back(fmt::format("recall {} | {}", s, q));
    return recalled_;
  }
  memory::Result<void> flush(std::string_view s) override {
    log_->push_back(fmt::format("flush {}", s));
    return {};
  }
  memory::Result<void> consolidate(std::string_view s) override {
    log_->push_back(fmt::format("consolidate {}", s));
    return {};
  }

 private:
  std::shared_ptr<std::vector<std::string>> log_;
  std::vector<memory::MemoryEntry> recalled_;
};

class RecorderRouter final : public memory::MemoryRouter {
 public:
  // Every input is routed to "recorder", the name RecordingMemory reports, so that store is the
  // one the manager uses.
  memory::MemoryRoute route(std::string_view) override { return {{"recorder"}, 5}; }
};

// Builds a manager whose only store is a RecordingMemory writing into log; by default recall
// returns no entries.
inline std::unique_ptr<memory::MemoryManager> recording_manager(
    std::shared_ptr<std::vector<std::string>> log, std::vector<memory::MemoryEntry> recalled = {}) {
  std::vector<std::unique_ptr<memory::MemoryBackend>> stores;
  stores.push_back(std::make_unique<RecordingMemory>(std::move(log), std::move(recalled)));
  return std::make_unique<memory::MemoryManager>(std::make_unique<RecorderRouter>(), std::move(stores));
}

// echo {"text"}: answers "echo: {text}".
class EchoTool final : public tooling::Tool {
 public:
  std::string_view name() const override { return "echo"; }
  std::string_view description() const override { return "Echo text."; }
  nlohmann::json parameters() const override { return {{"type", "object"}}; }
  std::string execute(nlohmann::json arguments, const tooling::ToolContext&) const override {
    // A non-object, a missing "text" or a non-string "text" all get the same fallback reply rather
    // than an error.
    if (!arguments.is_object() || !arguments.contains("text") || !arguments["text"].is_string()) {
      return "echo: (nothing)";
    }
    return "echo: " + arguments["text"].get<std::string>();
  }
};

// An agent under a scratch home with the echo tool, a scripted model and a recording memory.
struct Harness {
  // Declared before agent, so the scratch home exists when the constructor reads its path. Members
  // are destroyed in reverse order, so the home also outlives the agent.
  ScratchDir home;
  std::shared_ptr<std::vector<std::string>> memory_log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<ScriptedProvider::Call>> calls =
      std::make_shared<std::vector<ScriptedProvider::Call>>();
  std::unique_ptr<Agent> agent;

  // Builds an agent named "Scout" with model "test-model"; echo is its only host tool.
  explicit Harness(std::deque<LlmResult<LlmResponse>> script, uint32_t max_iterations = 5,
                   std::string system_prompt = "Be brief.",
                   std::vector<memory::MemoryEntry> recalled = {}) {
    tooling::ToolRegistry host_tools;
    host_tools["echo"] = std::make_shared<EchoTool>();
    auto built = Agent::create(
        AgentDefinition{"Scout", std::move(system_prompt), "test-model", max_iterations,
                        home.path().string()},
        std::make_unique<tooling::DefaultToolExecutor>(), std::move(host_tools),
        std::make_unique<ScriptedProvider>(std::move(script), calls),
        recording_manager(memory_log, std::move(recalled)));
    // ADD_FAILURE does not stop the test, so after a failed build agent stays null and
    // session_file must not be called.
    if (!built) {
      ADD_FAILURE() << built.error();
      return;
    }
    agent = *std::move(built);
  }

  // Requires a built agent; the path comes from the agent's own rule for session files.
  std::filesystem::path session_file(std::string_view session_id) const {
    return agent->session_path(session_id);
  }
};

// Replaces every clock-made id ("msg-<digits>", "req-<digits>") by its order of first
// appearance ("msg-1", "msg-2", ...), so files of different runs compare byte for byte.
inline std::string normalize_ids(std::string_view text) {
  // Numbering is kept per prefix, so msg and req ids each count from 1, and the same digits always
  // map to the same number. For example, "msg-900 req-7 msg-12 msg-900" becomes "msg-1 req-1 msg-2
  // msg-1".
  std::string out;
  std::map<std::string, std::map<std::string, int>> seen;
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (std::string prefix : {"msg-", "req-"}) {
      if (text.substr(i, prefix.size()) != prefix) continue;
      std::size_t j = i + prefix.size();
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      // A prefix with no digits after it is not an id; the other prefix is tried and otherwise the
      // text is copied one character at a time.
      if (j == i + prefix.size()) continue;
      const std::string digits(text.substr(i + prefix.size(), j - i - prefix.size()));
      auto& ids = seen[prefix];
      // emplace keeps the first number given to repeated digits; a new id gets the count of ids
      // seen so far plus one.
      auto [it, inserted] = ids.emplace(digits, static_cast<int>(ids.size()) + 1);
      out += prefix + std::to_string(it->second);
      i = j;
      replaced = true;
      break;
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

// Replaces the content of the stored system prompt (it begins "You are ") by "<prompt>".
inline std::string mask_prompt(std::string_view text) {
  // Matches only the ": " spacing that pretty output uses, and only the first occurrence is
  // masked.
  const std::string marker = "\"content\": \"You are ";
  std::string out(text);
  const std::size_t at = out.find(marker);
  if (at == std::string::npos) return out;
  // Starts right after the opening quote, so "You are " is replaced as well and the result reads
  // "content": "<prompt>".
  const std::size_t start = at + std::string("\"content\": \"").size();
  std::size_t end = start;
  while (end < out.size() && out[end] != '"') end += out[end] == '\\' ? 2 : 1;
  out.replace(start, end - start, "<prompt>");
  return out;
}

inline std::string read_text(const std::filesystem::path& p) {
  return memory::testing::read_file(p);
}

}  // namespace ovra::agent::testing
