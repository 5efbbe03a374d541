#pragma once
// The scratch directory of the C++ test suites, the core's and the binding's. ctest points
// $OVRA_TEST_TMP at a directory of the build tree, so a test run leaves nothing elsewhere.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace ovra::testing {

// A fresh, empty directory, made under `base` when given, else under $OVRA_TEST_TMP or the
// system's temporary directory. Removed with everything in it when the scratch directory
// goes, its owner's permissions given back first in case a test took them away.
class ScratchDir {
 public:
  explicit ScratchDir(const std::filesystem::path& base = {}) {
    const char* env = std::getenv("OVRA_TEST_TMP");
    const std::filesystem::path root = !base.empty() ? base : env ? env : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string pattern = (root / "scratch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed under " << root;
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ovra::testing
