#include "memory/words.hpp"

#include <cstddef>

#include "support/utf8.hpp"

namespace ovra::memory {
namespace {

// Decodes the character at `i` and advances past it. A byte that does not start a
// well-formed sequence stands alone and is never white space.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t width = 1;
  char32_t c = b0;
  if (b0 >= 0xF0 && b0 < 0xF8) {
    width = 4;
    c = b0 & 0x07;
  } else if (b0 >= 0xE0) {
    width = 3;
    c = b0 & 0x0F;
  } else if (b0 >= 0xC0) {
    width = 2;
    c = b0 & 0x1F;
  }
  if (b0 < 0x80 || b0 >= 0xF8 || (b0 >= 0x80 && b0 < 0xC0) || i + width > s.size()) {
    ++i;
    return b0 < 0x80 ? b0 : 0xFFFD;
  }
  for (std::size_t k = 1; k < width; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += width;
  return c;
}

}  // namespace

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const bool space = is_unicode_whitespace(next_char(text, i));
    if (space) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, at - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace ovra::memory
