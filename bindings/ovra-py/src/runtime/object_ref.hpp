#pragma once
// Exported objects (OvraAgent, OvraWorkflowRuntime) and their 64-bit handles.
//
// An object lives in one allocation: a header with the count of strong references (and a
// tag naming the object's type), then the payload. The handle the host sees is the
// payload's address. Every holder of a reference (a host handle, an exported call in
// progress, a workflow runtime given an agent) keeps the payload alive; the holder whose
// release takes the count to zero destroys it, on whichever thread that is. The count is
// changed with indivisible operations: taking and releasing references needs no lock.
//
// A payload type T names itself for messages with `static constexpr std::string_view
// kObjectName`.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "runtime/fault.hpp"

namespace ovra::binding {

namespace detail {

struct ObjectHeader {
  const void* tag;  // object_tag<T> of the payload's type
  std::atomic<uint64_t> strong;
};

template <class T>
inline constexpr char object_tag = 0;

// Bytes from the start of the allocation to the payload.
template <class T>
constexpr std::size_t payload_offset() {
  constexpr std::size_t align = alignof(T) > alignof(ObjectHeader) ? alignof(T) : alignof(ObjectHeader);
  return (sizeof(ObjectHeader) + align - 1) / align * align;
}

template <class T>
constexpr std::align_val_t object_alignment() {
  return std::align_val_t(alignof(T) > alignof(ObjectHeader) ? alignof(T) : alignof(ObjectHeader));
}

}  // namespace detail

// One strong reference to an exported object: copying adds one, destruction removes one.
// An ObjectRef itself belongs to one thread at a time; the object is shared.
template <class T>
class ObjectRef {
 public:
  // A new object with one reference, the payload built from `args`.
  template <class... Args>
  static ObjectRef make(Args&&... args) {
    void* memory = ::operator new(detail::payload_offset<T>() + sizeof(T), detail::object_alignment<T>());
    auto* header = new (memory) detail::ObjectHeader{&detail::object_tag<T>, 1};
    T* payload;
    try {
      payload = new (static_cast<char*>(memory) + detail::payload_offset<T>()) T(std::forward<Args>(args)...);
    } catch (...) {
      header->~ObjectHeader();
      ::operator delete(memory, detail::object_alignment<T>());
      throw;
    }
    return ObjectRef(payload);
  }

  // Takes over the one reference that `handle` carries. Raises a Fault for the null handle
  // or the handle of another kind of object.
  static ObjectRef adopt(uint64_t handle) { return ObjectRef(checked_payload(handle)); }

  // Adds one reference to the object behind `handle` (whose own reference stays with its
  // holder) and returns the same handle. Raises a Fault as adopt does.
  static uint64_t clone_handle(uint64_t handle) {
    header_of(checked_payload(handle))->strong.fetch_add(1, std::memory_order_relaxed);
    return handle;
  }

  ObjectRef(const ObjectRef& other) : payload_(other.payload_) {
    if (payload_ != nullptr) header_of(payload_)->strong.fetch_add(1, std::memory_order_relaxed);
  }
  ObjectRef(ObjectRef&& other) noexcept : payload_(std::exchange(other.payload_, nullptr)) {}
  ObjectRef& operator=(ObjectRef other) noexcept {
    std::swap(payload_, other.payload_);
    return *this;
  }
  ~ObjectRef() { reset(); }

  // Gives up this reference as a handle, for a holder outside C++ (the host) to release.
  uint64_t into_handle() && { return reinterpret_cast<uint64_t>(std::exchange(payload_, nullptr)); }

  // Removes this reference now (destroying the object when it was the last).
  void reset() noexcept {
    T* payload = std::exchange(payload_, nullptr);
    if (payload == nullptr) return;
    detail::ObjectHeader* header = header_of(payload);
    if (header->strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    payload->~T();
    header->~ObjectHeader();
    ::operator delete(static_cast<void*>(header), detail::object_alignment<T>());
  }

  T& operator*() const { return *payload_; }
  T* operator->() const { return payload_; }
  explicit operator bool() const { return payload_ != nullptr; }
  // The object's handle (this reference stays here).
  uint64_t handle() const { return reinterpret_cast<uint64_t>(payload_); }
  // The number of strong references now (for tests).
  uint64_t strong_count() const { return header_of(payload_)->strong.load(std::memory_order_acquire); }

 private:
  explicit ObjectRef(T* payload) : payload_(payload) {}

  static detail::ObjectHeader* header_of(T* payload) {
    return reinterpret_cast<detail::ObjectHeader*>(reinterpret_cast<char*>(payload) - detail::payload_offset<T>());
  }

  static T* checked_payload(uint64_t handle) {
    if (handle == 0) raise_fault(fmt::format("the null handle is not an {}", T::kObjectName));
    T* payload = reinterpret_cast<T*>(handle);
    if (header_of(payload)->tag != &detail::object_tag<T>) {
      raise_fault(fmt::format("handle {:#x} is not an {}", handle, T::kObjectName));
    }
    return payload;
  }

  T* payload_ = nullptr;
};

}  // namespace ovra::binding
