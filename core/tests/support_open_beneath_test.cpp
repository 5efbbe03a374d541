#include "support/open_beneath.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "scratch_test_support.hpp"
#include "support/fs.hpp"

namespace ovra::fs {
namespace {

namespace stdfs = std::filesystem;

using Opener = std::expected<UniqueFd, int> (*)(int, const stdfs::path&, int);

// A root directory "ws" with files, directories and symlinks of every kind, and a file
// outside it; run against openat2 and against the component walk.
class OpenBeneathTest : public ::testing::TestWithParam<Opener> {
 protected:
  void SetUp() override {
    put(top_ / "outside.txt", "OUT");
    put(ws() / "a.txt", "A");
    put(ws() / "d" / "b.txt", "B");
    stdfs::create_symlink("a.txt", ws() / "in");
    stdfs::create_directory_symlink("d", ws() / "din");
    stdfs::create_symlink("../a.txt", ws() / "d" / "back");
    stdfs::create_symlink("../outside.txt", ws() / "up");
    stdfs::create_symlink(ws() / "a.txt", ws() / "abs");
    stdfs::create_symlink("loop2", ws() / "loop1");
    stdfs::create_symlink("loop1", ws() / "loop2");
    root_fd_ = UniqueFd(::open(ws().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_fd_.valid());
  }
  static void put(const stdfs::path& p, const std::string& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  stdfs::path ws() const { return top_ / "ws"; }

  // The file's content, or the errno text of the failure.
  std::string open_and_read(const stdfs::path& path) {
    auto fd = GetParam()(root_fd_.get(), path, O_RDONLY);
    if (!fd) return std::string("errno ") + ::strerrorname_np(fd.error());
    auto read = read_regular_fd(fd->get(), 1024);
    return read ? read->bytes : read.error();
  }

  ovra::testing::ScratchDir scratch_;
  const stdfs::path top_ = scratch_.path();
  UniqueFd root_fd_;
};

TEST_P(OpenBeneathTest, FollowsWhatStaysBeneathAndRefusesTheRest) {
  const struct {
    const char* path;
    const char* result;
  } cases[] = {
      {"a.txt", "A"},
      {"./d/b.txt", "B"},
      {"in", "A"},
      {"din/b.txt", "B"},
      {"d/../a.txt", "A"},
      {"din/../a.txt", "A"},  // ".." of the directory the symlink names
      {"d/back", "A"},
      {"d/", "Is a directory (os error 21)"},
      {"../outside.txt", "errno EXDEV"},
      {"d/../../outside.txt", "errno EXDEV"},
      {"up", "errno EXDEV"},
      {"abs", "errno EXDEV"},  // absolute symlinks are refused even when they point inside
      {"/etc/hostname", "errno EXDEV"},
      {"loop1", "errno ELOOP"},
      {"missing", "errno ENOENT"},
      {"a.txt/x", "errno ENOTDIR"},
      {"a.txt/", "errno ENOTDIR"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_and_read(c.path), c.result) << c.path;
}

// A directory swapped with a symlink to outside while paths through it are opened: no
// open ever reaches the outside file.
TEST_P(OpenBeneathTest, HoldsWhileADirectoryIsSwappedWithASymlink) {
  put(top_ / "elsewhere" / "f.txt", "OUT");
  put(ws() / "dir" / "f.txt", "in");
  stdfs::create_directory_symlink(top_ / "elsewhere", ws() / "swap");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string dir = (ws() / "dir").string();
    const std::string swap = (ws() / "swap").string();
    while (!stop) ::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  });
  long opened = 0;
  long outside = 0;
  // 700 ms of racing, and on until an open got through: a busy machine may leave this
  // thread little of that time.
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(700);
  const auto give_up = start + std::chrono::seconds(60);
  for (auto now = start; now < give_up && (now < end || opened == 0); now = std::chrono::steady_clock::now()) {
    for (const char* path : {"dir/f.txt", "dir/../dir/f.txt"}) {
      const std::string got = open_and_read(path);
      if (got == "in") ++opened;
      if (got == "OUT") ++outside;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(opened, 0);
  EXPECT_EQ(outside, 0);
}

INSTANTIATE_TEST_SUITE_P(Kernel, OpenBeneathTest, ::testing::Values(&open_beneath));
INSTANTIATE_TEST_SUITE_P(Walk, OpenBeneathTest, ::testing::Values(&open_beneath_by_walk));

}  // namespace
}  // namespace ovra::fs
