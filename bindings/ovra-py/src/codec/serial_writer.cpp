/*
 * Appends each value to the output string, most significant byte first, mirroring SerialReader.
 * Lengths and counts are checked against the signed 32-bit limit and raise a Fault when too large.
 */
#include "codec/serial_writer.hpp"

#include <bit>

#include <fmt/format.h>

#include "runtime/fault.hpp"

namespace ovra::binding {

namespace {

template <class Int>
void append_big_endian(std::string& out, Int value) {
  // The shift starts at the top byte: for uint32_t it goes 24, 16, 8, 0, so 258 is written as 00
  // 00 01 02.
  for (int shift = (sizeof(Int) - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

}  // namespace

void SerialWriter::write_u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
void SerialWriter::write_u32(uint32_t v) { append_big_endian(out_, v); }
void SerialWriter::write_i32(int32_t v) { append_big_endian(out_, static_cast<uint32_t>(v)); }
void SerialWriter::write_u64(uint64_t v) { append_big_endian(out_, v); }
void SerialWriter::write_f32(float v) { append_big_endian(out_, std::bit_cast<uint32_t>(v)); }

void SerialWriter::write_count(std::size_t count) {
  if (count > kMaxSerialLength) {
    raise_fault(fmt::format("cannot encode a length of {} (at most {})", count, kMaxSerialLength));
  }
  write_i32(static_cast<int32_t>(count));
}

void SerialWriter::write_text(std::string_view text) {
  write_count(text.size());
  out_.append(text);
}

}  // namespace ovra::binding
