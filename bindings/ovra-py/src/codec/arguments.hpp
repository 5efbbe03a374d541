#pragma once
// Taking the arguments of an exported call: every buffer the host passed is owned by the
// library from the start of the call and released in every case; a buffer that breaks
// the buffer rules is refused before any argument is read, and never touched.

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/records.hpp"
#include "runtime/buffer.hpp"

namespace ovra::binding {

// "Failed to convert arg '{}':\n{}": how a decoding failure reaches the host.
std::string convert_failure(std::string_view argument, std::string_view error);

// One buffer argument and its name as failure texts show it.
class ArgumentBuffer {
 public:
  ArgumentBuffer(std::string_view name, OvraBuffer buffer) : name_(name), buffer_(buffer) {}

  std::string_view name() const { return name_; }
  bool valid() const { return buffer_.valid(); }

  // The bytes as a text, unchanged (no UTF-8 check); the buffer is released.
  std::string take_text() { return buffer_.take_string(); }
  // Decodes the whole buffer with `decode` (a function of the bytes); the buffer is
  // released. A failure comes back as convert_failure(name, error).
  template <class Decode>
  auto take_decoded(Decode&& decode) -> std::expected<typename decltype(decode(
      std::string_view{}))::value_type, std::string> {
    auto decoded = decode(buffer_.view());
    buffer_.take_string();
    if (!decoded) return std::unexpected(convert_failure(name_, decoded.error()));
    return std::move(*decoded);
  }

 private:
  std::string_view name_;
  OwnedBuffer buffer_;
};

// The refusal of the first broken buffer among `arguments`, in order:
// convert_failure(name, kBufferRuleMessage). Absent when every buffer is valid.
std::optional<std::string> refuse_broken_buffers(std::initializer_list<const ArgumentBuffer*> arguments);

}  // namespace ovra::binding
