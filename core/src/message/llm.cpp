/*
 * Reads a model reply and its token counts from JSON and turns a provider failure into text. Each
 * reader binds its fields to a local object by reference in a table of json::field entries. It
 * hands that table, with a static shape naming the struct and its element count, to
 * json::read_record, which fills the object or fails. The usage field needs its own reader: a JSON
 * null there means no counts, so it cannot be a plain field.
 */
#include "message/llm.hpp"

#include <array>

#include "json/record.hpp"

namespace ovra::message {

json::ReadResult<std::optional<LlmUsage>> deserialize_usage(json::Reader& r) {
  // A null here stands for no counts at all and is consumed before any field is read; only a
  // failed peek ends the read with an error.
  auto is_null = r.read_null_if_present();
  if (!is_null) return std::unexpected(is_null.error());
  if (*is_null) return std::optional<LlmUsage>{};

  LlmUsage usage;
  // The entries hold references into `usage`, so they must be built after it and used while it
  // lives.
  const std::array fields{
      json::field("prompt_tokens", json::FieldKind::kOptional, usage.prompt_tokens),
      json::field("completion_tokens", json::FieldKind::kOptional, usage.completion_tokens),
      json::field("total_tokens", json::FieldKind::kOptional, usage.total_tokens),
  };
  static constexpr json::RecordShape kShape{"struct LlmUsage", "struct LlmUsage with 3 elements"};
  if (auto done = json::read_record(r, kShape, fields); !done) {
    return std::unexpected(done.error());
  }
  return std::optional<LlmUsage>{usage};
}

json::ReadResult<LlmResponse> LlmResponse::deserialize(json::Reader& r) {
  // Each member starts default-constructed: the optional ones stay absent unless their field is
  // read.
  LlmResponse reply;
  const std::array fields{
      json::field("content", json::FieldKind::kRequired, reply.content),
      json::Field{"usage", json::FieldKind::kOptional,
                  [&reply](json::Reader& rr) -> json::ReadResult<void> {
                    auto usage = deserialize_usage(rr);
                    if (!usage) return std::unexpected(usage.error());
                    reply.usage = *usage;
                    return {};
                  }},
      json::field("tool_calls", json::FieldKind::kRequired, reply.tool_calls),
      json::field("model", json::FieldKind::kRequired, reply.model),
      json::field("finish_reason", json::FieldKind::kOptional, reply.finish_reason),
  };
  static constexpr json::RecordShape kShape{"struct LlmResponse",
                                            "struct LlmResponse with 5 elements"};
  if (auto done = json::read_record(r, kShape, fields); !done) {
    return std::unexpected(done.error());
  }
  return reply;
}

std::string LlmError::text() const {
  // Config with message "no key" gives "Config error: no key"; every other kind reads as a
  // provider error.
  return (kind == Kind::Config ? "Config error: " : "Provider error: ") + message;
}

}  // namespace ovra::message
