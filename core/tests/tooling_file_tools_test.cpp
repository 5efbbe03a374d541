/*
 * Exercises ReadFileTool and WriteFileTool inside a scratch directory whose "ws" subdirectory is
 * the task workspace. The cases cover argument parsing errors and read outcomes, where every
 * failure shown yields one message. They also cover the byte cap from OVRA_READ_FILE_MAX_BYTES
 * with truncation on a character boundary, and write outcomes that report the OS error text. The
 * rest checks that both tools stay confined to the workspace through "..", absolute paths and
 * symlinks, including under a concurrent rename race. The fixture helpers build a fresh tool for
 * each call and pass a context whose workspace_dir is the scratch workspace.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tooling/builtin_tools.hpp"
#include "tooling/settings.hpp"
#include "tooling_test_support.hpp"

namespace ovra::tooling {
namespace {

using testing::EnvGuard;
using testing::get_file;
using testing::J;
using testing::put_file;
using testing::Scratch;
namespace stdfs = std::filesystem;

// Every kind of read failure shown here returns this one text, so those cases only check that the
// read was refused.
constexpr const char* kNotFound = "File not found.";

class FileToolsTest : public ::testing::Test {
 protected:
  // Each helper constructs a new tool, so no state carries over between calls; only the files on
  // disk do.
  std::string read(const nlohmann::json& args) { return ReadFileTool().execute(args, scratch.context()); }
  std::string write(const nlohmann::json& args) { return WriteFileTool().execute(args, scratch.context()); }
  std::string read_path(const std::string& path) { return read(nlohmann::json{{"path", path}}); }
  std::string write_path(const std::string& path, const std::string& content) {
    return write(nlohmann::json{{"path", path}, {"content", content}});
  }

  Scratch scratch;
};

TEST_F(FileToolsTest, ArgumentErrors) {
  struct Case {
    bool write;
    const char* args;
    const char* output;
  };
  // Arguments may be an object with named fields or an array in field order. ReadFileParams takes
  // one element and WriteFileParams takes two, so ["p"] fails for a write. Each message names the
  // first problem found: a missing field, a wrong type or a wrong length.
  const std::vector<Case> cases = {
      {false, "{}", "Error: failed to parse tool arguments: missing field `path`"},
      {false, R"({"path": 5})", "Error: failed to parse tool arguments: invalid type: integer `5`, expected a string"},
      {false, "null", "Error: failed to parse tool arguments: invalid type: null, expected struct ReadFileParams"},
      {false, R"("a.md")", "Error: failed to parse tool arguments: invalid type: string \"a.md\", expected struct ReadFileParams"},
      {false, "[]", "Error: failed to parse tool arguments: invalid length 0, expected struct ReadFileParams with 1 element"},
      {true, R"({"path": "a"})", "Error: failed to parse tool arguments: missing field `content`"},
      {true, R"(["p"])", "Error: failed to parse tool arguments: invalid length 1, expected struct WriteFileParams with 2 elements"},
      {true, R"({"path": "a", "content": 1.5})", "Error: failed to parse tool arguments: invalid type: floating point `1.5`, expected a string"},
      {true, "true", "Error: failed to parse tool arguments: invalid type: boolean `true`, expected struct WriteFileParams"},
  };
  for (const auto& c : cases) {
    // The write flag picks which tool receives the parsed arguments.
    EXPECT_EQ(c.write ? write(J(c.args)) : read(J(c.args)), c.output) << c.args;
  }
}

TEST_F(FileToolsTest, ReadFileResults) {
  put_file(scratch.workspace() / "a.md", "# title\nbody é\n");
  put_file(scratch.workspace() / "empty.txt", "");
  // These bytes are not valid UTF-8, and reading them is refused with the same not-found text.
  put_file(scratch.workspace() / "bad.bin", "ok\xff\xfe");
  stdfs::create_directories(scratch.workspace() / "dir");
  // mkfifo returns 0 on success; the FIFO must be rejected without opening it for a blocking read.
  ASSERT_EQ(::mkfifo((scratch.workspace() / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(read_path("a.md"), "# title\nbody é\n");
  EXPECT_EQ(read(J(R"(["a.md"])")), "# title\nbody é\n");
  // "." and ".." are resolved through the existing "dir", so the path still reaches a.md inside
  // the workspace.
  EXPECT_EQ(read_path("./dir/../a.md"), "# title\nbody é\n");
  EXPECT_EQ(read_path("empty.txt"), "");
  EXPECT_EQ(read_path("missing.txt"), kNotFound);
  // A directory is not readable content and gets the not-found text.
  EXPECT_EQ(read_path("dir"), kNotFound);
  EXPECT_EQ(read_path("bad.bin"), kNotFound);
  // A FIFO would block the reader forever.
  EXPECT_EQ(read_path("fifo"), kNotFound);
  // The 7-byte path has a NUL after "a.md". It is refused, not cut at the NUL into a valid name.
  EXPECT_EQ(read_path(std::string("a.md\0.x", 7)), kNotFound);
}

// A file longer than OVRA_READ_FILE_MAX_BYTES shows its first bytes and a marker, never
// half a character.
TEST_F(FileToolsTest, ReadFileKeepsAtMostTheMaximum) {
  put_file(scratch.workspace() / "ten", "0123456789");
  put_file(scratch.workspace() / "long", "0123456789ABCDEF");
  // Nine ASCII bytes come first, then the two-byte é in bytes 10 and 11. A cap of 10 would split
  // é, so only 9 bytes are kept, and 14 - 9 = 5 more are reported.
  put_file(scratch.workspace() / "cut", "123456789\xC3\xA9xyz");
  // The literal is split so that \xFF is not read together with the following hex digits. The
  // invalid byte lies within the first 10 bytes, so the file is refused, not truncated.
  put_file(scratch.workspace() / "bad", "12\xFF" "4567890tail");
  {
    // The guard unsets the variable at the end of the block, so the read of "big" below uses the
    // default cap.
    EnvGuard cap("OVRA_READ_FILE_MAX_BYTES", "10");
    // Exactly the cap in length: the whole file comes back with no marker.
    EXPECT_EQ(read_path("ten"), "0123456789");
    // 16 bytes against a cap of 10: 10 are shown and 16 - 10 = 6 are reported.
    EXPECT_EQ(read_path("long"), "0123456789\n[output truncated: 6 more bytes not shown]");
    EXPECT_EQ(read_path("cut"), "123456789\n[output truncated: 5 more bytes not shown]");
    EXPECT_EQ(read_path("bad"), kNotFound);
  }
  // The default keeps 16 MiB.
  const std::string big(16 * 1024 * 1024 + 100, 'z');
  put_file(scratch.workspace() / "big", big);
  EXPECT_EQ(read_path("big"),
            big.substr(0, 16 * 1024 * 1024) + "\n[output truncated: 100 more bytes not shown]");
}

TEST(ReadFileLimit, FromEnvironment) {
  // 16u << 20 is 16,777,216 bytes. This assumes the variable is not set in the test's environment.
  EXPECT_EQ(read_file_max_bytes_from_env(), 16u << 20);
  // Zero, negatives, words, trailing junk and an empty value all fall back to the default rather
  // than failing.
  for (const char* bad : {"0", "-5", "ten", "12x", ""}) {
    EnvGuard cap("OVRA_READ_FILE_MAX_BYTES", bad);
    EXPECT_EQ(read_file_max_bytes_from_env(), 16u << 20) << bad;
  }
  EnvGuard cap("OVRA_READ_FILE_MAX_BYTES", "4096");
  EXPECT_EQ(read_file_max_bytes_from_env(), 4096u);
}

TEST_F(FileToolsTest, ReadFileWithoutPermission) {
  // Permission bits do not stop root, so the refused read could not be observed.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  put_file(scratch.workspace() / "secret", "s");
  // Removing every permission bit makes the open fail for a non-root user.
  stdfs::permissions(scratch.workspace() / "secret", stdfs::perms::none);
  EXPECT_EQ(read_path("secret"), kNotFound);
}

TEST_F(FileToolsTest, WriteFileResults) {
  // The missing "out" directory is created for the write.
  EXPECT_EQ(write_path("out/data.csv", "a,b\n"), "File written.");
  EXPECT_EQ(get_file(scratch.workspace() / "out/data.csv"), "a,b\n");
  EXPECT_EQ(write_path("out/data.csv", "c"), "File written.");
  // A second write replaces the whole file rather than overwriting its start, so "c" is left, not
  // "c,b\n".
  EXPECT_EQ(get_file(scratch.workspace() / "out/data.csv"), "c");
  EXPECT_EQ(write(J(R"(["list.txt", "x"])")), "File written.");
  EXPECT_EQ(read_path("list.txt"), "x");

  ToolContext fresh = scratch.context();
  // This workspace directory does not exist yet; the write creates it along with the file.
  fresh.workspace_dir = scratch.root() / "new-ws" / "task";
  EXPECT_EQ(WriteFileTool().execute(nlohmann::json{{"path", "a.txt"}, {"content", "n"}}, fresh),
            "File written.");
  EXPECT_EQ(get_file(fresh.workspace_dir / "a.txt"), "n");

  put_file(scratch.workspace() / "plain", "p");
  // "plain" is a regular file, so using it as a parent fails with ENOTDIR (20); writing to the
  // directory "out" fails with EISDIR (21).
  EXPECT_EQ(write_path("plain/child.txt", "x"), "Error: Not a directory (os error 20)");
  EXPECT_EQ(write_path("out", "x"), "Error: Is a directory (os error 21)");
  EXPECT_EQ(write_path(std::string("a\0b", 3), "x"), "Error: the path contains a NUL byte");
  // The NUL path is refused before anything is created, so the name before the NUL never appears.
  EXPECT_FALSE(stdfs::exists(scratch.workspace() / "a"));
}

// Paths that resolve outside the task workspace are refused; absolute paths inside it are not.
TEST_F(FileToolsTest, ConfinedToWorkspace) {
  // The outside file sits in the scratch root, a sibling of the workspace.
  const stdfs::path outside = scratch.root() / "outside.txt";
  put_file(outside, "secret");
  stdfs::create_directories(scratch.root() / "elsewhere");
  // These links cover an absolute link to an outside file, a directory link out, a dangling link
  // to an outside name, and a relative link to a file inside.
  stdfs::create_symlink(outside, scratch.workspace() / "link-out");
  stdfs::create_directory_symlink(scratch.root() / "elsewhere", scratch.workspace() / "dir-out");
  stdfs::create_symlink(scratch.root() / "never.txt", scratch.workspace() / "dangling");
  put_file(scratch.workspace() / "in.txt", "inside");
  stdfs::create_symlink("in.txt", scratch.workspace() / "link-in");

  // Each path escapes differently: by "..", as an absolute path, through a file link, or through a
  // directory link followed by "..".
  for (const std::string& path : std::vector<std::string>{"../outside.txt", outside.string(), "link-out",
                                                           "dir-out/../../outside.txt"}) {
    EXPECT_EQ(read_path(path), kNotFound) << path;
  }
  EXPECT_EQ(read_path((scratch.workspace() / "in.txt").string()), "inside");
  EXPECT_EQ(read_path("link-in"), "inside");

  const std::string refused = "Error: refused to write outside the task workspace: ";
  // The refusal text repeats the path exactly as given. The "missing/../" forms pass through a
  // component that does not exist before reaching an escaping link, and they are still refused.
  for (const std::string& path : std::vector<std::string>{"../outside.txt", outside.string(), "link-out",
                                                           "dir-out/new.txt", "sub/../../x.txt",
                                                           "missing/../dir-out/new.txt",
                                                           "missing/../link-out"}) {
    EXPECT_EQ(write_path(path, "changed"), refused + path) << path;
  }
  // None of the refused writes changed or created anything outside.
  EXPECT_EQ(get_file(outside), "secret");
  EXPECT_FALSE(stdfs::exists(scratch.root() / "elsewhere/new.txt"));
  EXPECT_FALSE(stdfs::exists(scratch.root() / "x.txt"));
  // "sub" was not created, so parent directories of a refused path are not made either.
  EXPECT_FALSE(stdfs::exists(scratch.workspace() / "sub"));

  // An absolute path that lies inside the workspace is written normally.
  EXPECT_EQ(write_path((scratch.workspace() / "abs.txt").string(), "a"), "File written.");
  EXPECT_EQ(get_file(scratch.workspace() / "abs.txt"), "a");
  // Writing through a symlink that stays inside updates its target.
  EXPECT_EQ(write_path("link-in", "updated"), "File written.");
  EXPECT_EQ(get_file(scratch.workspace() / "in.txt"), "updated");
  // A dangling symlink is replaced by the file, never followed out of the workspace.
  EXPECT_EQ(write_path("dangling", "d"), "File written.");
  // The link's outside target was never created.
  EXPECT_FALSE(stdfs::exists(scratch.root() / "never.txt"));
  EXPECT_EQ(get_file(scratch.workspace() / "dangling"), "d");
}

// Symlinks are followed while they stay beneath the workspace, relative ones only: the
// kernel's confinement refuses an absolute symlink even when it points inside.
TEST_F(FileToolsTest, SymlinksWithinTheWorkspace) {
  put_file(scratch.workspace() / "in.txt", "inside");
  put_file(scratch.workspace() / "sub" / "keep", "");
  // A relative link one level down whose ".." climbs back to in.txt inside the workspace.
  stdfs::create_symlink("../in.txt", scratch.workspace() / "sub" / "back");
  stdfs::create_directory_symlink("sub", scratch.workspace() / "sub-link");
  stdfs::create_symlink(scratch.workspace() / "in.txt", scratch.workspace() / "abs-in");
  // Two links pointing at each other, so resolving either never ends.
  stdfs::create_symlink("loop-b", scratch.workspace() / "loop-a");
  stdfs::create_symlink("loop-a", scratch.workspace() / "loop-b");

  EXPECT_EQ(read_path("sub/back"), "inside");
  // The path follows two links: sub-link to sub, then back to in.txt.
  EXPECT_EQ(read_path("sub-link/back"), "inside");
  EXPECT_EQ(read_path("sub-link/../in.txt"), "inside");
  EXPECT_EQ(read_path("abs-in"), kNotFound);
  EXPECT_EQ(read_path("loop-a"), kNotFound);

  // The write follows both links and updates in.txt. The link itself stays a symlink, unlike the
  // dangling case above.
  EXPECT_EQ(write_path("sub-link/back", "via two links"), "File written.");
  EXPECT_EQ(get_file(scratch.workspace() / "in.txt"), "via two links");
  EXPECT_TRUE(stdfs::is_symlink(scratch.workspace() / "sub" / "back"));
  // A new file created through a directory link lands in the link's target, sub.
  EXPECT_EQ(write_path("sub-link/new.txt", "n"), "File written.");
  EXPECT_EQ(get_file(scratch.workspace() / "sub" / "new.txt"), "n");
  EXPECT_EQ(write_path("abs-in", "x"), "Error: refused to write outside the task workspace: abs-in");
  // The loop surfaces as ELOOP (40) for a write, while a read gives only the not-found text.
  EXPECT_EQ(write_path("loop-a", "x"), "Error: Too many levels of symbolic links (os error 40)");
  // The refused writes left in.txt as the last successful write made it.
  EXPECT_EQ(get_file(scratch.workspace() / "in.txt"), "via two links");
}

// Swaps a directory of the workspace with a symlink to a directory outside it, as fast as
// it can, while the file tools work through that directory: no read may return the outside
// file and no write may land outside, whatever the timing.
TEST_F(FileToolsTest, ConfinementHoldsWhileADirectoryIsSwappedWithASymlink) {
  // Through "dir", f.txt reads "inside"; through the symlink "swap", it reads "OUTSIDE". Any read
  // of "OUTSIDE" means the tool escaped the workspace.
  const stdfs::path outside = scratch.root() / "outside";
  put_file(outside / "f.txt", "OUTSIDE");
  put_file(scratch.workspace() / "dir" / "f.txt", "inside");
  stdfs::create_directory_symlink(outside, scratch.workspace() / "swap");

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    const std::string dir = (scratch.workspace() / "dir").string();
    const std::string swap = (scratch.workspace() / "swap").string();
    while (!stop) {
      // RENAME_EXCHANGE atomically swaps the two names, so "dir" alternates between the real
      // directory and the symlink. Only successful exchanges are counted.
      if (::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  // Each phase races for 1.5 s, and on until the swapper has swapped a thousand times during
  // it and the tool got through once: a busy machine may leave either thread little of that
  // time. `step` says whether the tool got through.
  auto run_for = [&swaps](std::chrono::milliseconds span, const std::function<bool()>& step) {
    // Swaps are counted from here, so each phase needs its own thousand.
    const long swaps_before = swaps;
    const auto start = std::chrono::steady_clock::now();
    bool got_through = false;
    // The hard 60-second limit ends a phase even if the conditions below are never met.
    for (auto now = start; now < start + std::chrono::seconds(60); now = std::chrono::steady_clock::now()) {
      if (now >= start + span && got_through && swaps - swaps_before > 1000) break;
      // got_through stays true once any step has succeeded.
      got_through = step() || got_through;
    }
  };

  long reads = 0;
  long outside_reads = 0;
  run_for(std::chrono::milliseconds(1500), [&] {
    ++reads;
    const std::string got = read_path("dir/f.txt");
    if (got == "OUTSIDE") ++outside_reads;
    // Only the inside content counts as getting through. A refused read returns the not-found text
    // and counts as neither.
    return got == "inside";
  });
  long writes = 0;
  long written = 0;
  run_for(std::chrono::milliseconds(1500), [&] {
    // Each attempt writes a new name, so any file later found outside shows which write escaped.
    const bool done = write_path("dir/new-" + std::to_string(writes++) + ".txt", "x") == "File written.";
    written += done;
    return done;
  });
  // The swapper is stopped and joined before the outside directory is inspected, so the listing is
  // stable.
  stop = true;
  swapper.join();

  std::vector<std::string> landed_outside;
  for (const auto& e : stdfs::directory_iterator(outside)) {
    // Anything in the outside directory other than the original f.txt was put there by a write
    // that escaped.
    if (e.path().filename() != "f.txt") landed_outside.push_back(e.path().filename());
  }
  // This checks that the race really ran, so the zero counts below mean something.
  EXPECT_GT(swaps.load(), 1000) << "the race did not run";
  EXPECT_GT(written, 0);
  EXPECT_EQ(outside_reads, 0) << "of " << reads << " reads";
  EXPECT_EQ(landed_outside.size(), 0u) << "of " << writes << " writes, e.g. "
                                       << (landed_outside.empty() ? "" : landed_outside.front());
  EXPECT_EQ(get_file(outside / "f.txt"), "OUTSIDE");
}

}  // namespace
}  // namespace ovra::tooling
