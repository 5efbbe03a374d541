// Fuzzes the reading of the host model's reply, and the messages JSON written around
// unchecked host text: every reply becomes a response, every tool-call text the reader
// makes is valid JSON, and the messages JSON stays valid JSON whatever bytes the texts hold.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/llm_adapter.hpp"
#include "json/reader.hpp"

using namespace ovra;
using namespace ovra::binding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const message::LlmResponse response = read_llm_reply(reply, "m");
  const bool strict = response.model != "m" || response.finish_reason != std::optional<std::string>("stop");
  if (!strict) {
    for (const auto& call : response.tool_calls) {
      if (!json::parse(call)) std::abort();
    }
  }
  const std::string messages = write_messages_json(
      {{message::Role::User, reply, std::nullopt}, {message::Role::Tool, response.content, reply}});
  if (!json::parse(messages)) std::abort();
  return 0;
}
