#pragma once
// Names from outside (run ids, node ids) that the engine uses as directory names.

#include <string>
#include <string_view>

namespace ovra::workflow {

// True when `name` names exactly one entry inside a directory: not empty, not "." or
// "..", and without "/" or NUL.
bool is_single_path_component(std::string_view name);

// The invalid-input text for a refused name: "invalid {what}: not a single path component".
std::string path_component_error(std::string_view what);

}  // namespace ovra::workflow
