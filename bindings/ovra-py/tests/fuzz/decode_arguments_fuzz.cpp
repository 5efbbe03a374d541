// Fuzzes the decoding of every argument the library decodes from the host: the first byte
// picks the form, the rest is the buffer. Whatever decodes must encode back to the same
// bytes; nothing may crash, read out of bounds or hang.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/records.hpp"

using namespace ovra::binding;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {  // tools
      auto specs = decode_tool_specs(bytes);
      if (specs) {
        SerialWriter w;
        w.write_count(specs->size());
        for (const auto& s : *specs) write_tool_spec(w, s);
        require(w.bytes() == bytes);
      }
      break;
    }
    case 1: {  // memories, capabilities, tasks_json, workflows_json
      auto texts = decode_text_list(bytes);
      if (texts) {
        SerialWriter w;
        w.write_count(texts->size());
        for (const auto& t : *texts) w.write_text(t);
        require(w.bytes() == bytes);
      }
      break;
    }
    case 2: {  // workspace_home, response
      auto text = decode_optional_text(bytes);
      if (text) {
        SerialWriter w;
        w.write_tag(text->has_value());
        if (*text) w.write_text(**text);
        require(w.bytes() == bytes);
      }
      break;
    }
    case 3: {  // a memory handler's recall answer
      auto entries = decode_memory_entries(bytes);
      if (entries) require(encode_memory_entries(*entries) == bytes);
      break;
    }
    default: {  // a run trace (what the host decodes)
      auto trace = decode_whole(bytes, read_run_trace);
      if (trace) require(encode_run_trace(*trace) == bytes);
      break;
    }
  }
  return 0;
}
