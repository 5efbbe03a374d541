#include "runtime/future.hpp"

#include <fmt/format.h>

namespace ovra::binding {

std::string_view result_kind_name(ResultKind kind) {
  switch (kind) {
    case ResultKind::U8: return "u8";
    case ResultKind::I8: return "i8";
    case ResultKind::U16: return "u16";
    case ResultKind::I16: return "i16";
    case ResultKind::U32: return "u32";
    case ResultKind::I32: return "i32";
    case ResultKind::U64: return "u64";
    case ResultKind::I64: return "i64";
    case ResultKind::F32: return "f32";
    case ResultKind::F64: return "f64";
    case ResultKind::Buffer: return "buffer";
    case ResultKind::Void: return "void";
  }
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
