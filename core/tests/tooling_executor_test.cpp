/*
 * Tests the tool executor and the registry helpers. call_tool looks a tool up by its exact
 * registry key and prepares the arguments before passing them on. call_tool_message wraps the
 * result in a tool-role message. tool_definitions_json and tool_descriptions turn a registry into
 * a name-keyed JSON map and a list of descriptions. builtin_tool_registry lays host tools over the
 * built-in ones, and build_tool_context fills a context from a workspace layout. EchoTool is the
 * probe: it returns the compact JSON it was given, so each expected output shows exactly what
 * arguments the executor passed on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "tooling/builtin_tools.hpp"
#include "tooling/types.hpp"
#include "tooling_test_support.hpp"

namespace ovra::tooling {
namespace {

using testing::J;

// Answers with the compact JSON of the arguments it received, prefixed by its label.
class EchoTool final : public Tool {
 public:
  EchoTool(std::string name, std::string label) : name_(std::move(name)), label_(std::move(label)) {}
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return "Echo."; }
  nlohmann::json parameters() const override { return J(R"({"type": "object"})"); }
  std::string execute(nlohmann::json arguments, const ToolContext&) const override {
    // The label lets a test tell apart two tools that report the same name; with an empty label
    // the output is the bare compact JSON.
    return label_ + json::to_compact(arguments);
  }

 private:
  std::string name_;
  std::string label_;
};

ToolRegistry echo_registry() {
  // The registry key and the tool name are both "echo", and the label is empty, so call_tool
  // output is exactly the prepared arguments.
  return ToolRegistry{{"echo", std::make_shared<const EchoTool>("echo", "")}};
}

TEST(CallTool, LooksUpNamesExactlyAndPreparesArguments) {
  struct Case {
    std::string name;
    nlohmann::json arguments;
    std::string output;
  };
  // nlohmann::json("...") builds a JSON string value, while J parses the text. Lookup is
  // case-sensitive, and an empty name is simply unknown. A string argument is replaced by its
  // parsed value when the whole string, white space aside, is one JSON document. Otherwise the
  // string itself is passed on: "1 2" holds two values and the trailing-comma object fails to
  // parse. Non-string values, null included, pass through unchanged.
  const std::vector<Case> cases = {
      {"Echo", J("{}"), "Unknown tool: Echo"},
      {"", J("{}"), "Unknown tool: "},
      {"echo", nlohmann::json(R"({"path": "a.md"})"), R"({"path":"a.md"})"},
      {"echo", nlohmann::json("42"), "42"},
      {"echo", nlohmann::json(" \n[1, 2]\t"), "[1,2]"},
      {"echo", nlohmann::json("hello"), R"("hello")"},
      {"echo", nlohmann::json("1 2"), R"("1 2")"},
      {"echo", nlohmann::json("{\"a\": 1,}"), R"("{\"a\": 1,}")"},
      {"echo", J(R"({"x": "{\"y\": 1}"})"), R"({"x":"{\"y\": 1}"})"},  // only a top-level string is parsed
      {"echo", nullptr, "null"},
  };
  DefaultToolExecutor executor;
  const auto registry = echo_registry();
  const ToolContext ctx;
  for (const auto& c : cases) {
    // The streamed name and arguments identify the failing case.
    EXPECT_EQ(executor.call_tool(registry, c.name, c.arguments, ctx), c.output)
        << c.name << " " << json::to_compact(c.arguments);
  }
}

TEST(CallTool, ToolMessage) {
  DefaultToolExecutor executor;
  const auto registry = echo_registry();
  const ToolContext ctx;
  // Without an id, the message has no tool_call_id key; with "c1" the key is added. An unknown
  // tool still gives a full message whose content is the error text. Keys print sorted because
  // nlohmann::json objects are ordered maps.
  EXPECT_EQ(json::to_compact(executor.call_tool_message(registry, "echo", J("[1]"), ctx, std::nullopt)),
            R"({"content":"[1]","role":"tool","tool_name":"echo"})");
  EXPECT_EQ(json::to_compact(executor.call_tool_message(registry, "Read_File", J("{}"), ctx,
                                                        std::string("c1"))),
            R"({"content":"Unknown tool: Read_File","role":"tool","tool_call_id":"c1","tool_name":"Read_File"})");
}

TEST(ToolDefinitions, BuiltinToolsInNameOrder) {
  // With no host tools, the registry holds the three built-ins. Their definitions are keyed by
  // tool name and appear in sorted order.
  const auto registry = builtin_tool_registry({});
  const auto definitions = tool_definitions_json(registry);
  EXPECT_EQ(json::to_compact(definitions),
            R"({"exec":{"description":"Execute shell command safely.","parameters":{"properties":{"cmd":{"type":"string"}},"required":["cmd"],"type":"object"}},)"
            R"("read_file":{"description":"Read file content.","parameters":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"}},)"
            R"("write_file":{"description":"Write content to file.","parameters":{"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["path","content"],"type":"object"}}})");
  // Descriptions follow the key order of the definitions object.
  EXPECT_EQ(tool_descriptions(definitions),
            (std::vector<message::ToolDescription>{{"exec", "Execute shell command safely."},
                                                   {"read_file", "Read file content."},
                                                   {"write_file", "Write content to file."}}));
  // function_definition nests name, description and parameters under "function" with
  // "type":"function".
  EXPECT_EQ(json::to_compact(registry.at("exec")->function_definition()),
            R"({"function":{"description":"Execute shell command safely.","name":"exec",)"
            R"("parameters":{"properties":{"cmd":{"type":"string"}},"required":["cmd"],"type":"object"}},"type":"function"})");
}

TEST(ToolDefinitions, DescriptionsNeedAStringDescription) {
  // Every key yields an entry. The description is nullopt when the value is not an object or its
  // description is missing or not a string.
  EXPECT_EQ(tool_descriptions(J(R"({"x": {"parameters": {}}, "y": 5, "z": {"description": 7}})")),
            (std::vector<message::ToolDescription>{{"x", std::nullopt}, {"y", std::nullopt},
                                                   {"z", std::nullopt}}));
  EXPECT_EQ(json::to_compact(tool_definitions_json({})), "{}");
  EXPECT_TRUE(tool_descriptions(J("{}")).empty());
}

TEST(ToolDefinitions, KeyedByToolNameLaterWins) {
  // Registered under other keys; both report the name "same", and the later key wins.
  ToolRegistry registry{{"a", std::make_shared<const EchoTool>("same", "first")},
                        {"b", std::make_shared<const EchoTool>("same", "second")}};
  // Definitions are keyed by each tool's name(), not its registry key, so the two entries collapse
  // into one.
  EXPECT_EQ(json::to_compact(tool_definitions_json(registry)),
            R"({"same":{"description":"Echo.","parameters":{"type":"object"}}})");
}

TEST(BuiltinToolRegistry, HostToolReplacesBuiltin) {
  auto host = std::make_shared<const EchoTool>("read_file", "host:");
  // The host tool under "read_file" takes that key's place; the other two built-ins stay, so the
  // size is still 3.
  auto registry = builtin_tool_registry(ToolRegistry{{"read_file", host}});
  ASSERT_EQ(registry.size(), 3u);
  EXPECT_EQ(registry.at("read_file"), host);
  EXPECT_EQ(registry.at("write_file")->name(), "write_file");
  EXPECT_EQ(registry.at("exec")->name(), "exec");
  DefaultToolExecutor executor;
  // The "host:" prefix proves the host tool ran, not the built-in one.
  EXPECT_EQ(executor.call_tool(registry, "read_file", J("{}"), ToolContext{}), "host:{}");
}

TEST(BuildToolContext, WorkspaceFromRunOrSessionSlug) {
  workspace::WorkspaceLayout layout{"/h/a", "/h/a/memory", "/h/a/sessions", "/h/a/tasks"};
  // With no workspace given, workspace_dir is the tasks directory joined with the slug of the
  // session id; "S 1" becomes "s-1".
  auto by_session = build_tool_context(layout, "S 1", std::nullopt, std::nullopt);
  EXPECT_EQ(by_session.agent_dir, "/h/a");
  EXPECT_EQ(by_session.sessions_dir, "/h/a/sessions");
  EXPECT_EQ(by_session.workspace_dir, "/h/a/tasks/s-1");
  EXPECT_FALSE(by_session.workflow_task.has_value());
  EXPECT_EQ(by_session.extra_callback, nullptr);

  workspace::WorkflowTaskContext task{"wf", "run-1", "node", 2};
  // A given workspace is used as written, not joined to the layout, and the workflow task is
  // copied into the context.
  auto given = build_tool_context(layout, "S 1", std::string("rel/ws"), task);
  EXPECT_EQ(given.workspace_dir, "rel/ws");
  EXPECT_EQ(given.workflow_task, task);
}

}  // namespace
}  // namespace ovra::tooling
