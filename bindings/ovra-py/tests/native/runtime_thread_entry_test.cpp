// A worker thread's entry: a fault ends the thread normally, reported on standard error,
// after the thread's objects were released while unwinding.
#include <pthread.h>

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/thread_entry.hpp"

namespace ovra::binding {
namespace {

TEST(ThreadEntry, AFaultEndsTheThreadAfterReleasingItsObjects) {
  auto held = std::make_shared<int>(1);
  ::testing::internal::CaptureStderr();
  std::thread worker([held]() mutable {
    run_thread_body("agent worker", [held = std::move(held)]() mutable {
      auto owned = std::move(held);
      raise_fault("Callback interface failure: boom");
    });
  });
  worker.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ovra: agent worker stopped: Callback interface failure: boom\n");
  EXPECT_EQ(held.use_count(), 1);
}

TEST(ThreadEntry, AThreadEndedByPthreadExitEndsAfterReleasingItsObjects) {
  auto held = std::make_shared<int>(1);
  ::testing::internal::CaptureStderr();
  std::thread worker([held]() mutable {
    run_thread_body("agent worker", [held = std::move(held)]() mutable {
      auto owned = std::move(held);
      ::pthread_exit(nullptr);
    });
  });
  worker.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace ovra::binding
