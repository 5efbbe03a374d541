/*
 * Checks the fs support layer against real files in a fresh scratch directory per test: errno
 * texts, existence checks, directory creation, reading regular files, atomic whole-file
 * replacement and line appends. Each FsTest owns a ScratchDir whose path is copied into dir_, and
 * entries() lists what the directory holds, so a test can assert that a save left no temporary
 * file beside its target. Failures are compared as exact strings in the "text (os error N)" form
 * that os_error_text produces, so the numbers in them are Linux errno values.
 */
#include "support/fs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fifo_test_support.hpp"
#include "scratch_test_support.hpp"

namespace ovra::fs {
namespace {

namespace stdfs = std::filesystem;

// A fresh directory per test, removed afterwards.
class FsTest : public ::testing::Test {
 protected:
  // Binary mode keeps NUL and high bytes as written; the temporary stream is flushed and closed at
  // the end of the statement, before the next line reads the file. Parent directories are not
  // created.
  static void put(const stdfs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // directory_iterator skips only "." and "..", so hidden names such as ".f.json.ovra-tmp" are
  // listed too; sorting makes the vector comparable to a literal one.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // scratch_ must stay declared before dir_: members are built in declaration order, and dir_'s
  // initializer reads scratch_.path().
  ovra::testing::ScratchDir scratch_;
  const stdfs::path dir_ = scratch_.path();
};

// Each text is strerror's message followed by the errno in parentheses: ENOENT 2, EACCES 13,
// ENOTDIR 20.
TEST(OsErrorText, StrerrorThenCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
}

// Only ENOENT reads as false; "missing/deeper" fails the same way because its parent is absent.
TEST_F(FsTest, ExistsOnlyNoSuchFileMeansAbsent) {
  put(dir_ / "file", "x");
  EXPECT_EQ(fs::exists(dir_ / "file"), true);
  EXPECT_EQ(fs::exists(dir_), true);
  EXPECT_EQ(fs::exists(dir_ / "missing"), false);
  EXPECT_EQ(fs::exists(dir_ / "missing" / "deeper"), false);
  // A path through a regular file is an error, not "absent".
  const auto through_file = fs::exists(dir_ / "file" / "x");
  ASSERT_FALSE(through_file.has_value());
  EXPECT_EQ(through_file.error(), "Not a directory (os error 20)");
}

// A trailing separator ends the path with an empty component, which must not make the call fail.
// On a file the result is EEXIST (17); below a file it is ENOTDIR (20).
TEST_F(FsTest, CreateDirAll) {
  const auto deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(create_dir_all(deep).has_value());
  EXPECT_TRUE(stdfs::is_directory(deep));
  EXPECT_TRUE(create_dir_all(deep).has_value()) << "an existing directory is fine";
  EXPECT_TRUE(create_dir_all(dir_ / "a" / "b" / "d" / "").has_value()) << "trailing separator";
  EXPECT_TRUE(stdfs::is_directory(dir_ / "a" / "b" / "d"));

  put(dir_ / "file", "x");
  const auto on_file = create_dir_all(dir_ / "file");
  ASSERT_FALSE(on_file.has_value());
  EXPECT_EQ(on_file.error(), "File exists (os error 17)");
  const auto under_file = create_dir_all(dir_ / "file" / "sub");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
}

// read_bytes returns raw bytes, while read_to_string also checks UTF-8: "\xC3\xA9" is a valid é,
// but "\xFF" is not.
TEST_F(FsTest, ReadBytesAndString) {
  put(dir_ / "text", "h\xC3\xA9llo\n");
  put(dir_ / "binary", std::string("a\0\xFF", 3));
  EXPECT_EQ(read_bytes(dir_ / "binary"), std::string("a\0\xFF", 3));
  EXPECT_EQ(read_to_string(dir_ / "text"), "h\xC3\xA9llo\n");
  EXPECT_EQ(read_to_string(dir_ / "binary").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_to_string(dir_ / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_to_string(dir_).error(), "Is a directory (os error 21)");

  // Larger than one read buffer.
  const std::string big(300000, 'z');
  put(dir_ / "big", big);
  EXPECT_EQ(read_to_string(dir_ / "big"), big);
}

// The stage tells a failed open from a file that opened but cannot be read: a FIFO and /dev/null
// (a character device) are refused after opening, as is a directory with EISDIR, while a missing
// path fails at kOpen.
TEST_F(FsTest, ReadRefusesWhatIsNotARegularFile) {
  const auto fifo = dir_ / "fifo";
  testing::make_fifo(fifo);
  const auto read = testing::call_with_fifo_guard(fifo, [&] { return read_regular_file(fifo); });
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().stage, ReadStage::kRead);
  EXPECT_EQ(read.error().text, "not a regular file");
  EXPECT_EQ(testing::call_with_fifo_guard(fifo, [&] { return read_to_string(fifo); }).error(),
            "not a regular file");
  EXPECT_EQ(read_bytes("/dev/null").error(), "not a regular file");

  const auto missing = read_regular_file(dir_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().stage, ReadStage::kOpen);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  const auto directory = read_regular_file(dir_);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().stage, ReadStage::kRead);
  EXPECT_EQ(directory.error().text, "Is a directory (os error 21)");
}

// Each save shrinks or empties the file; the exact reads prove no tail of the longer earlier
// content survives.
TEST_F(FsTest, WriteAtomicReplacesWholeFile) {
  const auto target = dir_ / "state.json";
  ASSERT_TRUE(write_atomic(target, "first version, rather long").has_value());
  EXPECT_EQ(read_bytes(target), "first version, rather long");
  ASSERT_TRUE(write_atomic(target, "second").has_value());
  EXPECT_EQ(read_bytes(target), "second");
  ASSERT_TRUE(write_atomic(target, "").has_value());
  EXPECT_EQ(read_bytes(target), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"state.json"}) << "no temporary file is left";
}

TEST_F(FsTest, WriteAtomicKeepsPermissions) {
  const auto target = dir_ / "keep";
  put(target, "old");
  // Mode 0600 is set so a kept mode differs from a fresh file's usual default; the comparison
  // masks with perms::all to drop non-permission bits.
  stdfs::permissions(target, stdfs::perms::owner_read | stdfs::perms::owner_write);
  ASSERT_TRUE(write_atomic(target, "new").has_value());
  EXPECT_EQ(stdfs::status(target).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST_F(FsTest, WriteAtomicFailingWriteLeavesOldFileIntact) {
  const auto target = dir_ / "session.json";
  put(target, "old content");

  // Make the write itself fail part-way: a file-size limit below the new content's size.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG (27) instead of the signal
  // killing the test process.
  auto* saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and handler are restored before any ASSERT, since a failing ASSERT returns from the
  // test and would leave the process with a 1024-byte file-size limit.
  const auto result = write_atomic(target, std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  EXPECT_EQ(read_bytes(target), "old content");
  EXPECT_EQ(entries(), std::vector<std::string>{"session.json"});
}

TEST_F(FsTest, WriteAtomicFailuresLeaveNoTemporaryFile) {
  // Parent directory missing.
  const auto missing_parent = write_atomic(dir_ / "nope" / "f.json", "x");
  ASSERT_FALSE(missing_parent.has_value());
  EXPECT_EQ(missing_parent.error(), "No such file or directory (os error 2)");

  // The target is a directory: the rename fails, the directory stays as it was.
  stdfs::create_directory(dir_ / "taken");
  put(dir_ / "taken" / "inside", "keep");
  const auto over_dir = write_atomic(dir_ / "taken", "x");
  ASSERT_FALSE(over_dir.has_value());
  EXPECT_EQ(over_dir.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_bytes(dir_ / "taken" / "inside"), "keep");

  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

// 8 threads write 10 whole 10000-byte bodies of one letter each; the file read afterwards must be
// exactly one body, so its size is 10000 and every byte matches the first.
TEST_F(FsTest, WriteAtomicFromManyThreadsNeverMixes) {
  const auto target = dir_ / "shared.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&target, t] {
      const std::string body(10000, static_cast<char>('a' + t));
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(write_atomic(target, body).has_value());
    });
  }
  for (auto& th : threads) th.join();
  const auto content = read_bytes(target);
  ASSERT_TRUE(content.has_value());
  ASSERT_EQ(content->size(), 10000u);
  EXPECT_EQ(content->find_first_not_of(content->front()), std::string::npos);
  EXPECT_EQ(entries(), std::vector<std::string>{"shared.json"});
}

// A save killed part-way leaves at most one temporary file beside its target, and the
// target's next successful save removes it.
TEST_F(FsTest, WriteAtomicKilledMidWayLeavesAtMostOneLeftover) {
  const auto target = dir_ / "state.json";
  const std::string body(8 << 20, 'k');
  std::size_t most_leftovers = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never returns: it runs until SIGKILL, so it never reaches gtest's reporting or
      // the scratch directory's removal.
      for (;;) (void)write_atomic(target, body);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 17));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto names = entries();
    const auto leftovers = static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [](const std::string& n) { return n != "state.json"; }));
    most_leftovers = std::max(most_leftovers, leftovers);
  }
  EXPECT_LE(most_leftovers, 1u);
  // This save must clear the leftover the last killed child may have left.
  ASSERT_TRUE(write_atomic(target, "done").has_value());
  EXPECT_EQ(read_bytes(target), "done");
  EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});
}

// Whatever stands where the temporary file goes (a crash's leftover, readable or not, a
// symlink, a FIFO) is replaced, never written through.
TEST_F(FsTest, WriteAtomicReplacesWhatBlocksItsTemporaryName) {
  const auto target = dir_ / "f.json";
  const auto temp = dir_ / ".f.json.ovra-tmp";
  const auto outside = dir_ / "outside";
  put(outside, "keep");
  // Every blocker sits on the temporary name write_atomic uses; a successful save removes it
  // again, as the entries check confirms, so each round starts with only the new blocker there.
  const std::vector<std::function<void()>> blockers = {
      [&] { put(temp, "half a save"); },
      [&] {
        put(temp, "a leftover that may not be opened");
        stdfs::permissions(temp, stdfs::perms::none);
      },
      [&] { stdfs::create_symlink(outside, temp); },
      [&] { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); },
  };
  for (std::size_t i = 0; i < blockers.size(); ++i) {
    blockers[i]();
    // symlink_status does not follow the link, so a symlink counts as present even before its
    // target is checked.
    ASSERT_TRUE(stdfs::symlink_status(temp).type() != stdfs::file_type::not_found) << i;
    const std::string body = "v" + std::to_string(i);
    ASSERT_TRUE(testing::call_with_fifo_guard(temp, [&] { return write_atomic(target, body); })
                    .has_value())
        << i;
    EXPECT_EQ(read_bytes(target), body);
    // "outside" still holding "keep" shows the symlink blocker was replaced, not written through.
    EXPECT_EQ(read_bytes(outside), "keep");
    EXPECT_EQ(entries(), (std::vector<std::string>{"f.json", "outside"})) << i;
  }
}

// A newline follows every line, so an empty line still adds one "\n".
TEST_F(FsTest, AppendLineWritesWholeLines) {
  const auto log = dir_ / "events.jsonl";
  ASSERT_TRUE(append_line(log, "{\"a\":1}").has_value());
  ASSERT_TRUE(append_line(log, "").has_value());
  ASSERT_TRUE(append_line(log, "{\"b\":2}").has_value());
  EXPECT_EQ(read_bytes(log), "{\"a\":1}\n\n{\"b\":2}\n");

  const auto missing = append_line(dir_ / "nope" / "x.jsonl", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// 4 threads each append 50 lines of 200 copies of one letter; exactly 200 lines of 200 same bytes
// means no line was lost, split or interleaved.
TEST_F(FsTest, AppendLineFromManyThreadsKeepsLinesWhole) {
  const auto log = dir_ / "events.jsonl";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      const std::string line(200, static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(append_line(log, line).has_value());
    });
  }
  for (auto& th : threads) th.join();
  std::ifstream in(log);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    ASSERT_EQ(line.size(), 200u);
    EXPECT_EQ(line.find_first_not_of(line.front()), std::string::npos);
  }
  EXPECT_EQ(lines, 200);
}

}  // namespace
}  // namespace ovra::fs
