// The dispatcher on fake step handlers: retries, abort, early stop, unknown
// codes, and the reply buffer cleared before every request.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/window_ops.h"
#include "support/window/fake_window_ops.h"

namespace {

using namespace Comand_class;

// What the fake handlers saw and should do.
struct Trace {
  // Counts ExchangeRequest, NoExchange and FailingRequest together; CloseRequest keeps its own
  // counter.
  int requests = 0;
  int replies = 0;
  int close_calls = 0;
  // Starts at -1 so that a close that never ran differs from one that ran with argument 0.
  int close_argument = -1;
  int succeed_on_reply = 0;  // the reply number that marks the step done (0: never)
  bool stop_in_request = false;
  bool buffer_clean = true;
  std::vector<int> attempts_seen;
  std::vector<std::uint8_t> codes;
};
// The handlers are free functions that cannot reach the fixture, so they report here; SetUp starts
// each test with a fresh copy.
Trace g;

// Returning 0 makes the dispatcher await a reply; returning 1 means there is none to wait for.
int ExchangeRequest() {
  ++g.requests;
  g.codes.push_back(CurrentCode());
  g.attempts_seen.push_back(Script().Attempts);
  // Once a nonzero byte is seen the flag stays false, so one dirty request is not hidden by later
  // ones.
  for (const std::uint8_t b : Protocol::ReplyBuffer()) g.buffer_clean = g.buffer_clean && b == 0;
  if (g.stop_in_request) {
    Protocol::StopScript();
    return 1;
  }
  return 0;
}

// Replies are numbered across the whole script, not per step: with succeed_on_reply = 2 the first
// step ends at reply 2, and the second step's replies 3 to 5 never match.
void ExchangeReply(const Protocol::Reply&) {
  ++g.replies;
  Protocol::ReplyBuffer().fill(0xAB);  // dirty it for the next request
  if (g.succeed_on_reply != 0 && g.replies == g.succeed_on_reply) SetStepDone(1);
}

int NoExchange() {
  ++g.requests;
  g.codes.push_back(CurrentCode());
  SetStepDone(1);
  return 1;
}

// Leaves the step undone, so the script can end only through FailStep.
int FailingRequest() {
  ++g.requests;
  Protocol::FailStep();
  return 1;
}

int CloseRequest() {
  ++g.close_calls;
  // Read at the cursor, so during an abort this is the argument of the entry that failed, not that
  // of the script's own close entry.
  g.close_argument = ArgumentAtCursor();
  SetStepDone(1);
  return 1;
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Trace{};
    Protocol::ResetStepTables();
    Protocol::RegisterStep(StepReadBlock, &ExchangeRequest, &ExchangeReply);
    Protocol::RegisterStep(StepShowBlock, &NoExchange);
    Protocol::RegisterStep(StepOpenPort, &FailingRequest);
    Protocol::RegisterStep(StepClosePort, &CloseRequest);
    Threadhandler::InstallWindowOps(&ops_);
  }
  void TearDown() override {
    Threadhandler::InstallWindowOps(nullptr);
    Protocol::ResetStepTables();
  }

  // Drives the script as the exchange thread does: wake-up, then one
  // "receive" per awaited reply. Returns the number of receives.
  int Run() {
    // DriveScript(0) is the wake-up and DriveScript(1) reports a reply; a result of 1 means the
    // script is over.
    BeginScript();
    int receives = 0;
    std::uint8_t r = Protocol::DriveScript(0);
    // The bound turns a script that never ends into a wrong count instead of a hang.
    while (r != 1 && receives < 100) {
      ++receives;
      r = Protocol::DriveScript(1);
    }
    return receives;
  }

  ScopedScript script_;
  testsupport::FakeWindowOps ops_;
};

TEST_F(DispatcherTest, ThreeRequestsThenAbortClosesWithArgumentZeroAndHidesProgress) {
  ops_.form2_showing = true;
  // Entry 0 fails three times, so entries 1 and 2 are never reached. The one close comes from the
  // abort, which is why its argument is 0 and not 0xAA.
  WriteScript({{StepReadBlock, 0x43}, {StepShowBlock, 7}, {StepClosePort, 0xAA}});
  EXPECT_EQ(Run(), 3);
  EXPECT_EQ(g.requests, 3);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), g.attempts_seen);
  EXPECT_EQ(g.close_calls, 1);
  EXPECT_EQ(g.close_argument, 0) << "the abort releases the control line";
  EXPECT_EQ(Script().Steps[0].Argument, 0) << "argument of the failed entry rewritten";
  EXPECT_FALSE(ops_.form2_showing);
  EXPECT_EQ(CurrentCode(), 0);
  EXPECT_EQ(std::count(g.codes.begin(), g.codes.end(), StepShowBlock), 0);
}

TEST_F(DispatcherTest, SuccessOnSecondAttemptClearsTheCountForTheNextStep) {
  g.succeed_on_reply = 2;
  WriteScript({{StepReadBlock, 0x13}, {StepReadBlock, 0x43}});
  // The second step never succeeds: it must get three fresh attempts.
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ((std::vector<int>{1, 2, 1, 2, 3}), g.attempts_seen);
  EXPECT_EQ(g.close_calls, 1);
}

TEST_F(DispatcherTest, NonExchangeStepsRunInOneCall) {
  // All four entries finish inside the first DriveScript call, hence no receives; the close is not
  // among the three requests.
  WriteScript({{StepShowBlock, 1}, {StepShowBlock, 2}, {StepShowBlock, 7}, {StepClosePort, 0}});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(g.requests, 3);
  EXPECT_EQ(g.close_calls, 1);
  EXPECT_EQ(g.close_argument, 0);
  EXPECT_EQ(CurrentCode(), 0);
  EXPECT_EQ(ops_.CountCalls("HideForm2"), 0) << "a script that ends normally hides nothing";
}

TEST_F(DispatcherTest, StopScriptFromTheFirstStepEndsWithoutExchange) {
  g.stop_in_request = true;
  WriteScript({{StepReadBlock, 0}, {StepClosePort, 0}});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(g.requests, 1);
  EXPECT_EQ(g.close_calls, 0) << "an early stop closes nothing";
}

TEST_F(DispatcherTest, FailStepAbortsAtOnceWithoutRetry) {
  // The read is never requested, and the single close is the abort's.
  WriteScript({{StepOpenPort}, {StepReadBlock, 0}, {StepClosePort, 0}});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(g.requests, 1);
  EXPECT_EQ(g.close_calls, 1);
}

TEST_F(DispatcherTest, UnknownCodesWaitForAReplyAndAbortAfterThreeRounds) {
  // No handler is registered for these codes, yet each round still awaits a reply. Zero requests
  // also shows that the show step behind the unknown code never ran.
  for (std::uint8_t code : {std::uint8_t{9}, std::uint8_t{17}, std::uint8_t{200}}) {
    g = Trace{};
    WriteScript({{code}, {StepShowBlock, 7}});
    EXPECT_EQ(Run(), 3) << int(code);
    EXPECT_EQ(g.close_calls, 1) << int(code);
    EXPECT_EQ(g.requests, 0) << int(code);
  }
}

TEST_F(DispatcherTest, EmptyScriptEndsAtOnce) {
  WriteScript({});
  BeginScript();
  EXPECT_EQ(Protocol::DriveScript(0), 1);
  EXPECT_EQ(g.requests, 0);
}

TEST_F(DispatcherTest, ReplyBufferIsZeroWhenEveryRequestStarts) {
  // The step never succeeds, so the second and third requests each follow a reply that filled the
  // buffer with 0xAB.
  WriteScript({{StepReadBlock, 0x63}});
  Run();
  EXPECT_EQ(g.requests, 3);
  EXPECT_TRUE(g.buffer_clean);
}

}  // namespace
