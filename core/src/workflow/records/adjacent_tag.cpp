/*
 * Reads an adjacently tagged record, choosing the array or object form from the first non-space
 * character. In the object form the "type" member decides how "value" is read. When "value" comes
 * first, it is buffered as Content and converted through value_from_content once the tag is known.
 * Unrelated members are skipped, and a repeated "type" or "value" is refused as a duplicate. The
 * value is stored only through the shape's callbacks; these functions return only the variant
 * index.
 */
#include "workflow/records/adjacent_tag.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "json/record.hpp"
#include "json/unexpected.hpp"

namespace ovra::workflow {

using json::Reader;
using json::ReadResult;

json::ReadError object_error(Reader& r, std::string message) {
  if (r.peek_ws() == '}') (void)r.leave_object();
  return r.error(std::move(message));
}

namespace {

enum class Member { kTag, kValue };

json::ReadError duplicate(Reader& r, std::string_view name) {
  r.peek_ws();  // the error stands where the colon would be read
  return r.error(fmt::format("duplicate field `{}`", name));
}

// Advances to the next "type" or "value" key (its colon still unread), skipping the
// members of any other name; absent at the end of the object.
ReadResult<std::optional<Member>> next_relevant_key(Reader& r) {
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::optional<Member>{};
    if (**key == "type") return Member::kTag;
    if (**key == "value") return Member::kValue;
    // For any other member, the colon and the whole value are consumed, and the loop moves on to
    // the next key.
    if (auto e = r.object_colon(); !e) return std::unexpected(e.error());
    if (auto e = r.skip_value(); !e) return std::unexpected(e.error());
  }
}

ReadResult<std::size_t> read_tag(Reader& r, const AdjacentlyTagged& shape) {
  if (auto e = r.object_colon(); !e) return std::unexpected(e.error());
  return json::read_variant(r, shape.names);
}

ReadResult<std::size_t> read_array_form(Reader& r, const AdjacentlyTagged& shape) {
  if (auto e = r.enter_array(); !e) return std::unexpected(e.error());
  auto more = r.next_element();
  if (!more) return std::unexpected(more.error());
  // For example, "[]" fails with invalid length 0, and ["condition"] alone fails with invalid
  // length 1.
  if (!*more) {
    (void)r.leave_array();
    return std::unexpected(r.error(json::invalid_length_message(0, shape.expecting)));
  }
  // In the array form the name is read as a plain identifier: a string only.
  auto name = r.read_string("variant identifier");
  if (!name) return std::unexpected(name.error());
  auto index = json::variant_index(r, *name, shape.names);
  if (!index) return index;
  more = r.next_element();
  if (!more) return std::unexpected(more.error());
  if (!*more) {
    (void)r.leave_array();
    return std::unexpected(r.error(json::invalid_length_message(1, shape.expecting)));
  }
  // The value is read with the variant already known, and leave_array then has to find the end of
  // the array.
  if (auto e = shape.read_value(r, *index); !e) return std::unexpected(e.error());
  if (auto e = r.leave_array(); !e) return std::unexpected(e.error());
  return index;
}

ReadResult<std::size_t> read_object_form(Reader& r, const AdjacentlyTagged& shape) {
  if (auto e = r.enter_object(); !e) return std::unexpected(e.error());
  auto first = next_relevant_key(r);
  if (!first) return std::unexpected(first.error());
  // An object that is empty, or holds only unrelated members, reports a missing "type" even for
  // variants that need no value.
  if (!*first) return std::unexpected(object_error(r, "missing field `type`"));

  std::size_t index = 0;
  if (**first == Member::kTag) {
    auto tag = read_tag(r, shape);
    if (!tag) return tag;
    index = *tag;
    auto second = next_relevant_key(r);
    if (!second) return std::unexpected(second.error());
    if (!*second) {
      // For example, {"type":"always"} is accepted with no "value", while {"type":"condition"}
      // fails here because needs_value holds for it.
      if (shape.needs_value(index)) return std::unexpected(object_error(r, "missing field `value`"));
      if (auto e = r.leave_object(); !e) return std::unexpected(e.error());
      return index;
    }
    // A second "type" before any "value" is reported at that key.
    if (**second == Member::kTag) return std::unexpected(duplicate(r, "type"));
    if (auto e = r.object_colon(); !e) return std::unexpected(e.error());
    if (auto e = shape.read_value(r, index); !e) return std::unexpected(e.error());
  } else {
    // The value comes first: keep it until the name says how to read it.
    if (auto e = r.object_colon(); !e) return std::unexpected(e.error());
    // The value is buffered because its reading rules depend on the tag that follows; Content
    // keeps the number kinds and member order it was read with.
    auto buffered = read_content(r);
    if (!buffered) return std::unexpected(buffered.error());
    auto second = next_relevant_key(r);
    if (!second) return std::unexpected(second.error());
    if (!*second) return std::unexpected(object_error(r, "missing field `type`"));
    if (**second == Member::kValue) return std::unexpected(duplicate(r, "value"));
    auto tag = read_tag(r, shape);
    if (!tag) return tag;
    index = *tag;
    // value_from_content returns a plain message, which object_error positions where the reader
    // stands, after the "type" member.
    if (auto v = shape.value_from_content(*buffered, index); !v) {
      return std::unexpected(object_error(r, std::move(v.error())));
    }
  }
  // Once both members are read, next_relevant_key still skips unrelated members, and any further
  // "type" or "value" is a duplicate.
  auto rest = next_relevant_key(r);
  if (!rest) return std::unexpected(rest.error());
  if (*rest) return std::unexpected(duplicate(r, **rest == Member::kTag ? "type" : "value"));
  if (auto e = r.leave_object(); !e) return std::unexpected(e.error());
  return index;
}

}  // namespace

ReadResult<std::size_t> read_adjacently_tagged(Reader& r, const AdjacentlyTagged& shape) {
  const auto c = r.peek_ws();
  if (c == '[') return read_array_form(r, shape);
  if (c == '{') return read_object_form(r, shape);
  // Any value that is neither an array nor an object fails as an invalid type naming
  // shape.expecting.
  return std::unexpected(r.invalid_type(shape.expecting));
}

}  // namespace ovra::workflow
