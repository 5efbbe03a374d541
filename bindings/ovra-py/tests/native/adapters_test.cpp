// Host tools, memories, the route-to-all router and the agent-loop bridge.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "host/loop_adapter.hpp"
#include "host/memory_adapter.hpp"
#include "host/tool_adapter.hpp"
#include "json/writer.hpp"
#include "memory/manager.hpp"

namespace ovra::binding {
namespace {

using testing::FakeHost;

// Each test registers the fake host and resets its record, so calls, frees and results start
// empty.
class AdaptersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::register_fake_host();
    FakeHost::get().reset();
  }
  FakeHost& host() { return FakeHost::get(); }
};

// The arguments are sent compactly with keys sorted ("a" before "z"). A path holding the invalid
// byte \xFF reaches the host as U+FFFD.
TEST_F(AdaptersTest, ToolSendsCompactSortedArgumentsAndLossyPaths) {
  PythonTool tool("t", "does t", nlohmann::json{{"type", "object"}}, std::make_shared<const ForeignToolHandler>(1));
  host().result = "done";
  nlohmann::json args = nlohmann::json::object();
  args["z"] = 1;
  args["a"] = "x";
  tooling::ToolContext context{"/agent\xFF", "/work", "/sessions", std::nullopt, nullptr};
  EXPECT_EQ(tool.execute(args, context), "done");
  EXPECT_EQ(host().calls[0],
            (std::vector<std::string>{"execute", "t", "{\"a\":\"x\",\"z\":1}", "/agent\xEF\xBF\xBD", "/work",
                                      "/sessions"}));
  // A plain string argument is sent as a JSON string, quotes included.
  EXPECT_EQ(tool.execute("not json", context), "done");
  EXPECT_EQ(host().calls[1][2], "\"not json\"");
}

TEST_F(AdaptersTest, ToolDefinitionsCarryTheDescription) {
  PythonTool tool("t", "does t", nlohmann::json{{"type", "object"}}, std::make_shared<const ForeignToolHandler>(1));
  // function_definition nests name, description and parameters under "function". definition
  // carries the description and parameters but no name.
  EXPECT_EQ(json::to_compact(tool.function_definition()),
            "{\"function\":{\"description\":\"does t\",\"name\":\"t\",\"parameters\":{\"type\":\"object\"}},"
            "\"type\":\"function\"}");
  EXPECT_EQ(json::to_compact(tool.definition()),
            "{\"description\":\"does t\",\"parameters\":{\"type\":\"object\"}}");
}

// Every memory name is returned in the given order, duplicates included, with limit 6, whatever
// the query, even for an empty list.
TEST_F(AdaptersTest, RouterAsksAllMemoriesInOrderWithLimitSix) {
  PythonMemoryRouter router({"a", "b", "a"});
  EXPECT_EQ(router.route(""), (memory::MemoryRoute{{"a", "b", "a"}, 6}));
  PythonMemoryRouter none({});
  EXPECT_EQ(none.route("anything"), (memory::MemoryRoute{{}, 6}));
}

TEST_F(AdaptersTest, MemoryRecallCapsTheLimitAndConvertsEveryEntry) {
  PythonMemory memory("notes", std::make_shared<const ForeignMemoryHandler>(2));
  host().result = encode_memory_entries({{"1", "x", OvraMemoryKind::kPreference, 0.5f, 18446744073709551615ull},
                                         {"2", "y", OvraMemoryKind::kSummary, 0.1f, 1},
                                         {"3", "z", OvraMemoryKind::kEntity, 0.2f, 2}});
  // A limit of 2^40 does not fit in 32 bits, so the host sees 4294967295; a limit of 0 passes
  // through as 0.
  auto entries = memory.recall("s", "q", std::size_t{1} << 40);
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(host().last_limit, 4294967295u);
  ASSERT_EQ(entries->size(), 3u);  // more than asked: passed on whole
  EXPECT_EQ((*entries)[0].kind, memory::MemoryKind::Preference);
  // The largest 64-bit timestamp widens to u128 unchanged.
  EXPECT_EQ((*entries)[0].timestamp_ns, static_cast<u128>(18446744073709551615ull));
  EXPECT_EQ(host().calls[0], (std::vector<std::string>{"recall", "notes", "s", "q"}));
  (void)memory.recall("s", "q", 0);
  EXPECT_EQ(host().last_limit, 0u);
}

// Three backends share one handler handle (3). The local pointer is dropped early, so only the
// backends keep it alive.
TEST_F(AdaptersTest, DuplicateNamesRecordTwiceAndTheSharedHandleIsFreedOnce) {
  {
    auto shared = std::make_shared<const ForeignMemoryHandler>(3);
    std::vector<std::unique_ptr<memory::MemoryBackend>> memories;
    for (const char* name : {"a", "a", "b"}) memories.push_back(std::make_unique<PythonMemory>(name, shared));
    shared.reset();
    memory::MemoryManager manager(std::make_unique<PythonMemoryRouter>(std::vector<std::string>{"a", "a", "b"}),
                                  std::move(memories));
    ASSERT_TRUE(manager.record("s", "u", "v").has_value());
    ASSERT_TRUE(manager.consolidate("s").has_value());
    ASSERT_TRUE(manager.flush("s").has_value());
    // Inside the block the manager still holds the backends, so the handle has not been freed yet.
    EXPECT_EQ(host().frees.count(3), 0u);
  }
  // Nine calls: three backends times record, consolidate and flush. The duplicate name "a" is
  // recorded twice.
  ASSERT_EQ(host().calls.size(), 9u);
  EXPECT_EQ(host().calls[0], (std::vector<std::string>{"record", "a", "s", "u", "v"}));
  EXPECT_EQ(host().calls[1], (std::vector<std::string>{"record", "a", "s", "u", "v"}));
  EXPECT_EQ(host().calls[2][1], "b");
  EXPECT_EQ(host().calls[3], (std::vector<std::string>{"consolidate", "a", "s"}));
  EXPECT_EQ(host().calls[8], (std::vector<std::string>{"flush", "b", "s"}));
  // The handle is freed exactly once, after the last backend goes, and is never cloned.
  EXPECT_EQ(host().frees[3], 1);
  EXPECT_EQ(host().clones, 0);
}

// The bridge passes the request text and the reply text through byte for byte.
TEST_F(AdaptersTest, LoopBridgePassesTextsUnchanged) {
  AgentLoopHandlerBridge bridge(std::make_shared<const ForeignAgentLoopHandler>(4));
  host().result = "{\"content\":\"x\"}";
  EXPECT_EQ(bridge.run("{\"session_id\":\"s\"}"), "{\"content\":\"x\"}");
  EXPECT_EQ(host().calls[0], (std::vector<std::string>{"run", "{\"session_id\":\"s\"}"}));
}

}  // namespace
}  // namespace ovra::binding
