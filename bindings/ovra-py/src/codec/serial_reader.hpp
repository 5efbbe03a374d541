#pragma once
// Reading the serialised form inside a buffer: big-endian integers, IEEE 754 floats,
// texts and lists with a signed 32-bit length, optional values with a tag byte.
//
// Every read checks that enough bytes remain before it looks at them, so a reader never
// reads past its input whatever the host sent. Failures are the interface's fixed texts.
// A SerialReader is a cursor over bytes it does not own; not safe to share.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::binding {

template <class T>
using DecodeResult = std::expected<T, std::string>;

// The fixed text for a tag byte of an optional value that is neither 0 nor 1.
inline constexpr std::string_view kUnexpectedOptionalTag =
    "unexpected tag byte of an optional value (expected 0 or 1)";

class SerialReader {
 public:
  explicit SerialReader(std::string_view bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - offset_; }

  DecodeResult<uint8_t> read_u8();
  DecodeResult<int32_t> read_i32();
  DecodeResult<uint32_t> read_u32();
  DecodeResult<uint64_t> read_u64();
  DecodeResult<float> read_f32();
  // A signed 32-bit length (negative: "out of range integral type conversion attempted"),
  // then that many bytes of valid UTF-8.
  DecodeResult<std::string> read_text();
  // A list's item count: a signed 32-bit number that must not be negative.
  DecodeResult<std::size_t> read_count();
  // An optional value's tag: true for 1 (present), false for 0; anything else fails.
  DecodeResult<bool> read_tag();

  // Succeeds when every byte was read; "junk data left in buffer after lifting (count: {})"
  // otherwise.
  DecodeResult<void> finish() const;

 private:
  // Fails with "not enough bytes remaining in buffer ({} < {})" unless n bytes remain.
  DecodeResult<std::string_view> take(std::size_t n);

  std::string_view bytes_;
  std::size_t offset_ = 0;
};

// Reads a list: the count, then `read_item(reader)` once per item.
template <class ReadItem>
auto read_list(SerialReader& reader, ReadItem&& read_item)
    -> DecodeResult<std::vector<typename decltype(read_item(reader))::value_type>> {
  using Item = typename decltype(read_item(reader))::value_type;
  auto count = reader.read_count();
  if (!count) return std::unexpected(std::move(count.error()));
  std::vector<Item> items;
  // The count comes from the host: grow as items arrive rather than trusting it.
  items.reserve(std::min<std::size_t>(*count, reader.remaining()));
  for (std::size_t i = 0; i < *count; ++i) {
    auto item = read_item(reader);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// Reads an optional value: the tag, then `read_value(reader)` when present.
template <class ReadValue>
auto read_optional(SerialReader& reader, ReadValue&& read_value)
    -> DecodeResult<std::optional<typename decltype(read_value(reader))::value_type>> {
  using Value = typename decltype(read_value(reader))::value_type;
  auto present = reader.read_tag();
  if (!present) return std::unexpected(std::move(present.error()));
  if (!*present) return std::optional<Value>{};
  auto value = read_value(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<Value>{std::move(*value)};
}

// Reads one whole value from `bytes` with `read_value`; bytes left over fail.
template <class ReadValue>
auto decode_whole(std::string_view bytes, ReadValue&& read_value) -> decltype(read_value(
    std::declval<SerialReader&>())) {
  SerialReader reader(bytes);
  auto value = read_value(reader);
  if (!value) return value;
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return value;
}

}  // namespace ovra::binding
