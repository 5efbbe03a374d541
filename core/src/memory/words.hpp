#pragma once
// Word splitting shared by the router and the structured store. Pure functions.

#include <string_view>
#include <vector>

namespace ovra::memory {

// The words of `text`: the pieces between runs of Unicode white space, none empty.
// The views point into `text`.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace ovra::memory
