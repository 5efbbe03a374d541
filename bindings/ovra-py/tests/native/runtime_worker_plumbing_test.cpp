// The plumbing of worker objects: the request channel, the lock with a failed mark and the
// reference-counted object handles. Also run under ThreadSanitizer.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/failed_mark_lock.hpp"
#include "runtime/object_ref.hpp"
#include "runtime/request_channel.hpp"

namespace ovra::binding {
namespace {

// Counts destructions, to see where and when queued requests go.
struct Tracked {
  explicit Tracked(int v, std::atomic<int>* gone) : value(v), destroyed(gone) {}
  // Moving takes the counter pointer and leaves null behind, so each request counts one
  // destruction however often it is moved on its way through the channel.
  Tracked(Tracked&& other) noexcept : value(other.value), destroyed(std::exchange(other.destroyed, nullptr)) {}
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() {
    // A moved-from Tracked holds a null pointer and counts nothing.
    if (destroyed != nullptr) ++*destroyed;
  }
  int value;
  std::atomic<int>* destroyed;
};

// Senders are copyable, and the channel reports its end only once every sender copy is gone and
// the queue has been drained.
TEST(RequestChannel, ServesInSendingOrderAndClosesOnlyWhenDrained) {
  auto [sender, receiver] = make_request_channel<int>();
  // The copy is a second sender, so dropping the first one below does not close the channel.
  RequestSender<int> second = sender;
  ASSERT_TRUE(sender.send(1));
  ASSERT_TRUE(second.send(2));
  { auto gone = std::move(sender); }
  ASSERT_TRUE(second.send(3));
  { auto gone = std::move(second); }
  // Every sender is gone, yet what was queued is still received, in order.
  EXPECT_EQ(receiver.receive(), 1);
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), 3);
  // With no sender left and nothing queued, receive returns nullopt, and it keeps returning
  // nullopt on later calls.
  EXPECT_EQ(receiver.receive(), std::nullopt);
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(RequestChannel, ASendAfterTheReceiverWentHandsTheRequestBack) {
  std::atomic<int> destroyed = 0;
  auto [sender, receiver] = make_request_channel<Tracked>();
  ASSERT_TRUE(sender.send(Tracked(1, &destroyed)));
  ASSERT_TRUE(sender.send(Tracked(2, &destroyed)));
  { auto gone = std::move(receiver); }
  // The two temporaries passed to send were moved from and counted nothing, so 2 here means the
  // two queued requests were destroyed with the receiver.
  EXPECT_EQ(destroyed, 2) << "queued requests go with the receiver";
  auto refused = sender.send(Tracked(3, &destroyed));
  ASSERT_FALSE(refused);
  // A refused send returns an error that holds the request, so the caller gets back value 3
  // instead of losing it.
  EXPECT_EQ(refused.error().value, 3);
}

TEST(RequestChannel, ManySendersOneReceiverKeepEachSendersOrder) {
  constexpr int kSenders = 8, kEach = 500;
  auto [sender, receiver] = make_request_channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    // Each thread owns its own sender copy, which goes when its lambda is destroyed.
    threads.emplace_back([s, copy = sender]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(copy.send({s, i}));
    });
  }
  { auto gone = std::move(sender); }
  std::vector<int> next(kSenders, 0);
  int received = 0;
  while (auto request = receiver.receive()) {
    // next[s] is the index expected next from sender s: requests from different senders may
    // interleave, but each sender's own sequence must arrive as 0, 1, 2 and so on.
    EXPECT_EQ(request->second, next[request->first]++);
    ++received;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(received, kSenders * kEach);
}

TEST(RequestChannel, ReceiveBlocksUntilARequestOrTheLastSenderGoes) {
  auto [sender, receiver] = make_request_channel<int>();
  // The only sender is moved into the thread, so the channel closes when that lambda is destroyed.
  std::thread late([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(s.send(7));
  });
  EXPECT_EQ(receiver.receive(), 7);
  // This blocks until the thread's sender is gone, then yields nullopt.
  EXPECT_EQ(receiver.receive(), std::nullopt);
  late.join();
}

TEST(FailedMarkLock, AHolderThatUnwindsLeavesTheMark) {
  FailedMarkLock<std::string> lock("start");
  {
    auto guard = lock.lock();
    EXPECT_FALSE(guard.marked());
    *guard = "changed";
  }
  // The temporary guard is released at the end of the full expression, so the lock is free again
  // on the next line.
  EXPECT_FALSE(lock.lock().marked()) << "an ordinary release sets no mark";
  try {
    auto guard = lock.lock();
    throw 1;
  } catch (int) {
  }
  auto guard = lock.lock();
  EXPECT_TRUE(guard.marked());
  // A mark does not roll back the value: the write from the first holder survives.
  EXPECT_EQ(*guard, "changed");
}

// The guard here is taken and released inside a destructor run by unwinding, so the mark has to
// depend on unwinding that began while the guard was held, not on whether an exception is in
// flight at all.
TEST(FailedMarkLock, TakingTheLockInsideAnUnwindingDestructorIsNoFailure) {
  FailedMarkLock<int> lock(0);
  struct TakesTheLock {
    FailedMarkLock<int>& lock;
    ~TakesTheLock() { ++*lock.lock(); }
  };
  try {
    TakesTheLock taker{lock};
    throw 1;
  } catch (int) {
  }
  auto guard = lock.lock();
  EXPECT_FALSE(guard.marked());
  EXPECT_EQ(*guard, 1);
}

TEST(FailedMarkLock, SerialisesItsHolders) {
  FailedMarkLock<int> lock(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Four threads each add 1000, so any lost increment shows as a total below 4000.
      for (int i = 0; i < 1000; ++i) ++*lock.lock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*lock.lock(), 4000);
}

struct Payload {
  static constexpr std::string_view kObjectName = "OvraThing";
  explicit Payload(std::atomic<int>* gone) : destroyed(gone) {}
  ~Payload() { ++*destroyed; }
  std::atomic<int>* destroyed;
};
struct OtherPayload {
  static constexpr std::string_view kObjectName = "OvraOther";
};

TEST(ObjectRef, TheLastReferenceOnAnyThreadDestroysThePayload) {
  std::atomic<int> destroyed = 0;
  // into_handle leaves one reference owned by the handle, and clone_handle returns the same value
  // after adding one more.
  const uint64_t handle = ObjectRef<Payload>::make(&destroyed).into_handle();
  EXPECT_EQ(ObjectRef<Payload>::clone_handle(handle), handle);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each clone adds one reference that its thread's adopt takes over and drops, so the count is
    // back to 2 after the joins.
    EXPECT_EQ(ObjectRef<Payload>::clone_handle(handle), handle);
    threads.emplace_back([handle] {
      ObjectRef<Payload> mine = ObjectRef<Payload>::adopt(handle);
      ObjectRef<Payload> copy = mine;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed, 0);
  ObjectRef<Payload> first = ObjectRef<Payload>::adopt(handle);
  // adopt takes over a reference without adding one, so the count stays 2 here; the next two
  // releases bring it to 1 and then to 0.
  EXPECT_EQ(first.strong_count(), 2u);
  first.reset();
  EXPECT_EQ(destroyed, 0);
  ObjectRef<Payload>::adopt(handle).reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(ObjectRef, RefusesTheNullHandleAndAnotherKindsHandle) {
  try {
    ObjectRef<Payload>::adopt(0);
    ADD_FAILURE() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "the null handle is not an OvraThing");
  }
  const uint64_t other = ObjectRef<OtherPayload>::make().into_handle();
  try {
    // The handle refers to a live object of another kind; the fault names the expected kind
    // through Payload's kObjectName.
    ObjectRef<Payload>::clone_handle(other);
    ADD_FAILURE() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_TRUE(fault.message().ends_with("is not an OvraThing")) << fault.message();
  }
  // Releases the one reference made above, so that payload is freed.
  ObjectRef<OtherPayload>::adopt(other).reset();
}

}  // namespace
}  // namespace ovra::binding
