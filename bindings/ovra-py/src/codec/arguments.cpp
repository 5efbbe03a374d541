/*
 * Formats argument failure texts and reports the first invalid buffer in the order given; buffers
 * after it are not checked.
 */
#include "codec/arguments.hpp"

#include <fmt/format.h>

namespace ovra::binding {

std::string convert_failure(std::string_view argument, std::string_view error) {
  return fmt::format("Failed to convert arg '{}':\n{}", argument, error);
}

std::optional<std::string> refuse_broken_buffers(std::initializer_list<const ArgumentBuffer*> arguments) {
  for (const ArgumentBuffer* argument : arguments) {
    if (!argument->valid()) return convert_failure(argument->name(), kBufferRuleMessage);
  }
  return std::nullopt;
}

}  // namespace ovra::binding
