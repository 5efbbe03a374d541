// The host call protocol through the callback tables: answers, failure texts, buffer
// checks and the release of host handles.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "host/foreign_handlers.hpp"
#include "runtime/fault.hpp"

namespace ovra::binding {
namespace {

using testing::FakeHost;
using testing::fault_text;

// Runs first in this executable: nothing is registered yet.
TEST(ForeignHandlers, AAA_WithoutARegisteredTableCallsFaultAndReleasesAreSkipped) {
  auto llm = std::make_shared<const ForeignLlmHandler>(1);
  EXPECT_EQ(fault_text([&] { llm->complete("m", "[]", "[]"); }),
            "the callback table of OvraLlmHandler was never registered; this is a defect in the binding layer");
  ::testing::internal::CaptureStderr();
  // A release with no registered table does not throw: it writes one line to standard error, and
  // CaptureStderr must start before the reset for the check below to see that line.
  llm.reset();  // no table: one line on standard error, no throw
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ovra: cannot release OvraLlmHandler handle 1: its callback table was never registered\n");
}

// Registers the fake tables before every test, then clears the FakeHost singleton, so calls,
// frees, clones and answer settings from an earlier test cannot leak into the next one.
class ForeignHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::register_fake_host();
    FakeHost::get().reset();
  }
  FakeHost& host() { return FakeHost::get(); }
};

TEST_F(ForeignHandlersTest, TextResultsAndArgumentsPassUnchanged) {
  auto tool = std::make_shared<const ForeignToolHandler>(5);
  host().result = "out\xFF";  // no UTF-8 check on results
  EXPECT_EQ(tool->execute("t", "{}", "a", "w", "s"), "out\xFF");
  // calls[0] holds the method name followed by each text argument in the order the table function
  // received it, so the five strings arrive unchanged and in place.
  EXPECT_EQ(host().calls[0], (std::vector<std::string>{"execute", "t", "{}", "a", "w", "s"}));
  host().result = "";
  EXPECT_EQ(tool->execute("t", "{}", "a", "w", "s"), "");  // the empty text is no failure
}

TEST_F(ForeignHandlersTest, FailedAnswersAreFaultsWithFixedTexts) {
  auto loop = std::make_shared<const ForeignAgentLoopHandler>(2);
  // With code 1 the host's message is never read: the fault carries a fixed text, so "not read"
  // does not appear.
  host().code = 1;
  host().message = "not read";
  EXPECT_EQ(fault_text([&] { loop->run("{}"); }), "Callback interface method returned unexpected error");
  host().code = 2;
  host().message = "boom";
  EXPECT_EQ(fault_text([&] { loop->run("{}"); }), "Callback interface failure: boom");
  // Code 7 is read like code 2: a failure carrying the host's message, here still "boom" from the
  // setting above.
  host().code = 7;
  EXPECT_EQ(fault_text([&] { loop->run("{}"); }), "Callback interface failure: boom");
  host().code = 0;
  host().message.clear();
  // With code 0 and no message, the returned buffer itself is checked, and the rule-breaking
  // buffer from FakeHost::answer becomes a fault before any text is read from it.
  host().broken_result = true;
  EXPECT_EQ(fault_text([&] { loop->run("{}"); }),
            "Callback interface failure: the returned buffer breaks the buffer rules (null data with a "
            "non-zero capacity or length, or a length above the capacity)");
}

TEST_F(ForeignHandlersTest, RecallAnswersThatDoNotDecodeAreFaults) {
  auto memory = std::make_shared<const ForeignMemoryHandler>(3);
  host().result = "";
  // The empty answer fails on the first read, a 4-byte count, with 0 bytes available.
  EXPECT_EQ(fault_text([&] { memory->recall("m", "s", "q", 3); }),
            "Callback interface failure: not enough bytes remaining in buffer (0 < 4)");
  SerialWriter w;
  w.write_count(1);
  write_memory_entry(w, {"i", "c", OvraMemoryKind::kRecent, 1.0f, 9});
  std::string bad_kind = w.bytes();
  // Offset 4 skips the count, each one-byte string takes 5 bytes (a 4-byte length and 1 byte), and
  // the kind starts at 14; +3 reaches its last byte, so kind 5 is outside OvraMemoryKind.
  bad_kind[4 + 5 + 5 + 3] = 5;  // the kind's low byte
  host().result = bad_kind;
  EXPECT_EQ(fault_text([&] { memory->recall("m", "s", "q", 3); }),
            "Callback interface failure: Invalid OvraMemoryKind enum value: 5");
  // The three trailing bytes of "xyz" are what the junk check reports as count 3.
  host().result = w.bytes() + "xyz";
  EXPECT_EQ(fault_text([&] { memory->recall("m", "s", "q", 3); }),
            "Callback interface failure: junk data left in buffer after lifting (count: 3)");
  host().result = w.bytes();
  EXPECT_EQ(memory->recall("m", "s", "q", 3),
            (std::vector<OvraMemoryEntry>{{"i", "c", OvraMemoryKind::kRecent, 1.0f, 9}}));
  // The limit is not a text argument, so the fake keeps it in last_limit rather than in calls.
  EXPECT_EQ(host().last_limit, 3u);
}

TEST_F(ForeignHandlersTest, StepsTravelInTheirSerialisedForm) {
  auto steps = std::make_shared<const ForeignStepHandler>(4);
  steps->on_step({1, "Act", "tool_call", "x"});
  // calls[0][1] is the first argument after the method name: the step crosses to the host as
  // encode_execution_step bytes.
  EXPECT_EQ(host().calls[0][1], encode_execution_step({1, "Act", "tool_call", "x"}));
}

TEST_F(ForeignHandlersTest, ALaterRegistrationServesHandlesReceivedBefore) {
  auto llm = std::make_shared<const ForeignLlmHandler>(6);
  // A counter with static storage, because the callback is a captureless lambda stored in a table
  // of function pointers and cannot capture.
  static int second_table_calls = 0;
  static const OvraLlmHandlerVTable second{
      testing::fake_free, testing::fake_clone,
      [](uint64_t, OvraBuffer a, OvraBuffer b, OvraBuffer c, OvraBuffer* ret, OvraCallStatus*) {
        ++second_table_calls;
        // The callback owns its argument buffers and must release them itself, as FakeHost::record
        // does.
        release_buffer(a);
        release_buffer(b);
        release_buffer(c);
        *ret = buffer_from("second");
      }};
  // The handle made above is served by the table registered last, so the table is looked up at
  // call time; SetUp registers kFakeLlm again for the tests after this one.
  register_table(&second);
  EXPECT_EQ(llm->complete("m", "[]", "[]"), "second");
  EXPECT_EQ(second_table_calls, 1);
}

TEST_F(ForeignHandlersTest, TheLastShareReleasesTheHandleExactlyOnceAndNeverClones) {
  auto memory = std::make_shared<const ForeignMemoryHandler>(9);
  // Three copies plus the original make four shares of one handle.
  std::vector<std::shared_ptr<const ForeignMemoryHandler>> shares(3, memory);
  memory.reset();
  shares.pop_back();
  // Two shares remain after the reset and pop_back, so no free has reached the host yet.
  EXPECT_EQ(host().frees.count(9), 0u);
  shares.clear();
  // Clearing drops the last share, which frees handle 9 exactly once; clones stays 0 because
  // copying the shared_ptr never calls fake_clone.
  EXPECT_EQ(host().frees[9], 1);
  EXPECT_EQ(host().clones, 0);
}

}  // namespace
}  // namespace ovra::binding
