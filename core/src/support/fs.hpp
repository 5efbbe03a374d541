#pragma once
// File-system helpers. Every failure is a text in the system's own form:
// the OS description followed by the code, "{strerror} (os error {errno})".
// All functions are thread-safe (they share no state); files are not locked.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ovra::fs {

using Path = std::filesystem::path;
template <class T>
using Result = std::expected<T, std::string>;

// "{strerror(code)} (os error {code})".
std::string os_error_text(int code);

// True when the path exists; false only when the OS says "no such file or directory"
// (ENOENT); any other failure (permission, not a directory, ...) is an error.
Result<bool> exists(const Path& p);

// Creates the directory and every missing parent; an existing directory is fine.
Result<void> create_dir_all(const Path& p);

// Where reading a whole file failed: opening it, or reading what was opened.
enum class ReadStage { kOpen, kRead };

// A failed read: its stage and the text ("{strerror} (os error {errno})", or
// "not a regular file"). Plain value.
struct ReadFailure {
  ReadStage stage;
  std::string text;
};

// The first bytes of a file and how many bytes past them were left unread. Plain value.
struct FileBytes {
  std::string bytes;
  uint64_t unread = 0;
};

// Reads the file open on `fd` (borrowed, left open) from its current offset, keeping at most
// `max_bytes`; the size of the rest is taken from the file's size. Only a regular file is
// read: a directory fails with "Is a directory (os error 21)", anything else (a FIFO, a
// device, a socket) with "not a regular file", so that a reader never blocks on one. A
// failing read gives its OS error text.
Result<FileBytes> read_regular_fd(int fd, std::size_t max_bytes);

// Reads a whole regular file. The file is opened without blocking, so a FIFO fails at
// once: failures to open are kOpen, the refusals of read_regular_fd and read errors kRead.
std::expected<std::string, ReadFailure> read_regular_file(const Path& p);

// read_regular_file with only the failure's text / the same for UTF-8 text ("stream did
// not contain valid UTF-8" when the bytes are not UTF-8).
Result<std::string> read_bytes(const Path& p);
Result<std::string> read_to_string(const Path& p);

// `bytes` as they are when they are UTF-8 text, else the failure of read_to_string.
Result<std::string> require_utf8(std::string bytes);

// Replaces the file's content whole: writes a fresh temporary file ".{name}.ovra-tmp" in
// the same directory, flushes it to disk and renames it over the target, so that a crash
// leaves either the old or the new content, never a mix. A rewrite keeps the target's
// permission bits. The parent directory must exist. On failure the old file is untouched
// and the temporary file removed. Saves of one target (from any thread or process) take
// turns on the temporary name, so a save killed part-way leaves at most that one file,
// which the target's next save removes; whatever else stands at that name (a symlink, a
// FIFO) is removed too, never written through.
Result<void> write_atomic(const Path& p, std::string_view content);

// write_atomic for the entry `name` (one path component) of the directory open on
// `dir_fd` (borrowed; an O_PATH descriptor will do). The temporary file and the rename go
// through the descriptor, so the file lands in that very directory whatever its path has
// become meanwhile.
Result<void> write_atomic_at(int dir_fd, std::string_view name, std::string_view content);

// Appends `line` followed by "\n" in one write (the file is created when missing).
Result<void> append_line(const Path& p, std::string_view line);

}  // namespace ovra::fs
