#pragma once
// Helpers shared by the tooling tests: a scratch workspace and small JSON shorthands.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "scratch_test_support.hpp"
#include "tooling/types.hpp"

namespace ovra::tooling::testing {

// A scratch directory with a "ws" task workspace inside, removed when the test ends.
class Scratch {
 public:
  Scratch() { std::filesystem::create_directories(workspace()); }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path workspace() const { return root() / "ws"; }

  ToolContext context() const {
    ToolContext ctx;
    ctx.workspace_dir = workspace();
    return ctx;
  }

 private:
  ovra::testing::ScratchDir dir_;
};

// Sets an environment variable for the lifetime of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~EnvGuard() { ::unsetenv(name_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
};

inline nlohmann::json J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : nlohmann::json();
}

inline void put_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string get_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ovra::tooling::testing
