#pragma once
// The phrase-based router of the default memory set.

#include <string>
#include <string_view>
#include <vector>

#include "memory/types.hpp"

namespace ovra::memory {

// Picks stores by fixed phrase rules: a recap goes to the summary, questions about the
// user to the facts and the summary, short acknowledgements to the recent conversation,
// everything else to the recent conversation and the facts; always 6 entries in total.
// Immutable after construction, so safe to share between threads.
class DefaultMemoryRouter final : public MemoryRouter {
 public:
  // `memories`: the configured store names; routes keep only names found here.
  explicit DefaultMemoryRouter(std::vector<std::string> memories);

  MemoryRoute route(std::string_view query) override;

  // The names of `route` that are configured, in route order.
  std::vector<std::string> keep_configured(const std::vector<std::string_view>& route) const;

 private:
  std::vector<std::string> memories_;
};

}  // namespace ovra::memory
