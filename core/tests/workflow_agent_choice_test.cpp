// Choosing the agent that runs a task, by the id or the capabilities its target names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/agent_choice.hpp"

namespace ovra::workflow {
namespace {

// Short builders so each case names its target in one expression; the argument is moved into the
// TaskTarget.
TaskTarget by_id(std::string id) { return TaskTarget::agent(std::move(id)); }
TaskTarget by_capabilities(std::vector<std::string> names) {
  return TaskTarget::with_capabilities(std::move(names));
}

// One registry and target with the single outcome they must give; name labels the case when the
// check fails.
struct ChoiceCase {
  std::string name;
  std::vector<RegisteredAgent> registry;
  TaskTarget target;
  std::string chosen_or_error;  // the chosen agent_id, or the failure text
};

TEST(AgentChoice, PicksTheOneAgentTheTargetNamesOrDescribes) {
  // Both agents offer write and only alpha offers edit. Beta comes first here, yet the failure
  // text lists "alpha, beta", so the ids in that text are sorted rather than kept in registry
  // order.
  const std::vector<RegisteredAgent> writers = {{"beta", {"write"}}, {"alpha", {"write", "edit"}}};
  // An empty requirement matches every agent, so the failure text then has nothing before its
  // colon, as in "capabilities : a, b".
  const std::vector<ChoiceCase> cases = {
      {"exact id", {{"x", {}}, {"y", {}}}, by_id("y"), "y"},
      {"id with spaces is another id", {{" x ", {}}}, by_id("x"), "Workflow target agent 'x' not found."},
      {"id case matters", {{"writer", {}}}, by_id("Writer"), "Workflow target agent 'Writer' not found."},
      {"two matches, ids sorted", writers, by_capabilities({"write"}),
       "Multiple agents matched workflow capabilities write: alpha, beta"},
      {"one match", writers, by_capabilities({"edit", "write"}), "alpha"},
      {"duplicate requirement", writers, by_capabilities({"edit", "edit"}), "alpha"},
      {"no agent has both", writers, by_capabilities({"write", "review"}),
       "No agent matched workflow capabilities: write, review"},
      {"empty requirement, one agent", {{"solo", {}}}, by_capabilities({}), "solo"},
      {"empty requirement, several", {{"b", {}}, {"a", {"x"}}}, by_capabilities({}),
       "Multiple agents matched workflow capabilities : a, b"},
      {"no capabilities meets no requirement", {{"bare", {}}}, by_capabilities({"x"}),
       "No agent matched workflow capabilities: x"},
      {"capability case matters", writers, by_capabilities({"Write"}),
       "No agent matched workflow capabilities: Write"},
  };
  for (const ChoiceCase& c : cases) {
    auto chosen = choose_agent(c.registry, c.target);
    // On success chosen holds a pointer-like handle to the chosen agent, read through ->, and on
    // failure its error text. Either way one string is compared, so success and failure cases
    // share one column.
    EXPECT_EQ(chosen ? (*chosen)->agent_id : chosen.error(), c.chosen_or_error) << c.name;
  }
}

}  // namespace
}  // namespace ovra::workflow
