#pragma once
// Reading of the two records written as {"type": name, "value": ...} (task targets and
// edge transitions): the two members in either order with other members skipped, or the
// two-element array [name, value].

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "workflow/records/content.hpp"

namespace ovra::workflow {

// How one such record reads its value member. Plain description, used during one call.
struct AdjacentlyTagged {
  std::string_view expecting;                  // "adjacently tagged enum TaskTarget"
  std::span<const std::string_view> names;     // variant names in index order
  std::function<bool(std::size_t)> needs_value;  // false: "value" may be missing
  // Reads the value member of variant `index` at the reader's position.
  std::function<json::ReadResult<void>(json::Reader&, std::size_t)> read_value;
  // Reads a value member that came before "type" and was buffered; a message on failure.
  std::function<std::expected<void, std::string>(const Content&, std::size_t)> value_from_content;
};

// Reads one record; returns the variant's index (its value stored through the callbacks),
// or the positioned error of the first fault.
json::ReadResult<std::size_t> read_adjacently_tagged(json::Reader& r, const AdjacentlyTagged& shape);

// An error raised while an object is open: white space is skipped and a closing brace
// right after it is consumed before the position is taken, as for the reader's own records.
json::ReadError object_error(json::Reader& r, std::string message);

}  // namespace ovra::workflow
