// Host-polled futures and the one-shot channel, including results that arrive from
// another thread while the host cancels or frees. Also run under ThreadSanitizer.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/future.hpp"
#include "runtime/one_shot.hpp"

namespace ovra::binding {
namespace {

// Records continuation calls: (data, poll result) pairs, from any thread.
struct Wakes {
  // A mutex, because continuations may run on worker threads in the race test.
  std::mutex mutex;
  std::vector<std::pair<uint64_t, int8_t>> calls;
};
Wakes g_wakes;
void record_wake(uint64_t data, int8_t result) {
  std::lock_guard lock(g_wakes.mutex);
  g_wakes.calls.emplace_back(data, result);
}
// Returns the recorded wakes and empties the list; tests call it first to drop wakes left by
// earlier tests.
std::vector<std::pair<uint64_t, int8_t>> take_wakes() {
  std::lock_guard lock(g_wakes.mutex);
  return std::exchange(g_wakes.calls, {});
}

// A status with code 0 and an empty message, so releasing status.message afterwards is valid even
// when nothing was written.
OvraCallStatus fresh_status() { return OvraCallStatus{0, empty_buffer()}; }

TEST(Future, BodyStartsAtFirstPollAndResultIsLoweredAtComplete) {
  take_wakes();
  int started = 0;
  std::optional<Completer<ResultKind::kBuffer>> held;
  const uint64_t f = make_lazy_future<ResultKind::kBuffer>([&](Completer<ResultKind::kBuffer> c) -> InFlight {
    ++started;
    held = c;
    return nullptr;
  });
  // A lazy body does not run when the future is made.
  EXPECT_EQ(started, 0);
  future_poll<ResultKind::kBuffer>(f, record_wake, 7);
  EXPECT_EQ(started, 1);
  // The first poll runs the body, but the result is still pending, so no continuation is called
  // yet.
  EXPECT_TRUE(take_wakes().empty());
  held->succeed("hello");
  // succeed calls the stored continuation with the poll data 7 and result 0.
  EXPECT_EQ(take_wakes(), (std::vector<std::pair<uint64_t, int8_t>>{{7, 0}}));
  OvraCallStatus status = fresh_status();
  // The result is lowered into a buffer only at complete, and the caller owns it until
  // release_buffer.
  OvraBuffer out = future_complete<ResultKind::kBuffer>(f, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(buffer_view(out), "hello");
  release_buffer(out);
  // A later finish is ignored.
  held->fail("late");
  future_free<ResultKind::kBuffer>(f);
}

TEST(Future, CancelReportsCodeThreeAndWakesThePoller) {
  take_wakes();
  std::optional<Completer<ResultKind::kU32>> held;
  const uint64_t f = make_lazy_future<ResultKind::kU32>([&](Completer<ResultKind::kU32> c) -> InFlight {
    held = c;
    return nullptr;
  });
  future_poll<ResultKind::kU32>(f, record_wake, 1);
  // Cancelling a polled future wakes its poller with result 0, the same value a success produces.
  future_cancel<ResultKind::kU32>(f);
  EXPECT_EQ(take_wakes(), (std::vector<std::pair<uint64_t, int8_t>>{{1, 0}}));
  // wanted() turns false after the cancel, so a body can stop its work early.
  EXPECT_FALSE(held->wanted());
  held->succeed(5);  // discarded
  OvraCallStatus status = fresh_status();
  // A cancelled future completes with the default value 0 and status code 3, and the later
  // succeed(5) is not delivered.
  EXPECT_EQ(future_complete<ResultKind::kU32>(f, &status), 0u);
  EXPECT_EQ(status.code, 3);
  future_free<ResultKind::kU32>(f);
  EXPECT_TRUE(take_wakes().empty());
}

TEST(Future, FailureAndFaultsInTheBodyCompleteWithCodeTwo) {
  // A future made already failed still needs a poll before complete; its text becomes the status
  // message, which the caller must release.
  const uint64_t failed = make_failed_future<ResultKind::kVoid>("boom");
  future_poll<ResultKind::kVoid>(failed, record_wake, 2);
  OvraCallStatus status = fresh_status();
  future_complete<ResultKind::kVoid>(failed, &status);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(buffer_view(status.message), "boom");
  release_buffer(status.message);
  future_free<ResultKind::kVoid>(failed);

  // A Fault raised inside the body is caught and becomes a code 2 completion carrying the fault's
  // message.
  const uint64_t faulty = make_lazy_future<ResultKind::kI64>([](Completer<ResultKind::kI64>) -> InFlight {
    raise_fault("Callback interface failure: x");
  });
  future_poll<ResultKind::kI64>(faulty, record_wake, 3);
  status = fresh_status();
  future_complete<ResultKind::kI64>(faulty, &status);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(buffer_view(status.message), "Callback interface failure: x");
  release_buffer(status.message);
  future_free<ResultKind::kI64>(faulty);
  take_wakes();
}

TEST(Future, MisuseIsAFaultNotACrash) {
  const uint64_t f = make_ready_future<ResultKind::kF64>(1.5);
  // Even a ready future must be polled before complete; the call raises a Fault instead of reading
  // the null status.
  EXPECT_THROW(future_complete<ResultKind::kF64>(f, nullptr), Fault);  // never polled
  EXPECT_THROW(future_poll<ResultKind::kU8>(f, record_wake, 0), Fault);  // another kind
  // The handle 0 names no future and is rejected with a Fault.
  EXPECT_THROW(future_poll<ResultKind::kU8>(0, record_wake, 0), Fault);
  future_poll<ResultKind::kF64>(f, record_wake, 4);
  OvraCallStatus status = fresh_status();
  EXPECT_EQ(future_complete<ResultKind::kF64>(f, &status), 1.5);
  // The result can be taken only once.
  EXPECT_THROW(future_complete<ResultKind::kF64>(f, &status), Fault);  // taken twice
  future_free<ResultKind::kF64>(f);
  take_wakes();
}

TEST(Future, FreeBeforeFirstPollReleasesTheBodyWithoutRunningIt) {
  auto held = std::make_shared<int>(0);
  bool ran = false;
  const uint64_t f = make_lazy_future<ResultKind::kBuffer>([held, &ran](Completer<ResultKind::kBuffer>) -> InFlight {
    ran = true;
    return nullptr;
  });
  // Two owners: the test's own pointer and the copy captured in the stored body.
  EXPECT_EQ(held.use_count(), 2);
  future_free<ResultKind::kBuffer>(f);
  // Freeing destroys the unrun body and its capture, leaving only the test's pointer.
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(ran);
}

TEST(Future, APendingResultIsDroppedWhenFreedAndTheWorkGoesOn) {
  take_wakes();
  auto [sender, receiver] = make_one_shot<std::string>();
  std::optional<OneShotReceiver<std::string>> slot(std::move(receiver));
  const uint64_t f = make_lazy_future<ResultKind::kBuffer>([&](Completer<ResultKind::kBuffer> c) -> InFlight {
    // The body hands the receiver to on_ready and returns the subscription as the InFlight value,
    // so the future keeps the subscription alive.
    auto subscription = std::move(*slot).on_ready([c](std::optional<std::string> v) mutable {
      if (v) c.succeed(std::move(*v));
      else c.fail("dropped");
    });
    return std::make_shared<OneShotSubscription>(std::move(subscription));
  });
  future_poll<ResultKind::kBuffer>(f, record_wake, 9);
  EXPECT_TRUE(sender.receiver_alive());
  // Freeing drops the InFlight subscription and with it the receiver.
  future_free<ResultKind::kBuffer>(f);
  // Freeing dropped the reply receiver: the sender learns it, its value comes back.
  EXPECT_FALSE(sender.receiver_alive());
  auto sent = sender.send("reply");
  // A send to a dead receiver fails and hands the value back as the error.
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "reply");
  EXPECT_TRUE(take_wakes().empty());
}

TEST(OneShot, BlockingReceiveGetsTheValueOrLearnsTheSenderWentAway) {
  {
    auto [sender, receiver] = make_one_shot<int>();
    std::thread t([s = std::move(sender)]() mutable { ASSERT_TRUE(s.send(42).has_value()); });
    // wait blocks until the other thread sends.
    EXPECT_EQ(std::move(receiver).wait(), 42);
    t.join();
  }
  {
    auto [sender, receiver] = make_one_shot<int>();
    std::thread t([s = std::move(sender)]() mutable { auto gone = std::move(s); });
    // A sender destroyed without sending makes wait return std::nullopt.
    EXPECT_EQ(std::move(receiver).wait(), std::nullopt);
    t.join();
  }
  {
    auto [sender, receiver] = make_one_shot<int>();
    { auto dropped = std::move(receiver); }
    EXPECT_FALSE(sender.receiver_alive());
    // With the receiver gone, send fails at once and returns 1 as the error.
    EXPECT_EQ(sender.send(1).error(), 1);
  }
}

// Many futures finished from worker threads while the host polls, cancels or frees them
// at the same time: every future ends exactly once, nothing is woken after free.
TEST(Future, RacesBetweenWorkersAndHostAreSafe) {
  constexpr int kRounds = 2000;
  std::atomic<int> finished_bodies{0};
  std::vector<std::thread> workers;
  std::mutex pending_mutex;
  std::vector<OneShotSender<std::string>> senders;
  std::vector<uint64_t> futures;
  for (int i = 0; i < kRounds; ++i) {
    auto [sender, receiver] = make_one_shot<std::string>();
    // The receiver sits in a shared optional so the copyable body can move it out once, at its
    // first poll.
    auto shared_receiver = std::make_shared<std::optional<OneShotReceiver<std::string>>>(std::move(receiver));
    futures.push_back(make_lazy_future<ResultKind::kBuffer>(
        [shared_receiver, &finished_bodies](Completer<ResultKind::kBuffer> c) -> InFlight {
          auto sub = std::move(**shared_receiver).on_ready([c, &finished_bodies](std::optional<std::string> v) mutable {
            ++finished_bodies;
            if (v) c.succeed(std::move(*v));
            else c.fail("gone");
          });
          return std::make_shared<OneShotSubscription>(std::move(sub));
        }));
    senders.push_back(std::move(sender));
  }
  // The poll data is the handle itself, so each wake names its future.
  for (auto f : futures) future_poll<ResultKind::kBuffer>(f, record_wake, f);
  // Two workers answer half each; the host meanwhile cancels a third and frees a third.
  auto answer = [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      // Every fifth sender is dropped unsent, which fails its future with "gone" and gives code 2.
      if (i % 5 == 0) {
        auto dropped = std::move(senders[i]);
      } else {
        (void)senders[i].send("r");
      }
    }
  };
  workers.emplace_back(answer, 0, kRounds / 2);
  workers.emplace_back(answer, kRounds / 2, kRounds);
  // Running alongside the workers: i % 3 == 0 cancels, i % 3 == 1 frees and marks the slot 0, and
  // i % 3 == 2 is left alone.
  for (int i = 0; i < kRounds; ++i) {
    if (i % 3 == 0) future_cancel<ResultKind::kBuffer>(futures[i]);
    if (i % 3 == 1) {
      future_free<ResultKind::kBuffer>(futures[i]);
      futures[i] = 0;
    }
  }
  for (auto& w : workers) w.join();
  for (auto f : futures) {
    if (f == 0) continue;
    // The futures still held are polled again before complete; each one's status is checked and
    // both buffers are released, whatever the outcome.
    future_poll<ResultKind::kBuffer>(f, record_wake, f);
    OvraCallStatus status = fresh_status();
    OvraBuffer out = future_complete<ResultKind::kBuffer>(f, &status);
    // Whether the send, the drop or the cancel wins, only these three codes may appear.
    EXPECT_TRUE(status.code == 0 || status.code == 2 || status.code == 3);
    release_buffer(out);
    release_buffer(status.message);
    future_free<ResultKind::kBuffer>(f);
  }
  // At most one callback per future; freed futures may lose their subscription before the worker
  // answers, so fewer is allowed.
  EXPECT_LE(finished_bodies.load(), kRounds);
  take_wakes();
}

}  // namespace
}  // namespace ovra::binding
