#include "workspace/name_tag.hpp"

#include <algorithm>
#include <cstddef>

#include "support/sha256.hpp"

namespace ovra::workspace {
namespace {

// 64 bits of the digest: collisions among the names of one workspace are out of reach.
constexpr std::size_t kTagDigits = 16;

bool is_ascii(std::string_view name) {
  return std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string tag_non_ascii_name(std::string readable, std::string_view name) {
  if (is_ascii(name)) return readable;
  if (!readable.empty()) readable.push_back('-');
  readable += sha256_hex(name).substr(0, kTagDigits);
  return readable;
}

}  // namespace ovra::workspace
