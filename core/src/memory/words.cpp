/*
 * Splits text into words at Unicode white space. It walks the text one decoded character at a
 * time, remembers where the current word starts and cuts the word at the next space.
 */
#include "memory/words.hpp"

#include <cstddef>

#include "support/utf8.hpp"

namespace ovra::memory {

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    // decode_char_at moves i past the character, so at keeps the character's start.
    const bool space = is_unicode_whitespace(decode_char_at(text, i));
    if (space) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, at - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace ovra::memory
