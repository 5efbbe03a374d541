/*
 * Supplies the two built-in transforms: "identity" copies its input, and "extract_content" takes
 * the object member "content" or passes the input through. Neither holds state.
 */
#include "workflow/transform.hpp"

namespace ovra::workflow {
namespace {

class IdentityTransform final : public WorkflowTransform {
 public:
  std::expected<nlohmann::json, std::string> apply(const nlohmann::json& input) const override {
    return input;
  }
};

class ExtractContentTransform final : public WorkflowTransform {
 public:
  std::expected<nlohmann::json, std::string> apply(const nlohmann::json& input) const override {
    if (input.is_object()) {
      if (const auto found = input.find("content"); found != input.end()) return *found;
    }
    return input;
  }
};

}  // namespace

// Each call creates a new instance; since the transforms have no state, any instance serves any
// caller.
std::shared_ptr<const WorkflowTransform> identity_transform() {
  return std::make_shared<const IdentityTransform>();
}

std::shared_ptr<const WorkflowTransform> extract_content_transform() {
  return std::make_shared<const ExtractContentTransform>();
}

}  // namespace ovra::workflow
