#pragma once
// A value behind a blocking mutual-exclusion lock that remembers failure: when a holder
// unwinds (a fault or any exception passes through) while it holds the lock, the lock
// carries a failed mark from then on, and every later taker sees it after taking the
// lock. What a taker does then is its own choice (the request lock of an object's client
// refuses to send; an agent's workflow registration keeps its old values). The fixed texts
// the host sees for it speak of a poisoned mutex ("Worker error: request mutex poisoned");
// the code calls it the failed mark throughout.
//
// Thread-safe. A Guard belongs to the thread that took it.

#include <exception>
#include <mutex>
#include <utility>

namespace ovra::binding {

template <class T>
class FailedMarkLock {
 public:
  // Holds the lock until it goes; sets the mark when it goes while an exception unwinds
  // through the holder.
  class Guard {
   public:
    Guard(Guard&&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > unwinding_at_take_) owner_.marked_ = true;
      lock_.unlock();
    }

    // True when the lock carried the failed mark as this guard took it.
    bool marked() const { return marked_at_take_; }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    friend class FailedMarkLock;
    explicit Guard(FailedMarkLock& owner)
        : owner_(owner),
          lock_(owner.mutex_),
          unwinding_at_take_(std::uncaught_exceptions()),
          marked_at_take_(owner.marked_) {}

    FailedMarkLock& owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_at_take_;
    bool marked_at_take_;
  };

  explicit FailedMarkLock(T value) : value_(std::move(value)) {}
  FailedMarkLock(const FailedMarkLock&) = delete;
  FailedMarkLock& operator=(const FailedMarkLock&) = delete;

  // Takes the lock, blocking while another thread holds it.
  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool marked_ = false;  // guarded by mutex_
  T value_;              // guarded by mutex_
};

}  // namespace ovra::binding
