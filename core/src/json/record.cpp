/*
 * Reads records, enumerations, sequences and maps from a Reader by driving callbacks. read_record
 * peeks at the first non-space character and hands an object to read_object_form or an array to
 * read_array_form. Both call each Field's read in the order the values appear, so the field
 * callbacks fill the record being built. read_variant accepts a name or a one-member object, and
 * read_seq and read_map call a callback per element; the read_into overloads are the callbacks for
 * common types. Every failure returns at once with the reader's error, without leaving the open
 * container.
 */
#include "json/record.hpp"

#include <fmt/format.h>

#include "json/unexpected.hpp"

namespace ovra::json {

namespace {

ReadResult<void> read_object_form(Reader& r, std::span<const Field> fields) {
  if (auto e = r.enter_object(); !e) return e;
  // One flag per declared field, set when its key is read; it refuses a second occurrence and
  // finds missing required fields at the end.
  std::vector<bool> seen(fields.size(), false);
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != **key) ++i;
    // An unknown key still needs its colon and value consumed so that the next key is read from
    // the right place.
    if (i == fields.size()) {
      if (auto e = r.object_colon(); !e) return e;
      if (auto e = r.skip_value(); !e) return e;
      continue;
    }
    if (seen[i]) {
      // peek_ws moves past white space after the key, so the error position points at the colon
      // rather than the end of the key.
      r.peek_ws();  // the error stands where the colon would be read
      return std::unexpected(r.error(fmt::format("duplicate field `{}`", fields[i].name)));
    }
    seen[i] = true;
    if (auto e = r.object_colon(); !e) return e;
    if (auto e = fields[i].read(r); !e) return e;
  }
  // Checked in declaration order, so with required fields a and b both missing the message names
  // `a`; kOptional and kDefault fields may stay unseen.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].kind == FieldKind::kRequired) {
      (void)r.leave_object();  // the error is reported after the closing brace
      return std::unexpected(r.error(fmt::format("missing field `{}`", fields[i].name)));
    }
  }
  return r.leave_object();
}

ReadResult<void> read_array_form(Reader& r, const RecordShape& shape, std::span<const Field> fields) {
  if (auto e = r.enter_array(); !e) return e;
  // At most one element is read per field; elements beyond the last field are left for
  // leave_array.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    // Example with fields (required, default, optional, default): [1] ends at i = 1, the scan
    // passes the default and stops at the optional field, giving "invalid length 2, ..."; [1, 2,
    // 3] ends at i = 3, j reaches 4 and reading succeeds. An optional field still needs an element
    // here.
    if (!*more) {
      // Fields with defaults may be left out at the end; the first other one may not.
      std::size_t j = i;
      while (j < fields.size() && fields[j].kind == FieldKind::kDefault) ++j;
      if (j == fields.size()) break;
      (void)r.leave_array();
      return std::unexpected(r.error(invalid_length_message(j, shape.array_expected)));
    }
    if (auto e = fields[i].read(r); !e) return e;
  }
  return r.leave_array();
}

}  // namespace

// An empty result from peek_ws means end of input; a '[' with allow_array false falls through to
// invalid_type like any other wrong kind.
ReadResult<void> read_record(Reader& r, const RecordShape& shape, std::span<const Field> fields) {
  const auto c = r.peek_ws();
  if (c == '{') return read_object_form(r, fields);
  if (c == '[' && shape.allow_array) return read_array_form(r, shape, fields);
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  return std::unexpected(r.invalid_type(shape.expected));
}

std::string expected_names(std::span<const std::string_view> names) {
  // Examples: no names gives "nothing", three give "one of `a`, `b`, `c`".
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

ReadResult<std::size_t> variant_index(const Reader& r, std::string_view name,
                                      std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first equal name wins, so its index is the one returned.
    if (names[i] == name) return i;
  }
  return std::unexpected(
      r.error(fmt::format("unknown variant `{}`, expected {}", name, expected_names(names))));
}

ReadResult<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names) {
  const auto c = r.peek_ws();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c == '"') {
    auto name = r.read_string("variant identifier");
    if (!name) return std::unexpected(name.error());
    return variant_index(r, *name, names);
  }
  if (*c != '{') return std::unexpected(r.peek_error("expected value"));
  // {"name": null}: the object must hold exactly the variant's name with a null value.
  if (auto e = r.enter_object(); !e) return std::unexpected(e.error());
  // The key is read with read_string directly, so an empty object `{}` fails here.
  auto key = r.read_string("variant identifier");
  if (!key) return std::unexpected(key.error());
  auto index = variant_index(r, *key, names);
  if (!index) return index;
  if (auto e = r.object_colon(); !e) return std::unexpected(e.error());
  if (auto e = r.read_unit("unit"); !e) return std::unexpected(e.error());
  // After the null only '}' may follow; a second member, as in {"a": null, "b": null}, fails with
  // "expected value".
  const auto end = r.peek_ws();
  if (!end) return std::unexpected(r.error("EOF while parsing an object"));
  if (*end != '}') return std::unexpected(r.error("expected value"));
  if (auto e = r.leave_object(); !e) return std::unexpected(e.error());
  return index;
}

ReadResult<void> read_seq(Reader& r, const std::function<ReadResult<void>(Reader&)>& element,
                          std::string_view expected) {
  // The loop ends when next_element reports no more elements; an error from `element` stops
  // reading at once.
  if (auto e = r.enter_array(expected); !e) return e;
  while (true) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (auto e = element(r); !e) return e;
  }
  return r.leave_array();
}

ReadResult<void> read_map(Reader& r,
                          const std::function<ReadResult<void>(Reader&, std::string&&)>& member,
                          std::string_view expected) {
  if (auto e = r.enter_object(expected); !e) return e;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (auto e = r.object_colon(); !e) return e;
    // The key is moved into the callback, which owns it from then on.
    if (auto e = member(r, std::move(**key)); !e) return e;
  }
  return r.leave_object();
}

template <class T, class Read>
static ReadResult<void> assign(T& out, Read&& read) {
  auto v = read();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

ReadResult<void> read_into(Reader& r, std::string& out) { return assign(out, [&] { return r.read_string(); }); }
ReadResult<void> read_into(Reader& r, uint64_t& out) { return assign(out, [&] { return r.read_u64(); }); }
ReadResult<void> read_into(Reader& r, uint32_t& out) { return assign(out, [&] { return r.read_u32(); }); }
ReadResult<void> read_into(Reader& r, u128& out) { return assign(out, [&] { return r.read_u128(); }); }
ReadResult<void> read_into(Reader& r, bool& out) { return assign(out, [&] { return r.read_bool(); }); }
ReadResult<void> read_into(Reader& r, nlohmann::json& out) { return assign(out, [&] { return r.read_value(); }); }

ReadResult<void> read_into(Reader& r, std::vector<std::string>& out) {
  // Cleared first; on failure `out` holds the elements read before the error.
  out.clear();
  return read_seq(r, [&out](Reader& rr) -> ReadResult<void> {
    auto s = rr.read_string();
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
    return {};
  });
}

ReadResult<void> read_into(Reader& r, std::vector<nlohmann::json>& out) {
  out.clear();
  return read_seq(r, [&out](Reader& rr) -> ReadResult<void> {
    auto v = rr.read_value();
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
    return {};
  });
}

}  // namespace ovra::json
