/*
 * Validates external names used as single directory entries, and formats the message that refuses
 * one.
 */
#include "workflow/path_component.hpp"

#include <fmt/format.h>

namespace ovra::workflow {

bool is_single_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // NUL is checked explicitly because a string_view may hold embedded NULs.
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string path_component_error(std::string_view what) {
  return fmt::format("invalid {}: not a single path component", what);
}

}  // namespace ovra::workflow
