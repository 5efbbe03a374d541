#pragma once
// A host written in C++ for the agent tests: models, tools, step observers and agent loops
// whose behaviour each test installs per handle, callable from any number of agent worker
// threads at once; every release is counted per handle. Also: awaiting a future from C++,
// and the scratch directory the core's tests use too, for agent workspaces.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/records.hpp"
#include "host/callback_tables.hpp"
#include "ovra.h"
#include "runtime/buffer.hpp"
#include "scratch_test_support.hpp"

namespace ovra::binding::testing {

// A host method's answer: code 0 with a result, or a failure code with a message.
struct HostAnswer {
  int8_t code = 0;
  std::string text;  // the result for code 0, else the failure message

  static HostAnswer ok(std::string result) { return {0, std::move(result)}; }
  static HostAnswer failure(std::string message) { return {2, std::move(message)}; }
};

// What a model sees of one call: the messages and tools as parsed JSON arrays.
using ModelFn = std::function<HostAnswer(const nlohmann::json& messages, const nlohmann::json& tools)>;
using ToolFn = std::function<HostAnswer(const std::string& name, const std::string& arguments_json)>;
using StepFn = std::function<HostAnswer(const OvraExecutionStep& step)>;
using LoopFn = std::function<HostAnswer(const std::string& request_json)>;

// The behaviour of every handle, and the count of releases per handle. Thread-safe.
class AgentHost {
 public:
  // Never destroyed: detached worker threads may still release handles while the
  // process exits.
  static AgentHost& get() {
    static AgentHost* host = new AgentHost();
    return *host;
  }

  // A fresh handle (never reused in a process) behaving as given.
  uint64_t model(ModelFn fn) { return add(models_, std::move(fn)); }
  uint64_t tool(ToolFn fn) { return add(tools_, std::move(fn)); }
  uint64_t step(StepFn fn) { return add(steps_, std::move(fn)); }
  uint64_t loop(LoopFn fn) { return add(loops_, std::move(fn)); }
  // A handle with no behaviour (for handles that are only released).
  uint64_t plain() { return add(models_, ModelFn()); }

  int frees(uint64_t handle) {
    std::lock_guard lock(mutex_);
    auto it = frees_.find(handle);
    return it == frees_.end() ? 0 : it->second;
  }
  // Blocks until `handle` was released `count` times (the worker may release after the
  // reply arrives, e.g. when it ends).
  void wait_frees(uint64_t handle, int count) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return frees_[handle] >= count; });
  }

  static void register_tables();

  template <class Fn>
  Fn find(const std::map<uint64_t, Fn>& table, uint64_t handle) {
    std::lock_guard lock(mutex_);
    auto it = table.find(handle);
    return it == table.end() ? Fn() : it->second;
  }

  void release(uint64_t handle) {
    {
      std::lock_guard lock(mutex_);
      ++frees_[handle];
    }
    released_.notify_all();
  }

  std::map<uint64_t, ModelFn> models_;
  std::map<uint64_t, ToolFn> tools_;
  std::map<uint64_t, StepFn> steps_;
  std::map<uint64_t, LoopFn> loops_;

 private:
  template <class Fn>
  uint64_t add(std::map<uint64_t, Fn>& table, Fn fn) {
    std::lock_guard lock(mutex_);
    const uint64_t handle = next_++;
    table[handle] = std::move(fn);
    return handle;
  }

  std::mutex mutex_;
  std::condition_variable released_;
  std::map<uint64_t, int> frees_;
  uint64_t next_ = 1000;
};

inline void answer(const HostAnswer& a, OvraBuffer* ret, OvraCallStatus* status) {
  status->code = a.code;
  if (a.code != 0) {
    status->message = buffer_from(a.text);
  } else if (ret != nullptr) {
    *ret = buffer_from(a.text);
  }
}

inline std::string take(OvraBuffer b) {
  std::string out(buffer_view(b));
  release_buffer(b);
  return out;
}

inline void host_free(uint64_t handle) { AgentHost::get().release(handle); }
inline uint64_t host_clone(uint64_t handle) { return handle; }

inline const OvraLlmHandlerVTable kHostLlm{
    host_free, host_clone,
    [](uint64_t handle, OvraBuffer model, OvraBuffer messages, OvraBuffer tools, OvraBuffer* ret,
       OvraCallStatus* status) {
      take(model);
      auto parsed_messages = nlohmann::json::parse(take(messages));
      auto parsed_tools = nlohmann::json::parse(take(tools));
      ModelFn fn = AgentHost::get().find(AgentHost::get().models_, handle);
      answer(fn ? fn(parsed_messages, parsed_tools) : HostAnswer::failure("no model"), ret, status);
    }};
inline const OvraToolHandlerVTable kHostTool{
    host_free, host_clone,
    [](uint64_t handle, OvraBuffer name, OvraBuffer args, OvraBuffer agent, OvraBuffer workspace,
       OvraBuffer sessions, OvraBuffer* ret, OvraCallStatus* status) {
      std::string tool_name = take(name), arguments = take(args);
      take(agent);
      take(workspace);
      take(sessions);
      ToolFn fn = AgentHost::get().find(AgentHost::get().tools_, handle);
      answer(fn ? fn(tool_name, arguments) : HostAnswer::failure("no tool"), ret, status);
    }};
inline const OvraMemoryHandlerVTable kHostMemory{
    host_free,
    host_clone,
    [](uint64_t, OvraBuffer a, OvraBuffer b, OvraBuffer c, OvraBuffer d, uint8_t*, OvraCallStatus*) {
      take(a), take(b), take(c), take(d);
    },
    [](uint64_t, OvraBuffer a, OvraBuffer b, OvraBuffer c, uint32_t, OvraBuffer* ret, OvraCallStatus*) {
      take(a), take(b), take(c);
      *ret = buffer_from(encode_memory_entries({}));
    },
    [](uint64_t, OvraBuffer a, OvraBuffer b, uint8_t*, OvraCallStatus*) { take(a), take(b); },
    [](uint64_t, OvraBuffer a, OvraBuffer b, uint8_t*, OvraCallStatus*) { take(a), take(b); }};
inline const OvraStepHandlerVTable kHostStep{
    host_free, host_clone, [](uint64_t handle, OvraBuffer step, uint8_t*, OvraCallStatus* status) {
      auto decoded = decode_whole(take(step), read_execution_step);
      StepFn fn = AgentHost::get().find(AgentHost::get().steps_, handle);
      answer(fn ? fn(*decoded) : HostAnswer::failure("no step handler"), nullptr, status);
    }};
inline const OvraAgentLoopHandlerVTable kHostLoop{
    host_free, host_clone, [](uint64_t handle, OvraBuffer request, OvraBuffer* ret, OvraCallStatus* status) {
      std::string text = take(request);
      LoopFn fn = AgentHost::get().find(AgentHost::get().loops_, handle);
      answer(fn ? fn(text) : HostAnswer::failure("no loop"), ret, status);
    }};

inline void AgentHost::register_tables() {
  register_table(&kHostLlm);
  register_table(&kHostTool);
  register_table(&kHostMemory);
  register_table(&kHostStep);
  register_table(&kHostLoop);
}

// ---- Calling the exports ------------------------------------------------------------------

inline OvraBuffer text_arg(std::string_view text) { return buffer_from(text); }
inline OvraBuffer optional_text_arg(const std::optional<std::string>& text) {
  SerialWriter w;
  if (text) {
    w.write_u8(1);
    w.write_text(*text);
  } else {
    w.write_u8(0);
  }
  return buffer_from(w.take());
}
inline OvraBuffer text_list_arg(const std::vector<std::string>& texts) {
  SerialWriter w;
  w.write_count(texts.size());
  for (const auto& t : texts) w.write_text(t);
  return buffer_from(w.take());
}
inline OvraBuffer tool_specs_arg(const std::vector<OvraToolSpec>& specs) {
  SerialWriter w;
  w.write_count(specs.size());
  for (const auto& s : specs) write_tool_spec(w, s);
  return buffer_from(w.take());
}

// The status of a synchronous call: code and message (released).
struct Status {
  OvraCallStatus raw{0, OvraBuffer{0, 0, nullptr}};
  OvraCallStatus* operator&() { return &raw; }
  int8_t code() const { return raw.code; }
  std::string message() {
    std::string out = take(raw.message);
    raw.message = OvraBuffer{0, 0, nullptr};
    return out;
  }
};

// A buffer future polled at once (so that its request is sent) and awaited later.
class StartedFuture {
 public:
  explicit StartedFuture(uint64_t future) : future_(future), waiter_(std::make_unique<Waiter>()) {
    ovra_future_poll_buffer(future_, &StartedFuture::wake, reinterpret_cast<uint64_t>(waiter_.get()));
  }
  StartedFuture(StartedFuture&& other) noexcept
      : future_(std::exchange(other.future_, 0)), waiter_(std::move(other.waiter_)) {}
  ~StartedFuture() {
    if (future_ != 0) ovra_future_free_buffer(future_);
  }

  // Blocks until the result is ready; returns the status code and the bytes (for code 2
  // the failure text). Frees the future.
  std::pair<int8_t, std::string> result() {
    {
      std::unique_lock lock(waiter_->mutex);
      waiter_->ready.wait(lock, [&] { return waiter_->done; });
    }
    OvraCallStatus status{0, OvraBuffer{0, 0, nullptr}};
    OvraBuffer out = ovra_future_complete_buffer(future_, &status);
    ovra_future_free_buffer(std::exchange(future_, 0));
    if (status.code != 0) {
      release_buffer(out);
      return {status.code, take(status.message)};
    }
    return {0, take(out)};
  }

 private:
  struct Waiter {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
  };
  static void wake(uint64_t data, int8_t result) {
    auto* w = reinterpret_cast<Waiter*>(data);
    std::lock_guard lock(w->mutex);
    if (result == 0) w->done = true;
    w->ready.notify_all();
  }

  uint64_t future_;
  std::unique_ptr<Waiter> waiter_;
};

// Polls a buffer future with no continuation, so that its request is sent; the caller
// frees it.
inline uint64_t send_only(uint64_t future) {
  ovra_future_poll_buffer(future, nullptr, 0);
  return future;
}

inline std::pair<int8_t, std::string> await_buffer(uint64_t future) { return StartedFuture(future).result(); }

// A trace result decoded.
inline OvraRunTrace decode_trace(const std::string& bytes) {
  auto trace = decode_whole(bytes, read_run_trace);
  EXPECT_TRUE(trace.has_value()) << (trace ? "" : trace.error());
  return trace ? *trace : OvraRunTrace{};
}

// One more reference to the agent, for a call to consume.
inline uint64_t one_ref(uint64_t agent) {
  Status status;
  return ovra_agent_clone(agent, &status);
}

// The text of the last message of a messages array.
inline std::string last_content(const nlohmann::json& messages) {
  return messages.back().value("content", std::string());
}

// A gate a host method waits at: the test learns when a call has arrived and decides
// when it may go on.
class Gate {
 public:
  // Called by the host method: announces its arrival, then waits until opened.
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_arrivals(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

using ovra::testing::ScratchDir;

}  // namespace ovra::binding::testing
