#pragma once
// The request lock around the sending end of a worker's request channel, held for one
// send only (never while a reply is awaited), so any number of callers may wait for
// replies at once while the worker serves their requests in sending order.

#include <optional>
#include <string_view>
#include <utility>

#include "runtime/failed_mark_lock.hpp"
#include "runtime/request_channel.hpp"

namespace ovra::binding {

// Why a request did not reach the worker.
enum class SendRefusal {
  kLockMarked,  // the lock carries the failed mark
  kWorkerGone,  // the worker's receiving end is gone
};

// What every object's caller is answered when its request meets the failed mark.
inline constexpr std::string_view kRequestLockMarked = "Worker error: request mutex poisoned";

// Thread-safe.
template <class T>
class LockedSender {
 public:
  explicit LockedSender(RequestSender<T> sender) : sender_(std::move(sender)) {}

  // Queues `request` for the worker. On a refusal the request is dropped: under the lock
  // when the worker is gone, after the lock was released when the lock carries the mark.
  std::optional<SendRefusal> send(T request) {
    std::optional<T> refused;
    {
      auto guard = sender_.lock();
      if (!guard.marked()) {
        if (auto sent = guard->send(std::move(request)); !sent) return SendRefusal::kWorkerGone;
        return std::nullopt;
      }
      refused.emplace(std::move(request));
    }
    refused.reset();
    return SendRefusal::kLockMarked;
  }

 private:
  FailedMarkLock<RequestSender<T>> sender_;
};

}  // namespace ovra::binding
