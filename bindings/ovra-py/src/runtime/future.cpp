/*
 * Names result kinds for messages and turns a future handle back into the HandleBox pointer it was
 * made from, raising a Fault for a zero handle or one whose box records another kind.
 */
#include "runtime/future.hpp"

#include <fmt/format.h>

namespace ovra::binding {

std::string_view result_kind_name(ResultKind kind) {
  switch (kind) {
    case ResultKind::kU8: return "u8";
    case ResultKind::kI8: return "i8";
    case ResultKind::kU16: return "u16";
    case ResultKind::kI16: return "i16";
    case ResultKind::kU32: return "u32";
    case ResultKind::kI32: return "i32";
    case ResultKind::kU64: return "u64";
    case ResultKind::kI64: return "i64";
    case ResultKind::kF32: return "f32";
    case ResultKind::kF64: return "f64";
    case ResultKind::kBuffer: return "buffer";
    case ResultKind::kVoid: return "void";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

namespace detail {

HandleBox& unbox(uint64_t handle, ResultKind kind) {
  if (handle == 0) raise_fault("null future handle");
  auto* box = reinterpret_cast<HandleBox*>(handle);
  if (box->kind != kind) {
    raise_fault(fmt::format("a future of kind {} was used with the ovra_future_*_{} functions",
                            result_kind_name(box->kind), result_kind_name(kind)));
  }
  return *box;
}

}  // namespace detail

}  // namespace ovra::binding
