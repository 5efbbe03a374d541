/*
 * Creates, grows, checks and frees the C-interface byte buffers with malloc, calloc, realloc and
 * free. OwnedBuffer records at construction whether a host buffer passes buffer_is_valid, and
 * frees only a valid one, on destruction or in take_string.
 */
#include "runtime/buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "runtime/fault.hpp"

namespace ovra::binding {

bool buffer_is_valid(const OvraBuffer& buffer) {
  // Null data is allowed only for the empty buffer; non-null data with capacity 0 still passes
  // while len is 0.
  if (buffer.data == nullptr && (buffer.capacity != 0 || buffer.len != 0)) return false;
  return buffer.len <= buffer.capacity;
}

OvraBuffer empty_buffer() { return OvraBuffer{0, 0, nullptr}; }

OvraBuffer buffer_from(std::string_view bytes) {
  if (bytes.empty()) return empty_buffer();
  auto* data = static_cast<uint8_t*>(std::malloc(bytes.size()));
  if (data == nullptr) raise_fault("out of memory while allocating a buffer");
  std::memcpy(data, bytes.data(), bytes.size());
  return OvraBuffer{bytes.size(), bytes.size(), data};
}

bool allocate_buffer(uint64_t size, OvraBuffer& out) {
  out = empty_buffer();
  if (size == 0) return true;
  if (size > std::numeric_limits<std::size_t>::max()) return false;
  auto* data = static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
  if (data == nullptr) return false;
  out = OvraBuffer{size, size, data};
  return true;
}

bool reserve_buffer(OvraBuffer& buffer, uint64_t additional) {
  // Rejects a len + additional that would wrap past the uint64_t range before the sum is formed.
  if (additional > std::numeric_limits<uint64_t>::max() - buffer.len) return false;
  const uint64_t wanted = buffer.len + additional;
  if (wanted <= buffer.capacity) return true;
  if (wanted > std::numeric_limits<std::size_t>::max()) return false;
  // Grow at least geometrically so that repeated small reserves stay cheap.
  uint64_t capacity = std::max(wanted, buffer.capacity * 2);
  // With len 10, capacity 16 and additional 10, wanted is 20 and doubling gives 32; if doubling
  // passes size_t's range, the exact wanted size is requested instead.
  if (capacity > std::numeric_limits<std::size_t>::max()) capacity = wanted;
  void* grown = std::realloc(buffer.data, static_cast<std::size_t>(capacity));
  // A failed realloc leaves the old block in place, so the buffer stays unchanged and still owned.
  if (grown == nullptr) return false;
  buffer.data = static_cast<uint8_t*>(grown);
  buffer.capacity = capacity;
  return true;
}

void release_buffer(const OvraBuffer& buffer) { std::free(buffer.data); }

OwnedBuffer::OwnedBuffer(OvraBuffer buffer) : buffer_(buffer), valid_(buffer_is_valid(buffer)) {}

OwnedBuffer::~OwnedBuffer() {
  if (valid_) release_buffer(buffer_);
}

OwnedBuffer::OwnedBuffer(OwnedBuffer&& other) noexcept
    : buffer_(std::exchange(other.buffer_, empty_buffer())), valid_(other.valid_) {}

std::string OwnedBuffer::take_string() {
  std::string out(view());
  if (valid_) release_buffer(buffer_);
  // valid_ stays true, so the later destructor frees null here rather than the released block.
  buffer_ = empty_buffer();
  return out;
}

}  // namespace ovra::binding
