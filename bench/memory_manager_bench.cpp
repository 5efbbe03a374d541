// Records and recalls 10,000 exchanges of one session through the default memory manager
// and prints the cost per operation as the session grows.
//
// Each exchange is one turn's memory work: record + consolidate + flush, then one recall
// (the query cycles through the router's four routes). Every 10th user message states a
// new preference, so the structured store grows by one item per ten exchanges while the
// sliding window and the summary stay bounded.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "memory/manager.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int window = 100;  // exchanges averaged at each checkpoint
  const std::vector<int> checkpoints = {100, 1000, 10000};

  std::string pattern = (std::filesystem::temp_directory_path() / "ovra-memory-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  auto manager = ovra::memory::build_default_memory_manager(dir / "memory");

  const char* queries[] = {"What is my name?", "tell me about the plan", "ok", "recap please"};
  Clock::duration record_time{}, recall_time{};
  Clock::duration record_all{}, recall_all{};
  Clock::duration record_range{}, recall_range{};  // since the previous checkpoint
  int range_start = 0;
  std::size_t context_bytes = 0;

  std::printf("%10s %14s %14s %16s %16s %14s\n", "exchanges", "turn us/op", "recall us/op",
              "range turn us", "range recall us", "context bytes");
  std::printf("%10s %14s %14s %16s %16s\n", "", "(last 100)", "(last 100)", "(since prev.)",
              "(since prev.)");
  for (int i = 1; i <= total; ++i) {
    std::string user = "message " + std::to_string(i) + " about the plan";
    if (i % 10 == 0) user = "I like topic" + std::to_string(i) + " a lot";
    if (i % 25 == 0) user = "My name is User" + std::to_string(i % 7);
    const std::string reply = "reply " + std::to_string(i) + ": noted, let us continue.";

    const auto t0 = Clock::now();
    (void)manager->record("bench session", user, reply);
    (void)manager->consolidate("bench session");
    (void)manager->flush("bench session");
    const auto t1 = Clock::now();
    auto context = manager->recall("bench session", queries[i % 4]);
    const auto t2 = Clock::now();
    if (!context) {
      std::fprintf(stderr, "recall failed: %s\n", context.error().c_str());
      return 1;
    }

    record_all += t1 - t0;
    recall_all += t2 - t1;
    record_range += t1 - t0;
    recall_range += t2 - t1;
    for (int c : checkpoints) {
      if (i > c - window && i <= c) {
        record_time += t1 - t0;
        recall_time += t2 - t1;
        context_bytes += context->size();
      }
    }
    for (int c : checkpoints) {
      if (i == c) {
        const int n = c - range_start;
        std::printf("%10d %14.1f %14.1f %16.1f %16.1f %14zu\n", c, micros(record_time) / window,
                    micros(recall_time) / window, micros(record_range) / n,
                    micros(recall_range) / n, context_bytes / window);
        record_time = recall_time = record_range = recall_range = Clock::duration{};
        context_bytes = 0;
        range_start = c;
      }
    }
  }
  std::printf("all %d exchanges: %.1f us/turn, %.1f us/recall on average\n", total,
              micros(record_all) / total, micros(recall_all) / total);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
