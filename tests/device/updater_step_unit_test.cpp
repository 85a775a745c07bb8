// StepRunUpdater: the updater runs with the port selector, pages and
// information text locked, the reconnection is armed after the settling
// pause, a failed start is shown with its system error code, and an engine
// stop ends the step without touching the window again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "device/step_ports.h"
#include "device/step_updater.h"
#include "device/steps.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "engine/window_ops.h"
#include "link/interrupt.h"
#include "support/processes/updater_script.h"
#include "support/window/fake_window_ops.h"
#include "update/winprocess.h"

namespace {

using testsupport::UpdaterScript;
using Strings = std::vector<std::string>;

class UpdaterStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Interrupt::Clear();
    Winprocess::ResetUpdaterForTest();
    // The settling pause is recorded; with `hold_in_pause_` it lasts until
    // the engine stops.
    Protocol::SetStepPauseForTest([this](unsigned ms) {
      {
        std::lock_guard<std::mutex> lock(pauses_mutex_);
        pauses_.push_back(ms);
      }
      return hold_in_pause_ ? Threadhandler::PauseExchange(3600 * 1000) : !Interrupt::IsRaised();
    });
    Protocol::ResetStepTables();
    Protocol::RegisterUpdaterSteps();
    Comand_class::WriteScript({{Comand_class::StepRunUpdater, 0}});
    Comand_class::BeginScript();
    Threadhandler::InstallWindowOps(&ops_);
  }
  void TearDown() override {
    Threadhandler::InstallWindowOps(nullptr);
    Interrupt::Clear();
    Winprocess::ResetUpdaterForTest();
    Protocol::SetStepPauseForTest({});
    Protocol::ResetStepTables();
  }

  std::vector<unsigned> Pauses() {
    std::lock_guard<std::mutex> lock(pauses_mutex_);
    return pauses_;
  }

  // Runs the step on a thread of its own, as the exchange thread would.
  std::future<int> RunStep() {
    return std::async(std::launch::async, [] { return Protocol::StepRunUpdater(); });
  }

  Comand_class::ScopedScript script_;
  testsupport::FakeWindowOps ops_;
  bool hold_in_pause_ = false;
  std::mutex pauses_mutex_;
  std::vector<unsigned> pauses_;
};

TEST_F(UpdaterStepTest, RunsTheUpdaterWithControlsLockedThenArmsTheReconnection) {
  UpdaterScript script(/*gated=*/true);
  Winprocess::SetUpdaterPath(script.path());
  auto step = RunStep();
  ASSERT_GT(script.AwaitGate(), 0);

  // While the updater runs: locked, nothing else yet.
  EXPECT_EQ(step.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(ops_.Calls(), Strings{"SetDeviceControlsEnabled(false)"});
  EXPECT_TRUE(Pauses().empty());

  script.OpenGate();
  ASSERT_EQ(step.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(step.get(), 1);
  EXPECT_EQ(Pauses(), std::vector<unsigned>{5000});
  EXPECT_EQ(Comand_class::IsStepDone(), 1);
  EXPECT_EQ(ops_.Calls(),
            (Strings{"SetDeviceControlsEnabled(false)", "ComboBox1Change", "SetSelectorPagesMemoEnabled(true)"}));
  // The service buttons stay off until the next mode check enables them.
  EXPECT_FALSE(ops_.device_controls_enabled);
  EXPECT_TRUE(ops_.selector_pages_memo_enabled);
  EXPECT_EQ(script.Read("args"), "0\n");
}

TEST_F(UpdaterStepTest, FailedStartShowsTheSystemErrorAndTheScriptGoesOn) {
  // Missing from an existing folder (the working folder): code 2 everywhere.
  Winprocess::SetUpdaterPath("nowhere flash tool.exe");
  // Through the dispatcher: the step is registered and needs no reply.
  Comand_class::WriteScript({{Comand_class::StepRunUpdater, 0}, {Comand_class::StepSkip, 0}});
  Comand_class::BeginScript();
  EXPECT_EQ(Protocol::DriveScript(0), 1);
  EXPECT_EQ(ops_.Calls(), Strings{"ShowMessage"});
  EXPECT_EQ(ops_.messages, Strings{"GetLastError = 2"});
  EXPECT_EQ(Comand_class::CurrentCode(), 0);  // ran on to the end
}

TEST_F(UpdaterStepTest, EngineStopDuringTheUpdaterEndsTheStepWithoutWindowCalls) {
  UpdaterScript script(/*gated=*/true);
  Winprocess::SetUpdaterPath(script.path());
  auto step = RunStep();
  const pid_t pid = script.AwaitGate();
  ASSERT_GT(pid, 0);

  Interrupt::Raise();
  ASSERT_EQ(step.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(step.get(), 1);
  EXPECT_EQ(ops_.Calls(), Strings{"SetDeviceControlsEnabled(false)"});
  EXPECT_TRUE(UpdaterScript::Running(pid));  // never killed
  EXPECT_TRUE(Pauses().empty());

  script.OpenGate();
  ASSERT_TRUE(UpdaterScript::AwaitExit(pid, 10000));
}

TEST_F(UpdaterStepTest, EngineStopDuringTheSettlingPauseEndsTheStep) {
  hold_in_pause_ = true;
  UpdaterScript script(/*gated=*/true);
  Winprocess::SetUpdaterPath(script.path());
  auto step = RunStep();
  const pid_t pid = script.AwaitGate();
  ASSERT_GT(pid, 0);
  script.OpenGate();
  ASSERT_TRUE(UpdaterScript::AwaitExit(pid, 10000));
  EXPECT_EQ(step.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // settling

  Interrupt::Raise();
  ASSERT_EQ(step.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ops_.Calls(), Strings{"SetDeviceControlsEnabled(false)"});
}

TEST_F(UpdaterStepTest, NothingIsStartedWhenTheEngineIsAlreadyStopping) {
  UpdaterScript script(/*gated=*/false);
  Winprocess::SetUpdaterPath(script.path());
  Interrupt::Raise();
  EXPECT_EQ(Protocol::StepRunUpdater(), 1);
  EXPECT_TRUE(ops_.Calls().empty());
  EXPECT_EQ(script.Read("pid"), "");
}

}  // namespace
