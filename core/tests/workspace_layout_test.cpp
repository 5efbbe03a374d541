/*
 * Tests how agent and session names become directory and file names, and how an agent's workspace
 * layout is resolved and created. slugify lowercases ASCII letters and digits, joins runs of other
 * characters with single hyphens and falls back to "agent" when nothing remains. A name with any
 * non-ASCII byte also gets a digest suffix, so distinct names do not collide. slug_json_path and
 * the layout's directories are built from slugify, while task_workspace_dir joins its parts
 * unchanged. EnvGuard lets the home-resolution cases change HOME and USERPROFILE and puts them
 * back afterwards. ensure_dirs creates memory, sessions and tasks in that order and stops at the
 * first error.
 */
#include "workspace/layout.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "scratch_test_support.hpp"

namespace ovra::workspace {
namespace {

namespace stdfs = std::filesystem;

// A name holding any non-ASCII byte ends in 16 hex digits of its SHA-256, the values from
// hashlib.sha256(name.encode()).hexdigest()[:16]; ASCII names keep the plain slug.
TEST(Slugify, Table) {
  // Non-ASCII letters are dropped, not transliterated. "Ünïcode" keeps only "n" and "code", split
  // by a hyphen, before its digest. Cyrillic and CJK names leave nothing, so the digest follows
  // "agent".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Agent", "my-agent"},
      {"Research -- Bot 2!", "research-bot-2"},
      {"ABC123", "abc123"},
      {"!!!", "agent"},
      {"", "agent"},
      {"a_b-c.d", "a-b-c-d"},
      {"--x--", "x"},
      {"Ünïcode", "n-code-00b24be80c8dd6e9"},
      {"Пётр", "agent-57328c188c243c4b"},  // nothing readable: the digest follows the fallback
      {"日本", "agent-cf2abf0c5be326cb"},
      {"Chat é", "chat-ffe759efb07fab11"},
      // Bytes that are not UTF-8 count as non-ASCII; the digest is of the bytes as given.
      {"a\x80", "a-119792a4ff6ca251"},
      {"a\x81", "a-40b70e9689346d0c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(slugify(in), out) << in;
}

// "Chat 1" and "chat-1" produce the same slug, so ASCII ids differing only in case or punctuation
// map to one session file. An empty id falls back to agent.json, and a relative base stays
// relative.
TEST(SlugJsonPath, AsciiSessionIdsOfOneSlugShareAFile) {
  EXPECT_EQ(slug_json_path("/s", "Chat 1"), stdfs::path("/s/chat-1.json"));
  EXPECT_EQ(slug_json_path("/s", "chat-1"), stdfs::path("/s/chat-1.json"));
  EXPECT_EQ(slug_json_path("rel", ""), stdfs::path("rel/agent.json"));
}

TEST(SlugJsonPath, NonAsciiSessionIdsKeepTheirOwnFilesAndTaskWorkspaces) {
  // Without the digest, all four ids would reduce to "agent" and share one file. The digest gives
  // each its own session file and its own task directory.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Пётр", "agent-57328c188c243c4b"},
      {"Иван", "agent-cc0781950ffebec6"},
      {"日本", "agent-cf2abf0c5be326cb"},
      {"中国", "agent-f0e9521611bb290d"},
  };
  const auto layout = resolve_workspace("Bot", std::string("/w"));
  for (const auto& [id, slug] : cases) {
    EXPECT_EQ(slug_json_path(layout.sessions_dir, id), layout.sessions_dir / (slug + ".json")) << id;
    EXPECT_EQ(layout.tasks_dir / slugify(id), layout.tasks_dir / slug) << id;
  }
}

TEST(TaskWorkspaceDir, JoinsWithoutSlugging) {
  // Nothing is slugged: "Run A" keeps its capital and its space, and the result is always
  // base/run/tasks/node.
  EXPECT_EQ(task_workspace_dir("/base", "run-a", "node-b"), stdfs::path("/base/run-a/tasks/node-b"));
  EXPECT_EQ(task_workspace_dir("/base", "Run A", "n"), stdfs::path("/base/Run A/tasks/n"));
}

// Sets or unsets environment variables for one scope and restores them afterwards.
class EnvGuard {
 public:
  // Each variable's value is captured at construction, with nullopt for an unset one. This lets
  // the destructor tell "was empty" from "was unset" and restore either exactly.
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      const char* v = std::getenv(n.c_str());
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (std::size_t i = 0; i < names_.size(); ++i) set(names_[i], saved_[i]);
  }
  // setenv with overwrite flag 1 replaces any existing value. nullopt removes the variable instead
  // of setting it to an empty string.
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::string> names_;
  // saved_[i] holds the original value of names_[i]; the two vectors stay index-aligned.
  std::vector<std::optional<std::string>> saved_;
};

TEST(ResolveWorkspace, HomeChoice) {
  // The guard exists before any case changes the variables, so both are restored when the test
  // ends, whatever the cases left behind.
  EnvGuard guard({"HOME", "USERPROFILE"});
  struct Case {
    std::optional<std::string> workspace_home, home, userprofile;
    std::string agent_dir;
  };
  // Precedence shown by the cases: an explicit workspace_home wins, even when empty. Otherwise
  // HOME wins if set, even to an empty string. Otherwise USERPROFILE is used, and otherwise ".".
  // An empty base gives a path with no leading "./", while the final fallback has one.
  const std::vector<Case> cases = {
      {"/data/w", "/h", "/up", "/data/w/.zelqaagent/agents/my-agent"},
      {"", "/h", "/up", ".zelqaagent/agents/my-agent"},
      {"rel/dir", std::nullopt, std::nullopt, "rel/dir/.zelqaagent/agents/my-agent"},
      {std::nullopt, "/home/u", "/up", "/home/u/.zelqaagent/agents/my-agent"},
      {std::nullopt, "", "/up", ".zelqaagent/agents/my-agent"},  // empty HOME still counts
      {std::nullopt, std::nullopt, "/up", "/up/.zelqaagent/agents/my-agent"},
      {std::nullopt, std::nullopt, "", ".zelqaagent/agents/my-agent"},
      {std::nullopt, std::nullopt, std::nullopt, "./.zelqaagent/agents/my-agent"},
      // HOME that is not valid UTF-8 counts as unset
      {std::nullopt, "/bad\xFF", "/up", "/up/.zelqaagent/agents/my-agent"},
      {std::nullopt, "/bad\xFF", std::nullopt, "./.zelqaagent/agents/my-agent"},
  };
  for (const auto& c : cases) {
    EnvGuard::set("HOME", c.home);
    EnvGuard::set("USERPROFILE", c.userprofile);
    const auto layout = resolve_workspace("My Agent", c.workspace_home);
    EXPECT_EQ(layout.agent_dir, stdfs::path(c.agent_dir)) << c.agent_dir;
  }

  const auto layout = resolve_workspace("Bot", std::string("/w"));
  // The layout compares as a whole: agent_dir plus its memory, sessions and tasks subdirectories,
  // in that order.
  EXPECT_EQ(layout, (WorkspaceLayout{"/w/.zelqaagent/agents/bot", "/w/.zelqaagent/agents/bot/memory",
                                     "/w/.zelqaagent/agents/bot/sessions",
                                     "/w/.zelqaagent/agents/bot/tasks"}));
  // The default task workspace of session "S 1".
  EXPECT_EQ(layout.tasks_dir / slugify("S 1"), stdfs::path("/w/.zelqaagent/agents/bot/tasks/s-1"));
}

TEST(ResolveWorkspace, AgentsNamedInOtherScriptsGetTheirOwnDirectories) {
  // Both names would reduce to plain "agent" and share a directory; the digest keeps their
  // agent_dir values apart.
  EXPECT_EQ(resolve_workspace("Анна", std::string("/w")).agent_dir,
            stdfs::path("/w/.zelqaagent/agents/agent-25f4b213274e11e1"));
  EXPECT_EQ(resolve_workspace("Борис", std::string("/w")).agent_dir,
            stdfs::path("/w/.zelqaagent/agents/agent-4155c6be62d1583f"));
}

class EnsureDirsTest : public ::testing::Test {
 protected:
  ovra::testing::ScratchDir scratch_;
  // Members initialize in declaration order, so scratch_ already exists when dir_ is taken from
  // it. Each test gets a fresh scratch directory.
  const stdfs::path dir_ = scratch_.path();
};

TEST_F(EnsureDirsTest, CreatesTheThreeDirectoriesAndAcceptsExistingOnes) {
  const auto layout = resolve_workspace("My Agent", dir_.string());
  ASSERT_TRUE(layout.ensure_dirs().has_value());
  for (const auto& d : {layout.memory_dir, layout.sessions_dir, layout.tasks_dir}) {
    EXPECT_TRUE(stdfs::is_directory(d)) << d;
  }
  // A second call on directories that already exist still succeeds.
  EXPECT_TRUE(layout.ensure_dirs().has_value());
}

TEST_F(EnsureDirsTest, StopsAtTheFirstFailure) {
  struct Case {
    std::string blocked;  // the directory that is a file instead
    std::string error;
    std::vector<std::string> created;
  };
  // Each message names the workspace whose creation failed and appends the operating system's
  // error text. Directories before the blocked one stay created, and later ones are not attempted.
  const std::vector<Case> cases = {
      {"memory", "Failed to create memory workspace: File exists (os error 17)", {}},
      {"sessions", "Failed to create session workspace: File exists (os error 17)", {"memory"}},
      {"tasks", "Failed to create task workspace: File exists (os error 17)", {"memory", "sessions"}},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A different agent name per case gives a fresh agent_dir, so the file planted by an earlier
    // case cannot affect a later one.
    const auto layout = resolve_workspace("agent " + std::to_string(i++), dir_.string());
    stdfs::create_directories(layout.agent_dir);
    // A regular file at the directory's path makes that directory's creation fail, because the
    // name is already taken.
    std::ofstream(layout.agent_dir / c.blocked) << "x";
    const auto result = layout.ensure_dirs();
    ASSERT_FALSE(result.has_value()) << c.blocked;
    EXPECT_EQ(result.error(), c.error);
    std::vector<std::string> created;
    for (const auto& name : {"memory", "sessions", "tasks"}) {
      if (stdfs::is_directory(layout.agent_dir / name)) created.push_back(name);
    }
    EXPECT_EQ(created, c.created) << c.blocked;
  }
}

}  // namespace
}  // namespace ovra::workspace
