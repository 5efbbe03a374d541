// A host that shuts down: releases and continuations in flight are waited for, then no call
// into the host starts; a thread the host ends inside a callback unwinds through the library.
//
// The shutdown mark is process-wide and final, so each test needs a process of its own (ctest
// runs each test alone); run together, the later one is skipped.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "host/callback_tables.hpp"
#include "host/foreign_handlers.hpp"
#include "ovra.h"
#include "runtime/fault.hpp"
#include "runtime/future.hpp"
#include "runtime/host_shutdown.hpp"
#include "runtime/thread_entry.hpp"

namespace ovra::binding {
namespace {

using testing::fault_text;

std::atomic<int> g_frees{0};
std::atomic<int> g_completes{0};
std::atomic<bool> g_free_entered{false};
std::atomic<int> g_wake_ups{0};

void slow_free(uint64_t) {
  g_free_entered = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ++g_frees;
}
uint64_t no_clone(uint64_t handle) { return handle; }

const OvraLlmHandlerVTable kAnsweringLlm{
    slow_free, no_clone, [](uint64_t, OvraBuffer a, OvraBuffer b, OvraBuffer c, OvraBuffer* ret, OvraCallStatus*) {
      release_buffer(a), release_buffer(b), release_buffer(c);
      ++g_completes;
      *ret = buffer_from("reply");
    }};

// A host that ends the calling thread, as a finalizing interpreter does.
const OvraLlmHandlerVTable kEndingLlm{
    slow_free, no_clone, [](uint64_t, OvraBuffer a, OvraBuffer b, OvraBuffer c, OvraBuffer*, OvraCallStatus*) {
      release_buffer(a), release_buffer(b), release_buffer(c);
      ::pthread_exit(nullptr);
    }};

void count_wake_up(uint64_t, int8_t) { ++g_wake_ups; }

TEST(HostShutdown, WaitsForAReleaseInFlightThenStartsNoHostCall) {
  if (host_shutting_down()) GTEST_SKIP() << "needs a process of its own";
  register_table(&kAnsweringLlm);
  auto released = std::make_shared<const ForeignLlmHandler>(1);
  auto kept = std::make_shared<const ForeignLlmHandler>(2);
  EXPECT_EQ(kept->complete("m", "[]", "[]"), "reply");

  std::thread releasing([&released] { released.reset(); });
  while (!g_free_entered) std::this_thread::yield();
  ovra_host_shutdown();
  EXPECT_EQ(g_frees, 1) << "returned before the release in flight was done";
  releasing.join();

  EXPECT_EQ(fault_text([&] { kept->complete("m", "[]", "[]"); }),
            "the host is shutting down and can no longer be called");
  EXPECT_EQ(g_completes, 1);
  kept.reset();
  EXPECT_EQ(g_frees, 1) << "a release after the shutdown";

  uint64_t future = make_lazy_future<ResultKind::kVoid>([](Completer<ResultKind::kVoid> done) -> InFlight {
    done.succeed(Unit{});
    return nullptr;
  });
  future_poll<ResultKind::kVoid>(future, count_wake_up, 7);
  future_free<ResultKind::kVoid>(future);
  EXPECT_EQ(g_wake_ups, 0) << "a continuation after the shutdown";
}

TEST(HostShutdown, AThreadEndedInsideACallbackUnwindsQuietlyAndReleasesNothing) {
  if (host_shutting_down()) GTEST_SKIP() << "needs a process of its own";
  register_table(&kEndingLlm);
  auto llm = std::make_shared<const ForeignLlmHandler>(3);
  ::testing::internal::CaptureStderr();
  std::thread worker([held = std::move(llm)]() mutable {
    run_thread_body("agent worker", [held = std::move(held)]() mutable {
      auto owned = std::move(held);  // released by the unwind: the host must not be called for it
      owned->complete("m", "[]", "[]");
    });
  });
  worker.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(host_shutting_down());
  EXPECT_EQ(g_frees, 0);
}

}  // namespace
}  // namespace ovra::binding
