#pragma once
// A guard for tests that hand a FIFO to a reader: a reader that opens the FIFO blocking
// would wait forever for a writer, so the guard plays that writer once the reader has had
// ten seconds (a reader that does not block returns long before, even on a busy machine),
// and the test fails instead of hanging.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

#include <gtest/gtest.h>

namespace ovra::testing {

// Makes a FIFO at `path` (its directory created when missing).
inline void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Calls `read` on another thread and returns what it returns. When it is still busy after
// `patience`, opens and closes the writing end of `fifo` until it returns (a blocked open
// then completes and its read sees the end), and records a test failure.
template <class Read>
auto call_with_fifo_guard(const std::filesystem::path& fifo, Read read,
                          std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  auto pending = std::async(std::launch::async, std::move(read));
  const auto give_up = std::chrono::steady_clock::now() + patience;
  bool blocked = false;
  while (pending.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() < give_up) continue;
    blocked = true;
    if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
  }
  EXPECT_FALSE(blocked) << "the reader blocked on the FIFO " << fifo;
  return pending.get();
}

}  // namespace ovra::testing
