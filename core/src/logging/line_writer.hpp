#pragma once
// The subscriber that writes each accepted event as one timestamped line.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "logging/event.hpp"
#include "logging/filter.hpp"

namespace ovra::logging {

// Where finished lines go; each call receives one whole line ending in "\n".
using LineSink = std::function<void(std::string_view line)>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Writes `line` to standard output in one write and flushes it.
void write_to_stdout(std::string_view line);

// One event as a line, e.g.
// 2024-05-01T10:20:30.123456Z  INFO brevolt::agent::agent_loop: Agent loop step phase="Act" iteration=1
// The time is UTC with microseconds, the level right-aligned to five characters, string
// fields quoted with '"', '\\' and control characters escaped. With `color`, ANSI
// sequences dim the time and target, colour the level and italicise field names.
std::string format_line(const Event& event, std::chrono::system_clock::time_point time,
                        bool color);

// Filters events and writes them through a sink. Thread-safe as far as its sink is (the
// default stdout sink is).
class LineWriterSubscriber final : public Subscriber {
 public:
  explicit LineWriterSubscriber(Filter filter, bool color, LineSink sink = write_to_stdout,
                                WallClock clock = std::chrono::system_clock::now);

  bool enabled(Level level, std::string_view target) const override;
  void on_event(const Event& event) override;

 private:
  Filter filter_;
  bool color_;
  LineSink sink_;
  WallClock clock_;
};

}  // namespace ovra::logging
