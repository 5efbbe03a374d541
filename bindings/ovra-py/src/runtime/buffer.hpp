#pragma once
// Byte buffers as they cross the C interface: the rules a valid buffer obeys, the
// library's own allocations, and ownership of a buffer handed to the library.
//
// Every buffer the library hands out is allocated with malloc (an empty one has null
// data) and released with free, so either side may release any buffer through
// ovra_buffer_free. Functions here are thread-safe; an OwnedBuffer belongs to one thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "ovra.h"

namespace ovra::binding {

// The text a broken buffer is refused with (the caller names whose buffer it was).
inline constexpr std::string_view kBufferRuleMessage =
    "the buffer breaks the buffer rules (null data with a non-zero capacity or length, or a "
    "length above the capacity)";

// True when null data comes only with capacity and length 0, and length <= capacity.
bool buffer_is_valid(const OvraBuffer& buffer);

// Capacity 0, length 0, null data.
OvraBuffer empty_buffer();

// A new buffer holding a copy of `bytes`; empty bytes give the empty buffer. Raises a
// Fault when memory runs out. The caller owns the result.
OvraBuffer buffer_from(std::string_view bytes);

// A new zero-filled buffer of `size` bytes (capacity and length `size`); absent data when
// size is 0. Returns false, leaving `out` empty, when memory runs out.
bool allocate_buffer(uint64_t size, OvraBuffer& out);

// Grows `buffer` so that its capacity is at least length + additional, keeping its bytes.
// The buffer must be valid. Returns false, leaving the buffer unchanged, when the size
// overflows or memory runs out.
bool reserve_buffer(OvraBuffer& buffer, uint64_t additional);

// Releases a valid buffer (an empty one is fine). Never fails.
void release_buffer(const OvraBuffer& buffer);

// The bytes in use of a valid buffer.
inline std::string_view buffer_view(const OvraBuffer& buffer) {
  if (buffer.data == nullptr) return {};
  return {reinterpret_cast<const char*>(buffer.data), static_cast<std::size_t>(buffer.len)};
}

// Takes over one buffer the host handed to the library. A valid buffer is released when
// the OwnedBuffer goes; a broken one is never read, written or released.
class OwnedBuffer {
 public:
  explicit OwnedBuffer(OvraBuffer buffer);
  ~OwnedBuffer();
  OwnedBuffer(OwnedBuffer&& other) noexcept;
  OwnedBuffer& operator=(OwnedBuffer&&) = delete;
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;

  bool valid() const { return valid_; }
  // The bytes; empty for a broken buffer.
  std::string_view view() const { return valid_ ? buffer_view(buffer_) : std::string_view{}; }
  // A copy of the bytes as a string; the buffer is released at once.
  std::string take_string();

 private:
  OvraBuffer buffer_;
  bool valid_;
};

}  // namespace ovra::binding
