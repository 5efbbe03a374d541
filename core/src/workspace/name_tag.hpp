#pragma once
// Keeping file names made from non-ASCII names apart. The readable part of such a file name
// keeps only ASCII letters and digits, so every name written in another script would collapse
// onto the same few files; a digest of the whole name tells them apart. Names made only of
// ASCII characters are left alone, so the files they already have stay where they are.

#include <string>
#include <string_view>

namespace ovra::workspace {

// `readable` unchanged when `name` is all ASCII. Otherwise (any byte of 0x80 or above, which
// includes bytes that are not valid UTF-8) `readable` followed by the first 16 lower-case hex
// digits of the SHA-256 of the name's bytes, after a "-" when `readable` is not empty.
std::string tag_non_ascii_name(std::string readable, std::string_view name);

}  // namespace ovra::workspace
