// Throughput of the JSON reader and writer on a generated ~1 MB document, next to
// nlohmann::json's own parser and dump. Prints MB/s; not a test.

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

// Appends objects until the text reaches 1,000,000 bytes, so the document ends just past that
// size; each object has escaped quotes, a tab escape and a non-ASCII character, so string decoding
// is exercised, and `{{`/`}}` are fmt's literal braces.
std::string make_document() {
  std::string doc = "[";
  for (int i = 0; doc.size() < 1'000'000; ++i) {
    if (i) doc += ",";
    doc += fmt::format(
        R"({{"id":"node-{0}","index":{0},"score":{1},"ok":{2},"tags":["alpha","beta","gamma"],)"
        R"("text":"Line {0} with \"quotes\", unicode é and a tab\t.","nested":{{"a":[1,2,3],"b":null}}}})",
        i, i * 0.25, i % 2 ? "true" : "false");
  }
  doc += "]";
  return doc;
}

// Each round runs `fn` ten times and converts to MB/s as bytes × 10 / seconds / 1e6; for example,
// a 1 MB document parsed ten times in 0.05 s gives 200. The best of five rounds is kept.
template <class Fn>
double mb_per_s(std::size_t bytes, Fn&& fn) {
  // Best of several rounds, so that a busy machine disturbs the figure less.
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    constexpr int kReps = 10;
    for (int i = 0; i < kReps; ++i) fn();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, bytes * kReps / secs / 1e6);
  }
  return best;
}

}  // namespace

int main() {
  const std::string doc = make_document();
  // Every measured call adds its result to `sink` so the work cannot be dropped as unused; main
  // returns 1 if it stays 0.
  std::size_t sink = 0;

  const double ours_value = mb_per_s(doc.size(), [&] { sink += ovra::json::parse(doc)->size(); });
  const double ours_skip = mb_per_s(doc.size(), [&] {
    ovra::json::Reader r(doc);
    sink += r.skip_value().has_value();
  });
  const double theirs = mb_per_s(doc.size(), [&] { sink += nlohmann::json::parse(doc).size(); });

  // All three writers serialise this same parsed value, and each rate is computed from the input
  // document's size, not from the size of the text written.
  const auto value = nlohmann::json::parse(doc);
  const double write_ours = mb_per_s(doc.size(), [&] { sink += ovra::json::to_compact(value).size(); });
  const double write_pretty = mb_per_s(doc.size(), [&] { sink += ovra::json::to_pretty(value).size(); });
  const double write_theirs = mb_per_s(doc.size(), [&] { sink += value.dump().size(); });

  std::printf("document: %.2f MB\n", doc.size() / 1e6);
  std::printf("read into value   ours %7.1f MB/s   nlohmann::json::parse %7.1f MB/s   ratio %.2f\n",
              ours_value, theirs, theirs / ours_value);
  std::printf("validate only     ours %7.1f MB/s\n", ours_skip);
  std::printf("write compact     ours %7.1f MB/s   nlohmann dump %7.1f MB/s\n", write_ours, write_theirs);
  std::printf("write pretty      ours %7.1f MB/s\n", write_pretty);
  return sink == 0 ? 1 : 0;
}
