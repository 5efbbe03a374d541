#pragma once
// Why a worker stopped: the text of the fault that ended it, shared by the worker and its
// client. The worker sets it before it lets go of its request channel and of the request it
// was serving, so a caller who learns from the channel that the worker is gone finds the
// cause already there and can tell whoever reads its failure later why it failed.

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ovra::binding {

// A text set at most once. Thread-safe.
class StopCause {
 public:
  // Keeps `text` unless a cause was set before.
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    if (!text_) text_ = std::move(text);
  }

  // The cause; absent while the worker runs, and for a worker that stopped without a fault
  // of its own (its channel closed, or the host shutting down).
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

}  // namespace ovra::binding
