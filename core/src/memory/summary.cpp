/*
 * Keeps one JSON file per session with a running summary and the exchanges not yet folded into it.
 * record loads the file, appends the exchange stamped by the clock and rewrites the file
 * atomically. consolidate, once the pending count reaches the threshold, replaces the summary with
 * the result of summarize and empties the pending list; summarize asks the provider with a single
 * user prompt, or folds the text itself when there is no provider. recall hands back the stored
 * summary whatever the query. parse_state and serialize_summary_state are the reading and writing
 * halves of the same file format.
 */
#include "memory/summary.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "support/utf8.hpp"

namespace ovra::memory {
namespace {

// A fixed score, since recall does no matching against the query.
constexpr float kSummaryScore = 0.9f;
constexpr std::size_t kFallbackMaxBytes = 600;

// All three fields are required, so a pending exchange that lacks any of them makes the whole file
// fail to parse.
json::ReadResult<void> read_exchange(json::Reader& r, Exchange& e) {
  const json::Field fields[] = {
      json::field("user", json::FieldKind::kRequired, e.user),
      json::field("assistant", json::FieldKind::kRequired, e.assistant),
      json::field("timestamp_ns", json::FieldKind::kRequired, e.timestamp_ns),
  };
  return json::read_record(r, {"struct Exchange", "struct Exchange with 3 elements"}, fields);
}

json::ReadResult<SummaryState> parse_state(std::string_view text) {
  SummaryState state;
  json::Reader r(text);
  const json::Field fields[] = {
      json::field("summary", json::FieldKind::kRequired, state.summary),
      json::Field{"pending", json::FieldKind::kRequired,
                  [&state](json::Reader& r) {
                    // Reset before the array is read, so that pending holds only the elements of
                    // this array.
                    state.pending.clear();
                    return json::read_seq(r, [&state](json::Reader& r) {
                      Exchange e;
                      auto done = read_exchange(r, e);
                      // Only an exchange that was read successfully is kept; the failure itself is
                      // handed back to read_seq.
                      if (done) state.pending.push_back(std::move(e));
                      return done;
                    });
                  }},
      json::field("updated_at_ns", json::FieldKind::kRequired, state.updated_at_ns),
  };
  auto done = json::read_record(
      r, {"struct SummaryState", "struct SummaryState with 3 elements"}, fields);
  if (!done) return std::unexpected(done.error());
  // The reader's finish step must also succeed before the parsed state is returned.
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return state;
}

// The fold without a provider: the trimmed old summary and one sentence per exchange,
// joined by spaces and cut to 600 bytes on a character boundary.
std::string fallback_summary(const SummaryState& state) {
  std::string joined;
  const std::string_view previous = trim(state.summary);
  if (!previous.empty()) joined = previous;
  for (const auto& e : state.pending) {
    if (!joined.empty()) joined += ' ';
    // Example: summary "  A.  " with one exchange ("hi", "hello") gives "A. User asked: hi
    // Assistant replied: hello".
    joined += fmt::format("User asked: {} Assistant replied: {}", e.user, e.assistant);
  }
  // Trims again so that white space at the end of the last reply is dropped; an empty summary with
  // nothing pending yields "".
  std::string_view result = trim(joined);
  // A plain byte cut could split a character and leave invalid UTF-8 in the file.
  result = result.substr(0, floor_char_boundary(result, kFallbackMaxBytes));
  return std::string(result);
}

}  // namespace

// Fields are written in the order summary, pending, updated_at_ns, each exchange as user,
// assistant, timestamp_ns, with the 128-bit timestamps going through the writer's u128.
std::string serialize_summary_state(const SummaryState& state) {
  json::Writer w(json::Style::kPretty);
  w.begin_object();
  w.key("summary");
  w.string(state.summary);
  w.key("pending");
  w.begin_array();
  for (const auto& e : state.pending) {
    w.begin_object();
    w.key("user");
    w.string(e.user);
    w.key("assistant");
    w.string(e.assistant);
    w.key("timestamp_ns");
    w.u128(e.timestamp_ns);
    w.end_object();
  }
  w.end_array();
  w.key("updated_at_ns");
  w.u128(state.updated_at_ns);
  w.end_object();
  return w.take();
}

SummaryMemory::SummaryMemory(fs::Path dir, std::size_t threshold,
                             std::unique_ptr<message::LlmProvider> llm, Clock clock)
    : dir_(std::move(dir)), threshold_(threshold), llm_(std::move(llm)), clock_(std::move(clock)) {}

std::string SummaryMemory::name() const { return "summary"; }

fs::Path SummaryMemory::file_path(std::string_view session_id) const {
  // Example: dir "/d" with id "Chat 1" sanitizes to "chat-1" and gives "/d/summary/chat-1.json".
  return dir_ / "summary" / fmt::format("{}.json", sanitize_session_id(session_id));
}

Result<SummaryState> SummaryMemory::load(std::string_view session_id) const {
  const fs::Path path = file_path(session_id);
  auto present = fs::exists(path);
  if (!present) return std::unexpected(present.error());
  // A session without a file starts from an empty state, so its first record creates the file.
  if (!*present) return SummaryState{};
  auto text = fs::read_to_string(path);
  if (!text) return std::unexpected(fmt::format("Failed to read summary memory: {}", text.error()));
  auto state = parse_state(*text);
  if (!state) {
    return std::unexpected(fmt::format("Failed to parse summary memory: {}", state.error().text()));
  }
  return std::move(*state);
}

Result<void> SummaryMemory::save(std::string_view session_id, const SummaryState& state) const {
  const fs::Path path = file_path(session_id);
  // Created on every save, because a session's first save finds no summary directory.
  if (auto made = fs::create_dir_all(path.parent_path()); !made) {
    return std::unexpected(
        fmt::format("Failed to create summary memory directory: {}", made.error()));
  }
  if (auto written = fs::write_atomic(path, serialize_summary_state(state)); !written) {
    return std::unexpected(fmt::format("Failed to write summary memory: {}", written.error()));
  }
  return {};
}

Result<void> SummaryMemory::record(std::string_view session_id, std::string_view user,
                                   std::string_view assistant) {
  // Does not fold anything; folding happens only in consolidate, which is called after each
  // record.
  auto state = load(session_id);
  if (!state) return std::unexpected(state.error());
  state->pending.push_back(Exchange{std::string(user), std::string(assistant), clock_()});
  // The clock is read a second time, so updated_at_ns may be later than the exchange's own
  // timestamp.
  state->updated_at_ns = clock_();
  return save(session_id, *state);
}

Result<void> SummaryMemory::consolidate(std::string_view session_id) {
  auto state = load(session_id);
  if (!state) return std::unexpected(state.error());
  // Example with threshold 3: two pending exchanges leave the file untouched; the third makes the
  // fold happen. With threshold 0 the fold runs even when nothing is pending.
  if (state->pending.size() < threshold_) return {};
  auto summary = summarize(*state);
  // Returns before the state is changed, so on a provider failure the file keeps its summary and
  // every pending exchange.
  if (!summary) return std::unexpected(summary.error());
  state->summary = std::move(*summary);
  state->pending.clear();
  state->updated_at_ns = clock_();
  return save(session_id, *state);
}

Result<std::string> SummaryMemory::summarize(const SummaryState& state) {
  if (!llm_) return fallback_summary(state);

  std::string exchanges;
  for (const auto& e : state.pending) {
    // Exchanges are separated by a blank line inside the prompt.
    if (!exchanges.empty()) exchanges += "\n\n";
    exchanges += fmt::format("User: {}\nAssistant: {}", e.user, e.assistant);
  }
  const std::string prompt = fmt::format(
      "Update the running summary with the new exchanges.\nCurrent summary:\n{}\n\nNew "
      "exchanges:\n{}\n\nReturn a concise summary only.",
      state.summary, exchanges);
  const std::vector<message::ChatMessage> messages = {
      message::ChatMessage{message::Role::User, prompt, std::nullopt}};
  auto reply = llm_->complete(messages, message::CompletionOptions{});
  if (!reply) return std::unexpected(reply.error().text());
  return std::string(trim(reply->content));
}

Result<std::vector<MemoryEntry>> SummaryMemory::recall(std::string_view session_id,
                                                       std::string_view, std::size_t limit) {
  // A limit of 0 returns nothing without reading the file.
  if (limit == 0) return std::vector<MemoryEntry>{};
  auto state = load(session_id);
  if (!state) return std::unexpected(state.error());
  // A blank summary yields no entry, so nothing with empty content is ever recalled.
  if (trim(state->summary).empty()) return std::vector<MemoryEntry>{};
  return std::vector<MemoryEntry>{MemoryEntry{"summary", state->summary, MemoryKind::Summary,
                                              kSummaryScore, state->updated_at_ns}};
}

// Nothing to write here: record and consolidate already save the file each time they change it.
Result<void> SummaryMemory::flush(std::string_view) { return {}; }

}  // namespace ovra::memory
