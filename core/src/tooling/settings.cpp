/*
 * Reads positive decimal limits from the environment; a missing or malformed value falls back to a
 * built-in default.
 */
#include "tooling/settings.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace ovra::tooling {

std::optional<unsigned long long> positive_env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view text(raw);
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts no sign or leading blanks and reports overflow as an error, the end check
  // rejects trailing text such as "10k", and zero counts as unset.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::size_t read_file_max_bytes_from_env() {
  constexpr std::size_t kDefault = 16 << 20;
  const auto bytes = positive_env("OVRA_READ_FILE_MAX_BYTES");
  return bytes ? static_cast<std::size_t>(*bytes) : kDefault;
}

}  // namespace ovra::tooling
