/*
 * Buffers any JSON value into Content, recursing through arrays and objects and taking scalars
 * through the reader's dynamic value. It also reads strings, variant identifiers, data-less
 * enumerations and whole records back out of such buffered values. Each reader mirrors the
 * reader's record rules but returns an unpositioned message, which the caller turns into a
 * positioned error.
 */
#include "workflow/records/content.hpp"

#include <utility>

#include <fmt/format.h>

namespace ovra::workflow {

json::ReadResult<Content> read_content(json::Reader& r) {
  // The first non-space character picks the branch; anything else is read as a scalar below.
  const auto c = r.peek_ws();
  Content out;
  if (c == '[') {
    if (auto e = r.enter_array(); !e) return std::unexpected(e.error());
    out.kind = Content::Kind::kSeq;
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto item = read_content(r);
      if (!item) return item;
      // Each element is read by a recursive call, so a sequence's items can themselves be
      // sequences or maps.
      out.items.push_back(std::move(*item));
    }
    if (auto e = r.leave_array(); !e) return std::unexpected(e.error());
    return out;
  }
  if (c == '{') {
    if (auto e = r.enter_object(); !e) return std::unexpected(e.error());
    out.kind = Content::Kind::kMap;
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      if (auto e = r.object_colon(); !e) return std::unexpected(e.error());
      auto item = read_content(r);
      if (!item) return item;
      // The key and its value are pushed in the same iteration, which keeps keys and items
      // parallel and keeps repeated names.
      out.keys.push_back(std::move(**key));
      out.items.push_back(std::move(*item));
    }
    if (auto e = r.leave_object(); !e) return std::unexpected(e.error());
    return out;
  }
  // Scalars: the dynamic value already keeps the three number kinds apart.
  auto v = r.read_value();
  if (!v) return std::unexpected(v.error());
  using T = nlohmann::json::value_t;
  // The kind follows the dynamic value's type tag, so an unsigned, a signed and a float value each
  // land in their own field.
  switch (v->type()) {
    case T::boolean:
      out.kind = Content::Kind::kBool;
      out.boolean = v->get<bool>();
      break;
    case T::number_unsigned:
      out.kind = Content::Kind::kUnsigned;
      out.unsigned_value = v->get<uint64_t>();
      break;
    case T::number_integer:
      out.kind = Content::Kind::kSigned;
      out.signed_value = v->get<int64_t>();
      break;
    case T::number_float:
      out.kind = Content::Kind::kFloat;
      out.float_value = v->get<double>();
      break;
    case T::string:
      out.kind = Content::Kind::kString;
      // The string is moved out of the temporary dynamic value instead of copied.
      out.string = std::move(v->get_ref<std::string&>());
      break;
    // The remaining type tags, null among them, become kNull; arrays and objects never reach here
    // because of the branches above.
    default:
      out.kind = Content::Kind::kNull;
      break;
  }
  return out;
}

json::Unexpected describe(const Content& value) {
  switch (value.kind) {
    case Content::Kind::kNull: return json::Unexpected::null();
    case Content::Kind::kBool: return json::Unexpected::boolean(value.boolean);
    case Content::Kind::kUnsigned: return json::Unexpected::unsigned_int(value.unsigned_value);
    case Content::Kind::kSigned: return json::Unexpected::signed_int(value.signed_value);
    case Content::Kind::kFloat: return json::Unexpected::floating(value.float_value);
    case Content::Kind::kString: return json::Unexpected::string(value.string);
    case Content::Kind::kSeq: return json::Unexpected::sequence();
    case Content::Kind::kMap: return json::Unexpected::map();
  }
  // Reached only for a kind value outside the enumeration.
  return json::Unexpected::null();
}

std::string content_invalid_type(const Content& value, std::string_view expected) {
  return json::invalid_type_message(describe(value), expected);
}

std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", name, json::expected_names(names));
}

std::expected<std::string, std::string> string_from_content(const Content& value) {
  if (!value.is_string()) return std::unexpected(content_invalid_type(value, "a string"));
  return value.string;
}

std::expected<void, std::string> assign_string(const Content& value, std::string& out) {
  auto s = string_from_content(value);
  if (!s) return std::unexpected(std::move(s.error()));
  out = std::move(*s);
  return {};
}

std::expected<void, std::string> assign_optional_string(const Content& value,
                                                        std::optional<std::string>& out) {
  // Null clears the optional. Any other non-string value fails through assign_string and leaves
  // `out` untouched.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::string s;
  if (auto e = assign_string(value, s); !e) return e;
  out = std::move(s);
  return {};
}

namespace {

std::expected<std::size_t, std::string> index_of_name(std::string_view name,
                                                      std::span<const std::string_view> names) {
  // A linear search over the names; the first equal name gives the index.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::unexpected(unknown_variant_message(name, names));
}

}  // namespace

std::expected<std::size_t, std::string> identifier_from_content(
    const Content& value, std::span<const std::string_view> names) {
  if (value.is_string()) return index_of_name(value.string, names);
  if (value.kind == Content::Kind::kUnsigned) {
    // For example, with four names the value 3 gives index 3, while 4 fails with "expected variant
    // index 0 <= i < 4". A negative number is stored as kSigned and fails as an invalid type
    // below.
    if (value.unsigned_value < names.size()) return static_cast<std::size_t>(value.unsigned_value);
    return std::unexpected(
        json::invalid_value_message(json::Unexpected::unsigned_int(value.unsigned_value),
                                    fmt::format("variant index 0 <= i < {}", names.size())));
  }
  return std::unexpected(content_invalid_type(value, "variant identifier"));
}

std::expected<std::size_t, std::string> enum_from_content(const Content& value,
                                                          std::span<const std::string_view> names) {
  if (value.is_string()) return index_of_name(value.string, names);
  if (!value.is_map()) return std::unexpected(content_invalid_type(value, "string or map"));
  // A map with no keys or with several, such as {} or {"a":null,"b":null}, is refused before any
  // name is looked up.
  if (value.keys.size() != 1) {
    return std::unexpected(
        json::invalid_value_message(json::Unexpected::map(), "map with a single key"));
  }
  auto index = index_of_name(value.keys[0], names);
  if (!index) return index;
  const Content& unit = value.items[0];
  // For example, {"always": null} and {"always": {}} are accepted, while {"always": 1} fails with
  // "expected unit".
  if (!unit.is_null() && !(unit.is_map() && unit.items.empty())) {
    return std::unexpected(content_invalid_type(unit, "unit"));
  }
  return index;
}

std::expected<void, std::string> read_content_record(const Content& value, std::string_view expected,
                                                     std::string_view array_expected,
                                                     std::span<const ContentField> fields) {
  if (value.is_map()) {
    // In the map form, each member is matched to its field by a linear scan. Faults are returned
    // in reading order, so a bad or repeated member is reported before any missing field.
    std::vector<bool> seen(fields.size(), false);
    for (std::size_t m = 0; m < value.keys.size(); ++m) {
      std::size_t i = 0;
      while (i < fields.size() && fields[i].name != value.keys[m]) ++i;
      // Members without a matching field are skipped, and a repeat of such a member is not
      // noticed.
      if (i == fields.size()) continue;
      if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", fields[i].name));
      seen[i] = true;
      if (auto e = fields[i].read(value.items[m]); !e) return e;
    }
    // Missing required fields are checked only after all members, in field order; optional and
    // default fields may be absent.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].kind == json::FieldKind::kRequired) {
        return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
      }
    }
    return {};
  }
  if (value.is_seq()) {
    // In the sequence form, fields are matched by position. A missing trailing field passes only
    // when it is kDefault, so with fields (a required, b optional) the sequence [x] fails with
    // invalid length 1.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < value.items.size()) {
        if (auto e = fields[i].read(value.items[i]); !e) return e;
        continue;
      }
      if (fields[i].kind != json::FieldKind::kDefault) {
        return std::unexpected(json::invalid_length_message(i, array_expected));
      }
    }
    // Extra elements are reported only after every field has read successfully; for example, 3
    // elements for 2 fields give "invalid length 3, expected 2 elements in sequence".
    if (value.items.size() > fields.size()) {
      const std::string in_seq = fields.size() == 1
                                     ? std::string("1 element in sequence")
                                     : fmt::format("{} elements in sequence", fields.size());
      return std::unexpected(json::invalid_length_message(value.items.size(), in_seq));
    }
    return {};
  }
  return std::unexpected(content_invalid_type(value, expected));
}

}  // namespace ovra::workflow
