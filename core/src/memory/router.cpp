/*
 * Maps a free-text query to a list of store names and a fixed entry limit, applying phrase rules
 * to its trimmed, ASCII-lowercased form. Rules are checked in order and the first that applies
 * wins. Names that are not configured are then dropped.
 */
#include "memory/router.hpp"

#include <algorithm>
#include <array>

#include "memory/words.hpp"
#include "support/utf8.hpp"

namespace ovra::memory {
namespace {

constexpr std::size_t kRouteLimit = 6;

constexpr std::array<std::string_view, 6> kRecapPhrases = {
    "summarize", "summary", "what have we done", "what did we do", "recap", "give me a summary"};

constexpr std::array<std::string_view, 10> kFactPhrases = {
    "remember",  "recall",  "what is my",    "what's my",   "who is",
    "who am i",  "my name", "my preference", "my favorite", "my favourite"};

constexpr std::array<std::string_view, 8> kShortReplyWords = {"ok",  "do",   "go",   "now",
                                                              "yes", "okay", "sure", "continue"};

template <std::size_t N>
bool contains_any(std::string_view q, const std::array<std::string_view, N>& phrases) {
  // This is a plain substring search, so a phrase also matches inside longer words: "remembered"
  // matches "remember".
  return std::any_of(phrases.begin(), phrases.end(),
                     [q](std::string_view p) { return q.find(p) != std::string_view::npos; });
}

}  // namespace

DefaultMemoryRouter::DefaultMemoryRouter(std::vector<std::string> memories)
    : memories_(std::move(memories)) {}

MemoryRoute DefaultMemoryRouter::route(std::string_view query) {
  const std::string q = ascii_lowercase(trim(query));
  std::vector<std::string_view> chosen;
  // Recap is tested first, so "recap and remember my name" goes to the summary alone.
  if (contains_any(q, kRecapPhrases)) {
    chosen = {"summary"};
  } else if (contains_any(q, kFactPhrases)) {
    chosen = {"structured", "summary"};
  } else {
    const auto words = split_whitespace(q);
    // The first word must equal a listed word exactly, punctuation included. "ok do it" counts as
    // a short reply, but "ok, do it" does not, because its first word is "ok,".
    const bool short_reply =
        !words.empty() && words.size() <= 4 &&
        std::find(kShortReplyWords.begin(), kShortReplyWords.end(), words.front()) !=
            kShortReplyWords.end();
    if (short_reply) {
      chosen = {"sliding_window"};
    } else {
      chosen = {"sliding_window", "structured"};
    }
  }
  // The name list may come back empty when none of the chosen stores is configured; the limit
  // stays 6 regardless.
  return MemoryRoute{keep_configured(chosen), kRouteLimit};
}

std::vector<std::string> DefaultMemoryRouter::keep_configured(
    const std::vector<std::string_view>& route) const {
  std::vector<std::string> kept;
  for (std::string_view name : route) {
    if (std::find(memories_.begin(), memories_.end(), name) != memories_.end()) {
      kept.emplace_back(name);
    }
  }
  return kept;
}

}  // namespace ovra::memory
