// The buffer exports and the guard every export runs under.
#include <stdexcept>

#include <gtest/gtest.h>

#include "exports/export_guard.hpp"
#include "ovra.h"
#include "runtime/buffer.hpp"

namespace ovra::binding {
namespace {

// Each status starts as success with an empty message, so a check sees only what the call under
// test wrote; the tests below reset it with this after releasing any message, because a failing
// call leaves a buffer the caller must free.
OvraCallStatus fresh() { return OvraCallStatus{0, OvraBuffer{0, 0, nullptr}}; }

TEST(BufferExports, AllocateFromBytesReserveAndFree) {
  OvraCallStatus status = fresh();
  OvraBuffer zeros = ovra_buffer_alloc(3, &status);
  EXPECT_EQ(status.code, 0);
  // Allocating 3 gives a buffer whose length is 3 and whose bytes are all zero.
  EXPECT_EQ(std::string(buffer_view(zeros)), std::string(3, '\0'));
  ovra_buffer_free(zeros, &status);
  EXPECT_EQ(status.code, 0);

  const uint8_t bytes[] = {'a', 'b'};
  OvraBuffer copy = ovra_buffer_from_bytes(OvraBytes{2, bytes}, &status);
  EXPECT_EQ(buffer_view(copy), "ab");
  OvraBuffer grown = ovra_buffer_reserve(copy, 100, &status);
  EXPECT_EQ(status.code, 0);
  // Reserving 100 more on a 2-byte buffer needs a capacity of at least 2 + 100 = 102, with the
  // existing bytes kept.
  EXPECT_GE(grown.capacity, 102u);
  EXPECT_EQ(buffer_view(grown), "ab");
  ovra_buffer_free(grown, &status);

  // A zero-length allocation has null data, and freeing it still succeeds.
  OvraBuffer empty = ovra_buffer_alloc(0, &status);
  EXPECT_EQ(empty.data, nullptr);
  ovra_buffer_free(empty, &status);
  EXPECT_EQ(status.code, 0);
}

TEST(BufferExports, BrokenInputIsAnErrorStatusNotACrash) {
  static uint8_t byte = 0;
  OvraCallStatus status = fresh();
  // A capacity of 8 with null data breaks the buffer rule, so the export reports code 2 with that
  // rule's message instead of touching memory.
  ovra_buffer_free(OvraBuffer{8, 0, nullptr}, &status);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(buffer_view(status.message), kBufferRuleMessage);
  release_buffer(status.message);

  status = fresh();
  // A length of 2 over a capacity of 1 is refused, and the returned buffer has null data.
  OvraBuffer kept{1, 2, &byte};
  OvraBuffer out = ovra_buffer_reserve(kept, 1, &status);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(out.data, nullptr);
  release_buffer(status.message);

  status = fresh();
  // A negative byte count is refused with code 2.
  ovra_buffer_from_bytes(OvraBytes{-1, &byte}, &status);
  EXPECT_EQ(status.code, 2);
  release_buffer(status.message);

  status = fresh();
  // An allocation of the largest size fails with code 2 instead of ending the process.
  ovra_buffer_alloc(UINT64_MAX, &status);
  EXPECT_EQ(status.code, 2);
  release_buffer(status.message);
}

TEST(ExportGuard, EveryKindOfThrowBecomesCodeTwo) {
  OvraCallStatus status = fresh();
  // When the body throws, the guard returns the fallback value given to it, here -1, and the fault
  // text becomes the message.
  EXPECT_EQ(guard_export(&status, -1, []() -> int { raise_fault("fault text"); }), -1);
  EXPECT_EQ(buffer_view(status.message), "fault text");
  release_buffer(status.message);
  status = fresh();
  guard_export_void(&status, [] { throw std::runtime_error("std text"); });
  EXPECT_EQ(buffer_view(status.message), "std text");
  release_buffer(status.message);
  status = fresh();
  // Throwing a value that is not an exception still yields code 2, with the generic unknown-fault
  // message.
  guard_export_void(&status, [] { throw 5; });
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(buffer_view(status.message), kUnknownFaultMessage);
  release_buffer(status.message);
}

}  // namespace
}  // namespace ovra::binding
