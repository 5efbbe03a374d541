// The binding runtime's exports: buffers and the futures of the twelve result kinds.
#include "exports/export_guard.hpp"
#include "ovra.h"
#include "runtime/buffer.hpp"
#include "runtime/call_status.hpp"
#include "runtime/future.hpp"

using namespace ovra::binding;

OvraBuffer ovra_buffer_alloc(uint64_t size, OvraCallStatus* status) {
  return guard_export(status, empty_buffer(), [&] {
    OvraBuffer out;
    // A false from allocate_buffer becomes a fault. The guard then returns empty_buffer() with the
    // text set in `status`.
    if (!allocate_buffer(size, out)) raise_fault("out of memory while allocating a buffer");
    return out;
  });
}

OvraBuffer ovra_buffer_from_bytes(OvraBytes bytes, OvraCallStatus* status) {
  return guard_export(status, empty_buffer(), [&] {
    // `len` is signed, so a negative length is refused. For example, {nullptr, 0} passes and gives
    // an empty buffer, while {nullptr, 3} is refused.
    if (bytes.len < 0 || (bytes.data == nullptr && bytes.len != 0)) {
      raise_fault("invalid bytes: a negative length, or null data with a non-zero length");
    }
    // The bytes are read through a string_view of exactly `len` bytes.
    return buffer_from(std::string_view(reinterpret_cast<const char*>(bytes.data),
                                         static_cast<std::size_t>(bytes.len)));
  });
}

void ovra_buffer_free(OvraBuffer buffer, OvraCallStatus* status) {
  guard_export_void(status, [&] {
    // An invalid buffer is refused before release_buffer, which is reached only with a valid
    // buffer.
    if (!buffer_is_valid(buffer)) raise_fault(std::string(kBufferRuleMessage));
    release_buffer(buffer);
  });
}

OvraBuffer ovra_buffer_reserve(OvraBuffer buffer, uint64_t additional, OvraCallStatus* status) {
  return guard_export(status, empty_buffer(), [&] {
    if (!buffer_is_valid(buffer)) raise_fault(std::string(kBufferRuleMessage));
    // On failure the buffer stays the caller's, unchanged.
    if (!reserve_buffer(buffer, additional)) raise_fault("out of memory while reserving buffer space");
    // The returned value is the buffer after reserving, so the caller goes on with this value. On
    // failure the guard returns empty_buffer() instead.
    return buffer;
  });
}

// Poll, cancel and free have no call status, so faults are written to standard error under the
// export's name. `#SUFFIX` builds that name, for example "ovra_future_poll_u8".
#define OVRA_FUTURE_EXPORTS(SUFFIX, KIND)                                                        \
  void ovra_future_poll_##SUFFIX(uint64_t future, OvraContinuation continuation, uint64_t data) { \
    guard_export_reporting("ovra_future_poll_" #SUFFIX,                                          \
                           [&] { future_poll<ResultKind::KIND>(future, continuation, data); });  \
  }                                                                                               \
  void ovra_future_cancel_##SUFFIX(uint64_t future) {                                            \
    guard_export_reporting("ovra_future_cancel_" #SUFFIX,                                        \
                           [&] { future_cancel<ResultKind::KIND>(future); });                    \
  }                                                                                               \
  void ovra_future_free_##SUFFIX(uint64_t future) {                                              \
    guard_export_reporting("ovra_future_free_" #SUFFIX, [&] { future_free<ResultKind::KIND>(future); }); \
  }

// Adds complete, which does have a call status. On a fault it returns the kind's none() value.
#define OVRA_VALUE_FUTURE_EXPORTS(SUFFIX, KIND, TYPE)                                     \
  OVRA_FUTURE_EXPORTS(SUFFIX, KIND)                                                       \
  TYPE ovra_future_complete_##SUFFIX(uint64_t future, OvraCallStatus* status) {          \
    return guard_export(status, KindTraits<ResultKind::KIND>::none(),                    \
                        [&] { return future_complete<ResultKind::KIND>(future, status); }); \
  }

// Eleven value kinds take both macros. Void takes only the first, because guard_export needs a
// fallback value of the result type.
OVRA_VALUE_FUTURE_EXPORTS(u8, kU8, uint8_t)
OVRA_VALUE_FUTURE_EXPORTS(i8, kI8, int8_t)
OVRA_VALUE_FUTURE_EXPORTS(u16, kU16, uint16_t)
OVRA_VALUE_FUTURE_EXPORTS(i16, kI16, int16_t)
OVRA_VALUE_FUTURE_EXPORTS(u32, kU32, uint32_t)
OVRA_VALUE_FUTURE_EXPORTS(i32, kI32, int32_t)
OVRA_VALUE_FUTURE_EXPORTS(u64, kU64, uint64_t)
OVRA_VALUE_FUTURE_EXPORTS(i64, kI64, int64_t)
OVRA_VALUE_FUTURE_EXPORTS(f32, kF32, float)
OVRA_VALUE_FUTURE_EXPORTS(f64, kF64, double)
OVRA_VALUE_FUTURE_EXPORTS(buffer, kBuffer, OvraBuffer)
OVRA_FUTURE_EXPORTS(void, kVoid)

void ovra_future_complete_void(uint64_t future, OvraCallStatus* status) {
  // This is the hand-written complete for the void kind; guard_export_void needs no fallback.
  guard_export_void(status, [&] { future_complete<ResultKind::kVoid>(future, status); });
}
