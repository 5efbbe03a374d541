#pragma once
// A JSON value kept exactly as it was read, for node members whose meaning is known only
// once the node's kind has been read.
//
// Unlike the dynamic value (nlohmann::json), it keeps object members in reading order with
// repeated names, and keeps the number kinds apart (unsigned, signed, float). Readers of
// records held this way report their faults as plain messages; the caller positions them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/unexpected.hpp"

namespace ovra::workflow {

// One buffered JSON value. Plain value, not synchronised.
struct Content {
  enum class Kind { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kSeq, kMap };

  Kind kind = Kind::kNull;
  bool boolean = false;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  double float_value = 0;
  std::string string;
  std::vector<std::string> keys;  // kMap: member names in reading order, repeats kept
  std::vector<Content> items;     // kSeq: the elements; kMap: the member values, parallel to keys

  bool is_null() const { return kind == Kind::kNull; }
  bool is_string() const { return kind == Kind::kString; }
  bool is_seq() const { return kind == Kind::kSeq; }
  bool is_map() const { return kind == Kind::kMap; }
};

// Reads one value of any kind. Fails with the reader's syntax, end-of-input or
// recursion-limit error, positioned.
json::ReadResult<Content> read_content(json::Reader& r);

// How a buffered value is named in "invalid type" messages ("null", "integer `5`", "map").
json::Unexpected describe(const Content& value);

// "invalid type: {value}, expected {expected}".
std::string content_invalid_type(const Content& value, std::string_view expected);

// ---- Reading records from buffered values ---------------------------------------------
// These mirror the reader's record rules; each returns a plain message on failure.

// "unknown variant `{name}`, expected {names}".
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);

// A text: a string value, else "invalid type: ..., expected a string".
std::expected<std::string, std::string> string_from_content(const Content& value);

// Reads a text into `out`; the optional form also takes null as absent.
std::expected<void, std::string> assign_string(const Content& value, std::string& out);
std::expected<void, std::string> assign_optional_string(const Content& value,
                                                        std::optional<std::string>& out);

// A variant named by a string, or given by its index as a non-negative integer
// ("invalid value: integer `5`, expected variant index 0 <= i < 5" beyond the table).
std::expected<std::size_t, std::string> identifier_from_content(
    const Content& value, std::span<const std::string_view> names);

// An enumeration value without data: its name, or a map whose only member is the name and
// holds null (or an empty map). Other values fail with "expected string or map".
std::expected<std::size_t, std::string> enum_from_content(const Content& value,
                                                          std::span<const std::string_view> names);

// One field of a record read from a buffered value.
struct ContentField {
  std::string_view name;
  json::FieldKind kind;
  std::function<std::expected<void, std::string>(const Content&)> read;
};

// Reads a record from a map (members in any order, unknown names skipped, repeats refused,
// the first missing required field reported) or from a sequence of its fields (a short
// sequence fails at the first missing field that has no default; a long one with
// "invalid length {n}, expected {fields} elements in sequence"). Any other value fails
// with "invalid type: ..., expected {expected}".
std::expected<void, std::string> read_content_record(const Content& value, std::string_view expected,
                                                     std::string_view array_expected,
                                                     std::span<const ContentField> fields);

}  // namespace ovra::workflow
