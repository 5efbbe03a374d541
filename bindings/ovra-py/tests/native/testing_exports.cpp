// Test-only exports of libovra_testing.so: hooks through which the Python tests drive the
// host callback wrappers, the host adapters and futures of every result kind, before any
// exported object exists. Never part of libovra.so.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "codec/arguments.hpp"
#include "codec/records.hpp"
#include "exports/export_guard.hpp"
#include "host/foreign_handlers.hpp"
#include "host/llm_adapter.hpp"
#include "host/loop_adapter.hpp"
#include "host/memory_adapter.hpp"
#include "host/tool_adapter.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "memory/manager.hpp"
#include "ovra.h"
#include "runtime/buffer.hpp"
#include "runtime/future.hpp"

using namespace ovra;
using namespace ovra::binding;

namespace {

// ---- Futures ---------------------------------------------------------------------------

// Counts what a test future's body holds: alive while the body is unstarted or pending.
std::atomic<int64_t> g_live_probes{0};
struct Probe {
  Probe() { ++g_live_probes; }
  ~Probe() { --g_live_probes; }
};

// How a pending test future is finished: bits (integers, float bits), bytes (buffer
// results, failure texts), fail.
using Finish = std::function<void(uint64_t bits, std::string bytes, bool fail)>;

std::mutex g_tokens_mutex;
std::map<uint64_t, Finish> g_tokens;
uint64_t g_next_token = 1;

// One thread finishes futures, so results arrive from a thread that is not the poller's.
class FinishingThread {
 public:
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        std::thread([this] { run(); }).detach();
        started_ = true;
      }
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void run() {
    while (true) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

FinishingThread& finishing_thread() {
  static auto* thread = new FinishingThread();  // lives for the process: its thread never ends
  return *thread;
}

template <ResultKind K>
typename KindTraits<K>::Value value_of(uint64_t bits, std::string bytes) {
  using V = typename KindTraits<K>::Value;
  if constexpr (K == ResultKind::kBuffer) {
    return bytes;
  } else if constexpr (K == ResultKind::kVoid) {
    return Unit{};
  } else if constexpr (K == ResultKind::kF32) {
    return std::bit_cast<float>(static_cast<uint32_t>(bits));
  } else if constexpr (K == ResultKind::kF64) {
    return std::bit_cast<double>(bits);
  } else {
    return static_cast<V>(bits);
  }
}

template <ResultKind K>
uint64_t new_test_future(uint64_t token) {
  auto probe = std::make_shared<Probe>();
  return make_lazy_future<K>([token, probe](Completer<K> completer) -> InFlight {
    {
      std::lock_guard lock(g_tokens_mutex);
      g_tokens[token] = [completer](uint64_t bits, std::string bytes, bool fail) mutable {
        if (fail) {
          completer.fail(std::move(bytes));
        } else {
          completer.succeed(value_of<K>(bits, std::move(bytes)));
        }
      };
    }
    // What stays behind while pending; dropping it forgets the token as a reply receiver
    // would be dropped.
    return std::shared_ptr<void>(new std::shared_ptr<Probe>(probe), [token](void* p) {
      delete static_cast<std::shared_ptr<Probe>*>(p);
      std::lock_guard lock(g_tokens_mutex);
      g_tokens.erase(token);
    });
  });
}

// ---- Callbacks -------------------------------------------------------------------------

std::string json_text(const nlohmann::json& v) { return json::to_compact(v); }

// The LlmResponse as a JSON object, for the tests to compare.
std::string response_json(const message::LlmResponse& r) {
  nlohmann::json out = nlohmann::json::object();
  out["content"] = r.content;
  out["tool_calls"] = r.tool_calls;
  out["model"] = r.model;
  out["finish_reason"] = r.finish_reason ? nlohmann::json(*r.finish_reason) : nlohmann::json();
  if (r.usage) {
    auto count = [](const std::optional<uint32_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
    out["usage"] = {{"prompt_tokens", count(r.usage->prompt_tokens)},
                    {"completion_tokens", count(r.usage->completion_tokens)},
                    {"total_tokens", count(r.usage->total_tokens)}};
  } else {
    out["usage"] = nullptr;
  }
  return json_text(out);
}

message::Role role_from(std::string_view name) {
  if (name == "System") return message::Role::System;
  if (name == "Assistant") return message::Role::Assistant;
  if (name == "Tool") return message::Role::Tool;
  return message::Role::User;
}

}  // namespace

extern "C" {

OVRA_EXPORT uint64_t ovra_testing_future_new(uint8_t kind, uint64_t* token_out, OvraCallStatus* status) {
  return guard_export<uint64_t>(status, 0, [&]() -> uint64_t {
    uint64_t token;
    {
      std::lock_guard lock(g_tokens_mutex);
      token = g_next_token++;
    }
    *token_out = token;
    switch (static_cast<ResultKind>(kind)) {
      case ResultKind::kU8: return new_test_future<ResultKind::kU8>(token);
      case ResultKind::kI8: return new_test_future<ResultKind::kI8>(token);
      case ResultKind::kU16: return new_test_future<ResultKind::kU16>(token);
      case ResultKind::kI16: return new_test_future<ResultKind::kI16>(token);
      case ResultKind::kU32: return new_test_future<ResultKind::kU32>(token);
      case ResultKind::kI32: return new_test_future<ResultKind::kI32>(token);
      case ResultKind::kU64: return new_test_future<ResultKind::kU64>(token);
      case ResultKind::kI64: return new_test_future<ResultKind::kI64>(token);
      case ResultKind::kF32: return new_test_future<ResultKind::kF32>(token);
      case ResultKind::kF64: return new_test_future<ResultKind::kF64>(token);
      case ResultKind::kBuffer: return new_test_future<ResultKind::kBuffer>(token);
      case ResultKind::kVoid: return new_test_future<ResultKind::kVoid>(token);
    }
    raise_fault("unknown result kind");
  });
}

// 1 when the body of the token's future has started and is still pending.
OVRA_EXPORT int8_t ovra_testing_future_pending(uint64_t token) {
  std::lock_guard lock(g_tokens_mutex);
  return g_tokens.count(token) ? 1 : 0;
}

// Finishes the token's future from another thread after `delay_us` (a no-op when its body
// never started or was dropped).
OVRA_EXPORT void ovra_testing_future_finish(uint64_t token, uint64_t bits, OvraBuffer bytes, int8_t fail,
                                            uint32_t delay_us) {
  std::string text = OwnedBuffer(bytes).take_string();
  finishing_thread().post([token, bits, text = std::move(text), fail, delay_us]() mutable {
    if (delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    Finish finish;
    {
      std::lock_guard lock(g_tokens_mutex);
      auto it = g_tokens.find(token);
      if (it == g_tokens.end()) return;
      finish = it->second;
    }
    finish(bits, std::move(text), fail != 0);
  });
}

// The number of test-future bodies still held (unstarted or pending).
OVRA_EXPORT int64_t ovra_testing_live_probes(void) { return g_live_probes.load(); }

// ---- Callback wrappers and adapters ------------------------------------------------------

OVRA_EXPORT OvraBuffer ovra_testing_llm_complete(uint64_t handle, OvraBuffer model, OvraBuffer messages,
                                                 OvraBuffer tools, OvraCallStatus* status) {
  ArgumentBuffer a("model", model), b("messages_json", messages), c("tools_json", tools);
  auto wrapper = std::make_shared<const ForeignLlmHandler>(handle);
  return guard_export(status, empty_buffer(), [&] {
    return buffer_from(wrapper->complete(a.take_text(), b.take_text(), c.take_text()));
  });
}

// Runs the LLM adapter: request {"messages": [{role, content, tool_call_id?}], "tools":
// [[name, description or null]], "with_tools": bool}; answers the LlmResponse as JSON.
OVRA_EXPORT OvraBuffer ovra_testing_llm_provider(uint64_t handle, OvraBuffer model, OvraBuffer request,
                                                 OvraCallStatus* status) {
  ArgumentBuffer a("model", model), b("request", request);
  PythonLlmProvider provider(a.take_text(), std::make_shared<const ForeignLlmHandler>(handle));
  return guard_export(status, empty_buffer(), [&] {
    auto parsed = json::parse(b.take_text());
    if (!parsed) raise_fault(parsed.error().text());
    std::vector<message::ChatMessage> messages;
    for (const auto& m : (*parsed)["messages"]) {
      message::ChatMessage chat{role_from(m["role"].get<std::string>()), m["content"].get<std::string>(),
                                std::nullopt};
      if (m.contains("tool_call_id")) chat.tool_call_id = m["tool_call_id"].get<std::string>();
      messages.push_back(std::move(chat));
    }
    std::vector<message::ToolDescription> tools;
    for (const auto& t : (*parsed)["tools"]) {
      tools.emplace_back(t[0].get<std::string>(),
                         t[1].is_null() ? std::nullopt : std::optional<std::string>(t[1].get<std::string>()));
    }
    auto reply = (*parsed)["with_tools"].get<bool>() ? provider.complete_with_tools(messages, tools, {})
                                                      : provider.complete(messages, {});
    if (!reply) raise_fault(reply.error().text());
    return buffer_from(response_json(*reply));
  });
}

// Runs a PythonTool named `name` with the arguments JSON and the three directories.
OVRA_EXPORT OvraBuffer ovra_testing_tool_execute(uint64_t handle, OvraBuffer name, OvraBuffer arguments,
                                                 OvraBuffer agent_dir, OvraBuffer workspace_dir,
                                                 OvraBuffer sessions_dir, OvraCallStatus* status) {
  ArgumentBuffer a("name", name), b("arguments", arguments), c("agent_dir", agent_dir),
      d("workspace_dir", workspace_dir), e("sessions_dir", sessions_dir);
  PythonTool tool(a.take_text(), "", nlohmann::json::object(),
                  std::make_shared<const ForeignToolHandler>(handle));
  return guard_export(status, empty_buffer(), [&] {
    auto parsed = json::parse(b.take_text());
    if (!parsed) raise_fault(parsed.error().text());
    tooling::ToolContext context{c.take_text(), d.take_text(), e.take_text(), std::nullopt, nullptr};
    return buffer_from(tool.execute(*std::move(parsed), context));
  });
}

// Builds one PythonMemory per name of the text list `names`, all sharing the handle, a
// router and a manager over them; then, for each operation letter of `script` in order,
// r(ecord) c(onsolidate) f(lush) or q (recall): record/flush/consolidate go through the
// manager, recall through the first memory with `limit`; answers the last recall's
// entries in the serialised form (timestamps narrowed back to 64 bits).
OVRA_EXPORT OvraBuffer ovra_testing_memories(uint64_t handle, OvraBuffer names, OvraBuffer script,
                                             uint64_t limit, OvraCallStatus* status) {
  ArgumentBuffer a("names", names), b("script", script);
  auto shared = std::make_shared<const ForeignMemoryHandler>(handle);
  return guard_export(status, empty_buffer(), [&] {
    auto list = a.take_decoded(decode_text_list);
    if (!list) raise_fault(list.error());
    std::vector<std::unique_ptr<memory::MemoryBackend>> memories;
    for (const auto& n : *list) memories.push_back(std::make_unique<PythonMemory>(n, shared));
    PythonMemory* first = memories.empty() ? nullptr : static_cast<PythonMemory*>(memories.front().get());
    shared.reset();  // the memories hold the only shares now
    memory::MemoryManager manager(std::make_unique<PythonMemoryRouter>(*list), std::move(memories));
    std::string out;
    for (char op : b.take_text()) {
      switch (op) {
        case 'r': (void)manager.record("s", "hello", "hi"); break;
        case 'c': (void)manager.consolidate("s"); break;
        case 'f': (void)manager.flush("s"); break;
        case 'q': {
          if (first == nullptr) break;
          auto entries = first->recall("s", "query", static_cast<std::size_t>(limit));
          std::vector<OvraMemoryEntry> back;
          for (auto& e : *entries) {
            back.push_back(OvraMemoryEntry{e.id, e.content, static_cast<OvraMemoryKind>(static_cast<int>(e.kind) + 1),
                                           e.score, static_cast<uint64_t>(e.timestamp_ns)});
          }
          out = encode_memory_entries(back);
          break;
        }
        default: raise_fault("unknown memory operation");
      }
    }
    return buffer_from(out);
  });
}

// Sends one serialised OvraExecutionStep to the step handler.
OVRA_EXPORT void ovra_testing_on_step(uint64_t handle, OvraBuffer step, OvraCallStatus* status) {
  ArgumentBuffer a("step", step);
  auto wrapper = std::make_shared<const ForeignStepHandler>(handle);
  guard_export_void(status, [&] {
    auto decoded = a.take_decoded([](std::string_view bytes) {
      return decode_whole(bytes, read_execution_step);
    });
    if (!decoded) raise_fault(decoded.error());
    wrapper->on_step(*std::move(decoded));
  });
}

OVRA_EXPORT OvraBuffer ovra_testing_loop_run(uint64_t handle, OvraBuffer request, OvraCallStatus* status) {
  ArgumentBuffer a("request", request);
  AgentLoopHandlerBridge bridge(std::make_shared<const ForeignAgentLoopHandler>(handle));
  return guard_export(status, empty_buffer(), [&] { return buffer_from(bridge.run(a.take_text())); });
}

// Takes a handle of interface 0 llm, 1 tool, 2 memory, 3 step, 4 agent loop and drops it.
OVRA_EXPORT void ovra_testing_release(uint8_t interface, uint64_t handle) {
  switch (interface) {
    case 0: { ForeignLlmHandler dropped(handle); } break;
    case 1: { ForeignToolHandler dropped(handle); } break;
    case 2: { ForeignMemoryHandler dropped(handle); } break;
    case 3: { ForeignStepHandler dropped(handle); } break;
    default: { ForeignAgentLoopHandler dropped(handle); } break;
  }
}

}  // extern "C"
