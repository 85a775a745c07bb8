// The exchange thread and the WakeEvent handshake, with fake steps: idle after
// start, busy for the whole script, and a stop that never waits out a pause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "support/window/fake_window_ops.h"

namespace {

using namespace Comand_class;
using Clock = std::chrono::steady_clock;

// A step that blocks until the test releases it (or the engine stops).
struct Gate {
  // Guards both flags. The condition variable serves both directions, the step announcing its
  // entry and the test releasing it, so every wait checks its own flag.
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
} g_gate;

// Written on the exchange thread and read by the test, hence atomic.
std::atomic<int> g_runs{0};
// Starts true, so a false value can only come from a pause that was cut short.
std::atomic<bool> g_pause_result{true};

int GatedStep() {
  {
    std::unique_lock<std::mutex> lock(g_gate.m);
    g_gate.entered = true;
    g_gate.cv.notify_all();
    // Bounded, so a test that never releases the gate cannot block the exchange thread forever.
    g_gate.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_gate.released; });
  }
  ++g_runs;
  SetStepDone(1);
  return 1;
}

int LongPauseStep() {
  {
    std::lock_guard<std::mutex> lock(g_gate.m);
    g_gate.entered = true;
  }
  g_gate.cv.notify_all();
  // A minute is far beyond the two seconds the stop test allows, so only an interrupted pause can
  // pass it.
  g_pause_result = Threadhandler::PauseExchange(60000);
  SetStepDone(1);
  return 1;
}

// Polls every millisecond and returns false when the bound runs out.
bool WaitIdle(std::chrono::seconds bound = std::chrono::seconds(10)) {
  const auto end = Clock::now() + bound;
  while (Clock::now() < end) {
    if (Threadhandler::EngineIsIdle()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The flag is checked before sleeping, so a step that entered before this call is not missed.
void WaitEntered() {
  std::unique_lock<std::mutex> lock(g_gate.m);
  g_gate.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_gate.entered; });
}

class ExchangeThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_gate.m);
      g_gate.entered = false;
      g_gate.released = false;
    }
    g_runs = 0;
    Protocol::ResetStepTables();
    // Steps are registered before the engine starts, so its thread never meets a half-filled
    // table.
    Protocol::RegisterStep(StepShowBlock, &GatedStep);
    Protocol::RegisterStep(StepListPorts, &LongPauseStep);
    ASSERT_TRUE(Threadhandler::StartEngine(&ops_));
  }
  void TearDown() override {
    // A step still waiting at the gate would hold up the stop, so it is let go first. The window
    // operations and the tables are taken away only after the engine has stopped using them.
    Release();
    Threadhandler::StopEngine();
    Threadhandler::InstallWindowOps(nullptr);
    Protocol::ResetStepTables();
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(g_gate.m);
      g_gate.released = true;
    }
    g_gate.cv.notify_all();
  }
  void Start(std::initializer_list<StepEntry> steps) {
    // The exchange thread works on the same script, so it is rewritten only while idle and rewound
    // before the wake-up.
    ASSERT_TRUE(Threadhandler::EngineIsIdle());
    WriteScript(steps);
    BeginScript();
    ASSERT_TRUE(Threadhandler::WakeEngine());
  }

  ScopedScript script_;
  testsupport::FakeWindowOps ops_;
};

TEST_F(ExchangeThreadTest, IdleAfterStartBusyDuringScriptIdleAfter) {
  EXPECT_TRUE(WaitIdle());
  EXPECT_EQ(Protocol::BridgeNames(),
            (std::vector<std::string>{"Silicon Labs CP210x USB to UART Bridge", "USB-SERIAL CH340"}));
  Start({{StepShowBlock, 1}});
  WaitEntered();
  // The gate is still closed, so the step is certain to be in progress here and the check does not
  // depend on timing.
  EXPECT_FALSE(Threadhandler::EngineIsIdle());
  EXPECT_TRUE(Threadhandler::WakeEngine()) << "a second wake-up during the script";
  EXPECT_FALSE(Threadhandler::EngineIsIdle());
  Release();
  EXPECT_TRUE(WaitIdle());
  EXPECT_EQ(g_runs.load(), 1) << "the second wake-up must not rerun the script";
  EXPECT_EQ(CurrentCode(), 0);
}

TEST_F(ExchangeThreadTest, StopWhileIdleReturnsPromptly) {
  ASSERT_TRUE(WaitIdle());
  const auto t0 = Clock::now();
  Threadhandler::StopEngine();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_FALSE(Threadhandler::EngineIsIdle()) << "a stopped engine is never idle";
}

TEST_F(ExchangeThreadTest, StopDuringALongPauseReturnsPromptly) {
  // LongPauseStep marks itself done even after a cut pause, so it is the stop that must keep the
  // second entry from running. Only GatedStep raises g_runs, which therefore stays 0.
  Start({{StepListPorts}, {StepShowBlock, 0}});
  WaitEntered();
  const auto t0 = Clock::now();
  Threadhandler::StopEngine();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_FALSE(g_pause_result.load()) << "the pause reports that it was cut short";
  EXPECT_EQ(g_runs.load(), 0) << "no step runs after the stop";
}

TEST_F(ExchangeThreadTest, EngineRestartsAfterStop) {
  Threadhandler::StopEngine();
  ASSERT_TRUE(Threadhandler::StartEngine(&ops_));
  EXPECT_TRUE(WaitIdle());
  // Opened before the script starts, so the step passes the gate without waiting.
  Release();
  Start({{StepShowBlock, 1}});
  EXPECT_TRUE(WaitIdle());
  EXPECT_EQ(g_runs.load(), 1);
}

}  // namespace
