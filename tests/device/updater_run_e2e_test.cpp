// The whole updater run on the core against a virtual converter: restart
// into the boot loader with the control line held, the updater started with
// the port released, the settling pause, then the boot loader probed and the
// port closed with the control line released.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "support/engine/step_fixture.h"
#include "support/processes/updater_script.h"
#include "support/timing/late_judge.h"
#include "update/winprocess.h"

namespace {

using namespace Comand_class;

class UpdaterRunTest : public testsupport::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    Winprocess::ResetUpdaterForTest();
  }
  void TearDown() override {
    StepFixture::TearDown();
    Winprocess::ResetUpdaterForTest();
  }

  // The frames the converter took are `expected`; a request repeated because
  // the converter's frame log shows it late for the reply window (a busy
  // machine, or a free converter's turnaround pushed past it) is a repeat
  // of the same frame and counts once.
  static void ExpectFrames(zorbin_sim::Simulator& sim, const std::vector<std::string>& expected) {
    std::vector<std::string> frames = Frames(sim);
    if (frames != expected && !testsupport::WhyLate(sim).empty())
      frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    EXPECT_EQ(frames, expected) << testsupport::TimedLog(sim.Log());
  }

  bool BootLoaderScript() {
    return runner->Run({{StepCheckPort}, {StepOpenPort}, {StepDeviceCommand, 0xFF}, {StepClosePort, 0xAA}});
  }
  bool RunScript() {
    return runner->Run(
        {{StepRunUpdater, 0}, {StepCheckPort}, {StepOpenPort}, {StepConfirmMode, 1}, {StepClosePort, 0}});
  }
};

TEST_F(UpdaterRunTest, DeviceInItsBootLoaderRunsTheUpdaterAndIsFoundAgain) {
  zorbin_sim::Simulator& sim = AddConverter(false);
  // The settling pause is only recorded here, not waited out; the restarted
  // converter must answer at once.
  sim.SetRestartSilence(0);
  ListConverters();
  ScanAndExpect(1);
  sim.ClearLog();
  testsupport::UpdaterScript updater(/*gated=*/false);
  Winprocess::SetUpdaterPath(updater.path());
  Winprocess::SetUpdaterPort("ttyZorbin7");

  ASSERT_TRUE(BootLoaderScript());
  ExpectFrames(sim, {testsupport::HexBytes(testsupport::WithCrc({0x63, 0x01, 0xFF}))});
  EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Boot"});
  sim.ClearLog();
  const std::size_t calls_before = ops.Calls().size();

#if !defined(_WIN32)
  // The tool's own ZORBIN_PORT is not what the updater is told.
  ::setenv("ZORBIN_PORT", "elsewhere", 1);
#endif
  ASSERT_TRUE(RunScript());
  EXPECT_EQ(updater.Read("args"), "0\n");
#if !defined(_WIN32)
  ::unsetenv("ZORBIN_PORT");
  // No arguments; the converter it is run for in its environment.
  EXPECT_EQ(updater.Read("port"), "ttyZorbin7\n");
#endif
  EXPECT_EQ(Pauses().back(), 5000u);
  // After the updater: one boot-loader probe, answered, so still "Boot".
  ExpectFrames(sim, {"F0 00 99"});
  EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Boot"});

  const std::vector<std::string> calls = ops.Calls();
  const std::vector<std::string> run(calls.begin() + static_cast<long>(calls_before), calls.end());
  const auto off = std::find(run.begin(), run.end(), "SetDeviceControlsEnabled(false)");
  const auto change = std::find(off, run.end(), "ComboBox1Change");
  const auto on = std::find(change, run.end(), "SetSelectorPagesMemoEnabled(true)");
  EXPECT_NE(on, run.end());
  EXPECT_EQ(std::count(run.begin(), run.end(), "ShowMessage"), 0);
}

TEST_F(UpdaterRunTest, MissingUpdaterIsReportedAndTheDeviceStillProbed) {
  zorbin_sim::Simulator& sim = AddConverter(true);
  ListConverters();
  ScanAndExpect(1);
  sim.ClearLog();
  // A file missing from an existing folder (here the working folder) gives
  // the same code on every platform.
  Winprocess::SetUpdaterPath("nowhere-flash.exe");

  ASSERT_TRUE(RunScript());
  EXPECT_EQ(ops.messages, std::vector<std::string>{"GetLastError = 2"});
  ExpectFrames(sim, {"F0 00 99"});
  EXPECT_TRUE(Pauses().empty() || Pauses().back() != 5000u);
}

}  // namespace
