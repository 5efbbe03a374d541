#pragma once
// Record reading shared by every record reader.
//
// A record is read from a JSON object (keys in any order, unknown keys skipped,
// a repeated key refused with "duplicate field `{}`", the first missing required
// field in declaration order refused with "missing field `{}`") or from a JSON
// array of its fields in declaration order (an array that stops before a field
// that is neither defaulted nor otherwise given fails with
// "invalid length {position}, expected {array shape}"; more elements than fields
// fail with "trailing characters"). Enumerations are read from their name or
// from a one-key object holding null.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"

namespace ovra::json {

enum class FieldKind {
  kRequired,  // must be present
  kOptional,  // may be missing (left absent); in array form still counts as present
  kDefault,   // may be missing, keeps the value the caller initialised
};

// One field of a record: its JSON name, how it may be missing, and how to read its
// value into the record being built (the reader stands before the value).
struct Field {
  std::string_view name;
  FieldKind kind;
  std::function<ReadResult<void>(Reader&)> read;
};

struct RecordShape {
  std::string_view expected;        // "struct WorkflowRunState": the wrong-kind expectation
  std::string_view array_expected;  // "struct WorkflowRunState with 10 elements"
  bool allow_array = true;          // some records have no array form
};

// Reads one record. On success every present field has been read through its `read`.
ReadResult<void> read_record(Reader& r, const RecordShape& shape, std::span<const Field> fields);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// Reads an enumeration value: a JSON string naming a variant, or an object whose only
// member is named after the variant and holds null. Returns the variant's index.
// An unknown name fails with "unknown variant `{}`, expected {}"; any other JSON value
// fails with "expected value".
ReadResult<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names);

// Index of `name` in `names`, or the unknown-variant error (positioned by the reader).
ReadResult<std::size_t> variant_index(const Reader& r, std::string_view name,
                                      std::span<const std::string_view> names);

// Reads a JSON array, calling `element` once per element (the reader before it).
ReadResult<void> read_seq(Reader& r, const std::function<ReadResult<void>(Reader&)>& element,
                          std::string_view expected = "a sequence");

// Reads a JSON object, calling `member` with each key (the reader before its value).
ReadResult<void> read_map(Reader& r,
                          const std::function<ReadResult<void>(Reader&, std::string&&)>& member,
                          std::string_view expected = "a map");

// Field readers for the common value types. Optional values read null as absent.
ReadResult<void> read_into(Reader& r, std::string& out);
ReadResult<void> read_into(Reader& r, uint64_t& out);
ReadResult<void> read_into(Reader& r, uint32_t& out);
ReadResult<void> read_into(Reader& r, u128& out);
ReadResult<void> read_into(Reader& r, bool& out);
ReadResult<void> read_into(Reader& r, nlohmann::json& out);
ReadResult<void> read_into(Reader& r, std::vector<std::string>& out);
ReadResult<void> read_into(Reader& r, std::vector<nlohmann::json>& out);

template <class T>
ReadResult<void> read_into(Reader& r, std::optional<T>& out) {
  auto is_null = r.read_null_if_present();
  if (!is_null) return std::unexpected(is_null.error());
  if (*is_null) {
    out.reset();
    return {};
  }
  T value{};
  auto done = read_into(r, value);
  if (!done) return done;
  out = std::move(value);
  return {};
}

// A field whose value is read by read_into into `target`.
template <class T>
Field field(std::string_view name, FieldKind kind, T& target) {
  return Field{name, kind, [&target](Reader& r) { return read_into(r, target); }};
}

}  // namespace ovra::json
