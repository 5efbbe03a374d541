#include "host/llm_adapter.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ovra::binding {

std::string write_messages_json(const std::vector<message::ChatMessage>& messages) {
  json::Writer w(json::Style::kCompact);
  w.begin_array();
  for (const auto& m : messages) {
    w.begin_object();
    w.key("role");
    w.string(message::role_name(m.role));
    w.key("content");
    w.string(m.content);
    if (m.tool_call_id) {
      w.key("tool_call_id");
      w.string(*m.tool_call_id);
    }
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::string write_tools_json(const std::vector<message::ToolDescription>& tools) {
  json::Writer w(json::Style::kCompact);
  w.begin_array();
  for (const auto& [name, description] : tools) {
    w.begin_object();
    w.key("name");
    w.string(name);
    w.key("description");
    w.optional(description, [&w](const std::string& d) { w.string(d); });
    w.end_object();
  }
  w.end_array();
  return w.take();
}

namespace {

// The reply as an LlmResponse, with nothing but white space around it.
std::optional<message::LlmResponse> read_strict(std::string_view reply) {
  json::Reader reader(reply);
  auto response = message::LlmResponse::deserialize(reader);
  if (!response || !reader.finish()) return std::nullopt;
  return *std::move(response);
}

}  // namespace

message::LlmResponse read_llm_reply(std::string reply, std::string_view model) {
  if (auto strict = read_strict(reply)) return *std::move(strict);

  message::LlmResponse out;
  out.model = std::string(model);
  out.finish_reason = "stop";
  auto value = json::parse(reply);
  // An object that has neither member is an answer in some other shape, above all the
  // {"tool": ..., "args": ...} form the system prompt asks of models without native tool
  // calls: kept as text, the agent loop's text-form search still finds the call in it.
  if (!value || (value->is_object() && value->find("content") == value->end() &&
                 value->find("tool_calls") == value->end())) {
    out.content = std::move(reply);
    return out;
  }
  if (value->is_object()) {
    if (auto content = value->find("content"); content != value->end() && content->is_string()) {
      out.content = content->get<std::string>();
    }
    if (auto calls = value->find("tool_calls"); calls != value->end() && calls->is_array()) {
      for (const auto& call : *calls) out.tool_calls.push_back(json::to_compact(call));
    }
  }
  return out;
}

PythonLlmProvider::PythonLlmProvider(std::string model, std::shared_ptr<const ForeignLlmHandler> handler)
    : model_(std::move(model)), handler_(std::move(handler)) {}

message::LlmResult<message::LlmResponse> PythonLlmProvider::complete(
    const std::vector<message::ChatMessage>& messages, const message::CompletionOptions& options) {
  return complete_with_tools(messages, {}, options);
}

message::LlmResult<std::unique_ptr<message::LlmStream>> PythonLlmProvider::stream() {
  return std::unique_ptr<message::LlmStream>(std::make_unique<EmptyLlmStream>());
}

message::LlmResult<message::LlmResponse> PythonLlmProvider::complete_with_tools(
    const std::vector<message::ChatMessage>& messages,
    const std::vector<message::ToolDescription>& tools, const message::CompletionOptions&) {
  // Writing these two texts cannot fail: the JSON writer has no failure result.
  std::string messages_json = write_messages_json(messages);
  std::string tools_json = write_tools_json(tools);
  std::string reply = handler_->complete(model_, std::move(messages_json), std::move(tools_json));
  return read_llm_reply(std::move(reply), model_);
}

}  // namespace ovra::binding
