/*
 * Picks the registered agent for a task target: by exact id, or as the single agent whose
 * capabilities include every required name.
 */
#include "workflow/agent_choice.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ovra::workflow {
namespace {

bool offers_all(const RegisteredAgent& entry, const std::vector<std::string>& required) {
  // An empty required list matches every agent, so with two or more agents registered it fails as
  // ambiguous. Repeated required names do no harm.
  return std::ranges::all_of(required, [&](const std::string& name) {
    return std::ranges::find(entry.capabilities, name) != entry.capabilities.end();
  });
}

}  // namespace

std::string target_agent_not_found(std::string_view agent_id) {
  return fmt::format("Workflow target agent '{}' not found.", agent_id);
}

std::expected<const RegisteredAgent*, std::string> choose_agent(const std::vector<RegisteredAgent>& registry,
                                                                const TaskTarget& target) {
  if (target.type == TaskTarget::Type::kAgentId) {
    // When ids repeat, the first entry in registry order wins.
    auto found = std::ranges::find(registry, target.agent_id, &RegisteredAgent::agent_id);
    if (found == registry.end()) return std::unexpected(target_agent_not_found(target.agent_id));
    // The pointer stays valid only while `registry` is neither resized nor destroyed.
    return &*found;
  }
  const std::vector<std::string>& required = target.capabilities;
  std::vector<const RegisteredAgent*> candidates;
  for (const RegisteredAgent& entry : registry) {
    if (offers_all(entry, required)) candidates.push_back(&entry);
  }
  if (candidates.empty()) {
    return std::unexpected(fmt::format("No agent matched workflow capabilities: {}", fmt::join(required, ", ")));
  }
  if (candidates.size() > 1) {
    std::vector<std::string_view> ids;
    for (const RegisteredAgent* entry : candidates) ids.push_back(entry->agent_id);
    // The ids are sorted so the message does not depend on registry order; "b, a" is reported as
    // "a, b". Required names keep their given order.
    std::ranges::stable_sort(ids);
    return std::unexpected(fmt::format("Multiple agents matched workflow capabilities {}: {}",
                                       fmt::join(required, ", "), fmt::join(ids, ", ")));
  }
  return candidates.front();
}

}  // namespace ovra::workflow
