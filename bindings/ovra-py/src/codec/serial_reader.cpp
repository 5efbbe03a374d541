/*
 * Implements the checked reads. take is the one place that checks the bytes left and moves the
 * cursor, and every typed read builds on it. Integers are assembled most significant byte first.
 * Texts are a non-negative length, that many bytes, then a UTF-8 check.
 */
#include "codec/serial_reader.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace ovra::binding {

namespace {

constexpr std::string_view kOutOfRange = "out of range integral type conversion attempted";

template <class Int>
Int big_endian(std::string_view bytes) {
  Int value = 0;
  // Each byte goes through unsigned char so a byte above 0x7F is not sign-extended; bytes 00 00 01
  // 02 fold to 258.
  for (const char c : bytes) value = static_cast<Int>((value << 8) | static_cast<unsigned char>(c));
  return value;
}

}  // namespace

DecodeResult<std::string_view> SerialReader::take(std::size_t n) {
  // Checking before substr keeps the view inside the input, whatever length the host claims.
  if (remaining() < n) {
    return std::unexpected(
        fmt::format("not enough bytes remaining in buffer ({} < {})", remaining(), n));
  }
  std::string_view out = bytes_.substr(offset_, n);
  offset_ += n;
  return out;
}

DecodeResult<uint8_t> SerialReader::read_u8() {
  auto bytes = take(1);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return static_cast<uint8_t>((*bytes)[0]);
}

DecodeResult<uint32_t> SerialReader::read_u32() {
  auto bytes = take(4);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return big_endian<uint32_t>(*bytes);
}

DecodeResult<int32_t> SerialReader::read_i32() {
  auto value = read_u32();
  if (!value) return std::unexpected(std::move(value.error()));
  // The bits are reinterpreted as two's complement: FF FF FF FF reads as -1.
  return static_cast<int32_t>(*value);
}

DecodeResult<uint64_t> SerialReader::read_u64() {
  auto bytes = take(8);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return big_endian<uint64_t>(*bytes);
}

DecodeResult<float> SerialReader::read_f32() {
  auto bits = read_u32();
  if (!bits) return std::unexpected(std::move(bits.error()));
  // The four bytes are the float's bit pattern, copied as-is rather than converted as a number.
  return std::bit_cast<float>(*bits);
}

DecodeResult<std::size_t> SerialReader::read_count() {
  auto count = read_i32();
  if (!count) return std::unexpected(std::move(count.error()));
  // A negative length is refused here; otherwise -1 would become a huge size_t.
  if (*count < 0) return std::unexpected(std::string(kOutOfRange));
  return static_cast<std::size_t>(*count);
}

DecodeResult<std::string> SerialReader::read_text() {
  auto length = read_count();
  if (!length) return std::unexpected(std::move(length.error()));
  auto bytes = take(*length);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The UTF-8 check runs after take, so a short buffer reports the byte shortfall rather than an
  // encoding error.
  if (auto bad = validate_utf8(*bytes)) return std::unexpected(bad->message());
  return std::string(*bytes);
}

DecodeResult<bool> SerialReader::read_tag() {
  auto tag = read_u8();
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (*tag > 1) return std::unexpected(std::string(kUnexpectedOptionalTag));
  return *tag == 1;
}

DecodeResult<void> SerialReader::finish() const {
  // Leftover bytes after a complete value fail the decode even though that value was read
  // correctly.
  if (remaining() != 0) {
    return std::unexpected(
        fmt::format("junk data left in buffer after lifting (count: {})", remaining()));
  }
  return {};
}

}  // namespace ovra::binding
