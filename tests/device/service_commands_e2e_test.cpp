// StepDeviceCommand and StepConfirmMode against a virtual converter: reset of
// the main firmware and of the boot loader, restart into the boot loader with
// the control line held, connecting to a boot loader, a selection the port
// modes do not cover, an engine stop during the restart pause, and an engine
// stop inside the restart into the boot loader.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "image/device_image.h"
#include "image/presentation.h"
#include "support/fault_matrix_lines.h"
#include "support/step_fixture.h"
#include "support/view_recorder.h"

namespace {

using namespace Comand_class;

constexpr const char* kBootStart = "F3 00 CC";
constexpr const char* kBootProbe = "F0 00 99";

std::string Frame(std::vector<std::uint8_t> bytes) {
  return testsupport::HexBytes(testsupport::WithCrc(std::move(bytes)));
}

class ServiceCommandTest : public testsupport::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    testsupport::RecordViewsInsteadOfShowing();
  }

  // One converter, scanned and selected.
  zorbin_sim::Simulator& Attach(bool boot) {
    zorbin_sim::Simulator& sim = AddConverter(boot);
    ListConverters();
    ScanAndExpect(1);
    // A scan that failed keeps its frames for the judgement of the attempt.
    if (!Protocol::PortModes().empty()) ClearLog(sim);
    return sim;
  }

  // Runs the restart into the boot loader closed with `close`, stops the
  // engine after the converter acknowledged the restart and before the
  // close, and says whether the control line was left active. The window
  // operation that follows the acknowledgement holds the exchange thread
  // until the stop, so the stop lands exactly there.
  bool LineAfterStopInsideBootRestart(std::uint8_t close) {
    testsupport::BridgeLines lines(testsupport::BridgeKind::Ch340);
    lines.Install();
    zorbin_sim::Simulator& sim = Attach(false);
    std::promise<void> acknowledged;
    bool armed = true;
    ops.on_service_buttons = [&](const Threadhandler::ServiceButtons& b) {
      if (!armed || b.BitBtn18) return;  // only the boot loader's buttons
      armed = false;
      acknowledged.set_value();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!Threadhandler::StopRequested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    EXPECT_TRUE(runner->Start({{StepCheckPort}, {StepOpenPort}, {StepDeviceCommand, 0xFF}, {StepClosePort, close}}));
    EXPECT_EQ(acknowledged.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(lines.ControlLineActive());
    runner->Stop();
    ops.on_service_buttons = nullptr;

    EXPECT_EQ(Frames(sim), std::vector<std::string>{Frame({0x63, 0x01, 0xFF})});
    EXPECT_FALSE(lines.Now().open) << "the stop closes the port";
    EXPECT_EQ(lines.Violations(), std::vector<std::string>{});
    return lines.ControlLineActive();
  }

  bool Reset() {
    return runner->Run({{StepCheckPort},
                        {StepOpenPort},
                        {StepDeviceCommand, 0xF3},
                        {StepDeviceCommand, 0x00},
                        {StepConfirmMode, 2},
                        {StepConfirmMode, 1},
                        {StepClosePort, 0}});
  }
};

TEST_F(ServiceCommandTest, ResetOfTheMainFirmwareRestartsAfterThreeUnansweredBootStarts) {
  Judged([&] {
    zorbin_sim::Simulator& sim = Attach(false);
    const int changes = ops.combo_change_calls;
    ASSERT_TRUE(Reset());

    const std::vector<std::string> frames = Frames(sim);
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 5),
              (std::vector<std::string>{kBootStart, kBootStart, kBootStart, Frame({0x63, 0x01, 0x00}), kBootProbe}));
    EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Main"});
    EXPECT_EQ(Pauses().back(), 6000u);
    // The controls are locked over the pause, and the reconnection is armed.
    const std::vector<std::string> calls = ops.Calls();
    const auto off = std::find(calls.begin(), calls.end(), "SetDeviceControlsEnabled(false)");
    const auto change = std::find(off, calls.end(), "ComboBox1Change");
    const auto on = std::find(change, calls.end(), "SetDeviceControlsEnabled(true)");
    EXPECT_NE(on, calls.end());
    EXPECT_EQ(ops.combo_change_calls, changes + 1);
    EXPECT_TRUE(ops.device_controls_enabled);
  });
}

TEST_F(ServiceCommandTest, ResetOfTheBootLoaderStartsTheMainFirmwareWithoutRestart) {
  Judged([&] {
    zorbin_sim::Simulator& sim = Attach(true);
    ASSERT_EQ(Protocol::PortModes(), std::vector<std::string>{"Boot"});
    ASSERT_TRUE(Reset());

    EXPECT_EQ(CountFrames(sim, kBootStart), 1);
    EXPECT_EQ(CountFrames(sim, Frame({0x63, 0x01, 0x00})), 0);
    EXPECT_EQ(Frames(sim).front(), kBootStart);
    EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Main"});
  });
}

TEST_F(ServiceCommandTest, EnterBootLoaderThenCloseWithTheLineHeld) {
  Judged([&] {
    zorbin_sim::Simulator& sim = Attach(false);
    ASSERT_TRUE(runner->Run({{StepCheckPort}, {StepOpenPort}, {StepDeviceCommand, 0xFF}, {StepClosePort, 0xAA}}));

    EXPECT_EQ(Frames(sim), std::vector<std::string>{Frame({0x63, 0x01, 0xFF})});
    EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Boot"});
    std::lock_guard<std::mutex> lock(ops.mutex());
    EXPECT_FALSE(ops.device_pages_shown);
    EXPECT_TRUE(ops.bitbtn16 && ops.bitbtn17);
    EXPECT_FALSE(ops.bitbtn18);
  });
}

TEST_F(ServiceCommandTest, ConnectToABootLoaderShowsItsIdentificationAndClosesNext) {
  Judged([&] {
    zorbin_sim::Simulator& sim = Attach(true);
    ASSERT_TRUE(runner->Run({{StepCheckPort},
                             {StepOpenPort},
                             {StepConfirmMode, 0},
                             {StepShowBlock, 1},
                             {StepShowBlock, 7},
                             {StepClosePort, 0},
                             {StepShowBlock, 9}}));

    EXPECT_EQ(Frames(sim), std::vector<std::string>{kBootProbe});
    Zorbin_data::DeviceImage expected{};
    const zorbin_sim::DeviceState state = sim.State();
    std::copy(state.boot_info.begin(), state.boot_info.end(), expected.BootInfo.bytes);
    std::lock_guard<std::mutex> lock(ops.mutex());
    EXPECT_EQ(ops.memo, Zorbin_data::BootIdentificationText(expected));
    EXPECT_EQ(testsupport::RecordedViews(), std::vector<int>{9});  // the reading steps were skipped
  });
}

TEST_F(ServiceCommandTest, ConnectToTheMainFirmwareSendsNoBootProbe) {
  Judged([&] {
    zorbin_sim::Simulator& sim = Attach(false);
    ASSERT_TRUE(
        runner->Run({{StepCheckPort}, {StepOpenPort}, {StepConfirmMode, 0}, {StepShowBlock, 1}, {StepClosePort, 0}}));
    EXPECT_TRUE(Frames(sim).empty());
    EXPECT_EQ(testsupport::RecordedViews(), std::vector<int>{1});
  });
}

// A selection that the port modes do not cover (the window and the lists out
// of step) must neither crash nor write a foreign entry.
TEST_F(ServiceCommandTest, SelectionBeyondThePortModesChangesNoEntry) {
  Judged([&] {
    zorbin_sim::Simulator& sim = Attach(false);
    {
      std::lock_guard<std::mutex> lock(ops.mutex());
      ops.combo_items = {FriendlyName("/nonexistent/port"), FriendlyName(sim)};
      ops.combo_index = 1;
    }
    ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepDeviceCommand, 0xFF}, {StepConfirmMode, 1}, {StepClosePort, 0}}));

    EXPECT_EQ(Frames(sim), (std::vector<std::string>{Frame({0x63, 0x01, 0xFF}), kBootProbe}));
    EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Main"});
    std::lock_guard<std::mutex> lock(ops.mutex());
    EXPECT_FALSE(ops.device_pages_shown);
  });
}

TEST_F(ServiceCommandTest, EngineStopDuringTheRestartPauseReturnsPromptly) {
  zorbin_sim::Simulator& sim = Attach(false);
  const int changes = ops.combo_change_calls;
  const std::size_t pauses = Pauses().size();
  real_pauses = true;
  ASSERT_TRUE(
      runner->Start({{StepCheckPort}, {StepOpenPort}, {StepConfirmMode, 2}, {StepConfirmMode, 1}, {StepClosePort, 0}}));
  ASSERT_TRUE(WaitForPause(pauses + 1));

  const auto t0 = std::chrono::steady_clock::now();
  runner->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(CountFrames(sim, kBootProbe), 0);
  EXPECT_EQ(ops.combo_change_calls, changes);
}

// The converter was told to stay in its boot loader with the line active:
// a stop before the script's close keeps that promise.
TEST_F(ServiceCommandTest, EngineStopAfterTheRestartIntoTheBootLoaderKeepsTheLineActive) {
  EXPECT_TRUE(LineAfterStopInsideBootRestart(0xAA));
}

// The same stop in a script whose close releases the line releases it.
TEST_F(ServiceCommandTest, EngineStopBeforeAReleasingCloseReleasesTheLine) {
  EXPECT_FALSE(LineAfterStopInsideBootRestart(0x00));
}

}  // namespace
