#pragma once
// Writing the serialised form: the mirror of SerialReader. Not safe to share.

#include <cstdint>
#include <string>
#include <string_view>

namespace ovra::binding {

// The largest text length and item count the form can carry (signed 32-bit).
inline constexpr std::size_t kMaxSerialLength = 2147483647;

class SerialWriter {
 public:
  void write_u8(uint8_t v);
  void write_i32(int32_t v);
  void write_u32(uint32_t v);
  void write_u64(uint64_t v);
  void write_f32(float v);
  // The byte length, then the bytes. Raises a Fault for a text above kMaxSerialLength.
  void write_text(std::string_view text);
  // A list's item count. Raises a Fault above kMaxSerialLength.
  void write_count(std::size_t count);
  void write_tag(bool present) { write_u8(present ? 1 : 0); }

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace ovra::binding
