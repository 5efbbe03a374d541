/*
 * Checks how events become text lines and how the process-wide subscriber slot behaves.
 * format_line renders an Event at a given time, with or without colour. LineWriterSubscriber joins
 * a Filter to that formatter, an injected sink and an injected clock, so its output can be
 * captured and compared exactly. The global slot starts empty and takes one subscriber for good;
 * from then on, event() asks that subscriber's enabled before delivering.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/event.hpp"
#include "logging/line_writer.hpp"

namespace ovra::logging {
namespace {

using namespace std::chrono;

// 2024-05-01T10:20:30.123456Z
constexpr system_clock::time_point kTime =
    system_clock::time_point(seconds(1714558830) + microseconds(123456));

// The level is right-aligned to five characters, so INFO gets a leading blank. String fields are
// quoted, with quote, newline and backslash escaped, while integers and booleans are written bare.
TEST(FormatLine, PlainLineWithFields) {
  const Field fields[] = {{"phase", std::string_view("Act")},
                          {"iteration", uint64_t{3}},
                          {"delta", int64_t{-2}},
                          {"ok", true},
                          {"reason", std::string_view("say \"hi\"\n\\")}};
  const Event e{Level::kInfo, "brevolt::agent::agent_loop", "Agent loop step", fields};
  EXPECT_EQ(format_line(e, kTime, false),
            "2024-05-01T10:20:30.123456Z  INFO brevolt::agent::agent_loop: Agent loop step "
            "phase=\"Act\" iteration=3 delta=-2 ok=true reason=\"say \\\"hi\\\"\\n\\\\\"\n");
}

// With colour on, the timestamp, the padded level, the target with its colon, and each field name
// and '=' are each wrapped in an escape sequence followed by a reset. Without fields, the line
// ends right after the message.
TEST(FormatLine, ColouredLine) {
  const Field fields[] = {{"n", uint64_t{1}}};
  const Event e{Level::kWarn, "t", "m", fields};
  EXPECT_EQ(format_line(e, kTime, true),
            "\x1b[2m2024-05-01T10:20:30.123456Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mt:\x1b[0m m "
            "\x1b[3mn\x1b[0m\x1b[2m=\x1b[0m1\n");
  const Event no_fields{Level::kError, "t", "boom", {}};
  EXPECT_EQ(format_line(no_fields, kTime, false), "2024-05-01T10:20:30.123456Z ERROR t: boom\n");
}

TEST(LineWriterSubscriber, WritesOnlyWhatTheFilterAllows) {
  std::vector<std::string> lines;
  // With 'warn,a::b=info', kInfo is enabled below a::b and only kWarn and up elsewhere. The clock
  // lambda pins the time so the written line compares exactly.
  LineWriterSubscriber sub(*Filter::parse("warn,a::b=info"), false,
                           [&](std::string_view line) { lines.emplace_back(line); },
                           [] { return kTime; });
  EXPECT_TRUE(sub.enabled(Level::kInfo, "a::b::c"));
  EXPECT_FALSE(sub.enabled(Level::kInfo, "x"));
  EXPECT_TRUE(sub.enabled(Level::kWarn, "x"));
  sub.on_event(Event{Level::kInfo, "a::b", "hello", {}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "2024-05-01T10:20:30.123456Z  INFO a::b: hello\n");
}

// Records events; counts how often the slot asked whether it is enabled.
class Recorder final : public Subscriber {
 public:
  // mutable because enabled is const but must still count each call.
  mutable int asked = 0;
  std::vector<std::string> messages;
  bool enabled(Level level, std::string_view) const override {
    ++asked;
    return level != Level::kTrace;
  }
  void on_event(const Event& e) override { messages.emplace_back(e.message); }
};

// One test for the whole life of the process-wide slot, since installing is final.
TEST(GlobalSubscriber, SilentUntilInstalledThenFinal) {
  // Before anything is installed, no subscriber is found and event() drops the event without
  // failing.
  EXPECT_EQ(subscriber_for(Level::kError, "t"), nullptr);
  event(Level::kError, "t", "goes nowhere", {{"n", uint64_t{1}}});

  auto owned = std::make_unique<Recorder>();
  Recorder* recorder = owned.get();
  ASSERT_TRUE(set_global_subscriber(std::move(owned)));
  event(Level::kInfo, "t", "first");
  event(Level::kTrace, "t", "filtered out");
  EXPECT_EQ(recorder->messages, std::vector<std::string>{"first"});
  // Two events gave two enabled queries, and the kTrace event never reached on_event, so the slot
  // asks first and delivers only on true.
  EXPECT_EQ(recorder->asked, 2);

  // A second install is refused, and the first recorder keeps receiving events.
  EXPECT_FALSE(set_global_subscriber(std::make_unique<Recorder>()));
  event(Level::kWarn, "t", "second");
  EXPECT_EQ(recorder->messages, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace ovra::logging
