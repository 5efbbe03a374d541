#pragma once
// A host written in C++ for the binding tests: one callback table per interface whose
// methods record their arguments and answer what the test set up. Not thread-safe: the
// tests call it from one thread.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/callback_tables.hpp"
#include "ovra.h"
#include "runtime/buffer.hpp"
#include "runtime/fault.hpp"

namespace ovra::binding::testing {

// The message of the Fault that `call` raises; "(no fault)" when it returns.
inline std::string fault_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const Fault& fault) {
    return fault.message();
  }
  return "(no fault)";
}


struct FakeHost {
  // The next answer of every method.
  int8_t code = 0;
  std::string message;
  std::string result;
  bool broken_result = false;  // answer a buffer that breaks the rules instead of `result`

  // Every call: the method name and its text arguments, in order.
  std::vector<std::vector<std::string>> calls;
  uint32_t last_limit = 0;
  std::map<uint64_t, int> frees;  // handle -> number of frees
  int clones = 0;

  static FakeHost& get() {
    static FakeHost host;
    return host;
  }
  void reset() { *this = FakeHost(); }

  void answer(OvraBuffer* ret, OvraCallStatus* status) {
    status->code = code;
    if (!message.empty()) status->message = buffer_from(message);
    if (ret != nullptr) {
      if (broken_result) {
        static uint8_t byte = 0;
        *ret = OvraBuffer{1, 5, &byte};
      } else {
        *ret = buffer_from(result);
      }
    }
  }
  void record(std::string method, std::initializer_list<OvraBuffer> args) {
    std::vector<std::string> call{std::move(method)};
    for (const OvraBuffer& b : args) {
      call.emplace_back(buffer_view(b));
      release_buffer(b);
    }
    calls.push_back(std::move(call));
  }
};

inline void fake_free(uint64_t handle) { ++FakeHost::get().frees[handle]; }
inline uint64_t fake_clone(uint64_t handle) {
  ++FakeHost::get().clones;
  return handle;
}

inline const OvraLlmHandlerVTable kFakeLlm{
    fake_free, fake_clone,
    [](uint64_t, OvraBuffer model, OvraBuffer messages, OvraBuffer tools, OvraBuffer* ret, OvraCallStatus* status) {
      FakeHost::get().record("complete", {model, messages, tools});
      FakeHost::get().answer(ret, status);
    }};
inline const OvraToolHandlerVTable kFakeTool{
    fake_free, fake_clone,
    [](uint64_t, OvraBuffer name, OvraBuffer args, OvraBuffer agent, OvraBuffer workspace, OvraBuffer sessions,
       OvraBuffer* ret, OvraCallStatus* status) {
      FakeHost::get().record("execute", {name, args, agent, workspace, sessions});
      FakeHost::get().answer(ret, status);
    }};
inline const OvraMemoryHandlerVTable kFakeMemory{
    fake_free, fake_clone,
    [](uint64_t, OvraBuffer memory, OvraBuffer session, OvraBuffer user, OvraBuffer assistant, uint8_t*,
       OvraCallStatus* status) {
      FakeHost::get().record("record", {memory, session, user, assistant});
      FakeHost::get().answer(nullptr, status);
    },
    [](uint64_t, OvraBuffer memory, OvraBuffer session, OvraBuffer query, uint32_t limit, OvraBuffer* ret,
       OvraCallStatus* status) {
      FakeHost::get().record("recall", {memory, session, query});
      FakeHost::get().last_limit = limit;
      FakeHost::get().answer(ret, status);
    },
    [](uint64_t, OvraBuffer memory, OvraBuffer session, uint8_t*, OvraCallStatus* status) {
      FakeHost::get().record("flush", {memory, session});
      FakeHost::get().answer(nullptr, status);
    },
    [](uint64_t, OvraBuffer memory, OvraBuffer session, uint8_t*, OvraCallStatus* status) {
      FakeHost::get().record("consolidate", {memory, session});
      FakeHost::get().answer(nullptr, status);
    }};
inline const OvraStepHandlerVTable kFakeStep{
    fake_free, fake_clone, [](uint64_t, OvraBuffer step, uint8_t*, OvraCallStatus* status) {
      FakeHost::get().record("on_step", {step});
      FakeHost::get().answer(nullptr, status);
    }};
inline const OvraAgentLoopHandlerVTable kFakeLoop{
    fake_free, fake_clone, [](uint64_t, OvraBuffer request, OvraBuffer* ret, OvraCallStatus* status) {
      FakeHost::get().record("run", {request});
      FakeHost::get().answer(ret, status);
    }};

inline void register_fake_host() {
  register_table(&kFakeLlm);
  register_table(&kFakeTool);
  register_table(&kFakeMemory);
  register_table(&kFakeStep);
  register_table(&kFakeLoop);
}

}  // namespace ovra::binding::testing
