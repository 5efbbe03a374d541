#pragma once
// Ownership of one file descriptor.

#include <unistd.h>

#include <utility>

namespace ovra::fs {

// Owns one descriptor and closes it when destroyed. Movable, not copyable; not
// synchronised (one owner at a time).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now; returns close()'s result, which reports errors a deferred write may only
  // show at close (0 when nothing was open).
  int close() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
  }
  void reset() { close(); }

 private:
  int fd_ = -1;
};

}  // namespace ovra::fs
