/*
 * Turns an event into one text line (UTC timestamp, padded level name, target, message and
 * name=value fields), optionally wrapped in ANSI styling, and hands it to a sink. The subscriber
 * holds a filter, a colour flag, a sink and a clock. enabled defers to the filter. on_event
 * formats with the clock's current time and passes the finished line to the sink without
 * consulting the filter itself.
 */
#include "logging/line_writer.hpp"

#include <cstdio>
#include <ctime>
#include <type_traits>

#include <fmt/format.h>

namespace ovra::logging {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

// Each level gets its own escape sequence. The empty fallback covers values outside the
// enumerators, so such a level gets no colour but is still followed by its reset.
std::string_view level_color(Level level) {
  switch (level) {
    case Level::kError: return "\x1b[31m";
    case Level::kWarn: return "\x1b[33m";
    case Level::kInfo: return "\x1b[32m";
    case Level::kDebug: return "\x1b[34m";
    case Level::kTrace: return "\x1b[35m";
  }
  return "";
}

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  // duration_cast truncates towards zero. At -1.5 s, secs is -1 and micros is -500000, which the
  // adjustment below turns into -2 s and 500000, printed as 1969-12-31T23:59:58.500000Z.
  auto secs = duration_cast<seconds>(since);
  auto micros = duration_cast<microseconds>(since - secs).count();
  if (micros < 0) {  // floor towards the past for times before 1970
    micros += 1'000'000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  // gmtime_r is the reentrant POSIX form, so concurrent formatting on several threads does not
  // share a static tm buffer.
  gmtime_r(&t, &tm);
  out += fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

}  // namespace

void write_to_stdout(std::string_view line) {
  // One fwrite per line: stdio locks the stream per call, so lines from several
  // threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushing after each line makes it visible at once even when stdout is a pipe or file and
  // therefore fully buffered.
  std::fflush(stdout);
}

std::string format_line(const Event& event, std::chrono::system_clock::time_point time,
                        bool color) {
  std::string out;
  if (color) out += kDim;
  append_timestamp(out, time);
  if (color) out += kReset;
  out.push_back(' ');
  if (color) out += level_color(event.level);
  // "{:>5}" pads the four-letter names on the left, so INFO and WARN line up with ERROR, DEBUG and
  // TRACE.
  out += fmt::format("{:>5}", level_name(event.level));
  if (color) out += kReset;
  out.push_back(' ');
  if (color) out += kDim;
  out += event.target;
  out.push_back(':');
  if (color) out += kReset;
  out.push_back(' ');
  out += event.message;
  for (const Field& field : event.fields) {
    out.push_back(' ');
    if (color) out += kItalic;
    out += field.name;
    if (color) out += kReset;
    if (color) out += kDim;
    out.push_back('=');
    if (color) out += kReset;
    // Strings are quoted and escaped, bools print as true or false, and every other alternative
    // uses fmt's default formatting.
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string_view>) {
            append_quoted(out, v);
          } else if constexpr (std::is_same_v<T, bool>) {
            out += v ? "true" : "false";
          } else {
            out += fmt::format("{}", v);
          }
        },
        field.value);
  }
  out.push_back('\n');
  return out;
}

LineWriterSubscriber::LineWriterSubscriber(Filter filter, bool color, LineSink sink,
                                           WallClock clock)
    : filter_(std::move(filter)), color_(color), sink_(std::move(sink)), clock_(std::move(clock)) {}

bool LineWriterSubscriber::enabled(Level level, std::string_view target) const {
  return filter_.enabled(level, target);
}

void LineWriterSubscriber::on_event(const Event& event) {
  sink_(format_line(event, clock_(), color_));
}

}  // namespace ovra::logging
