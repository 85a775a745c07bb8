// StepDeviceCommand and StepConfirmMode against a virtual converter: reset of
// the main firmware and of the boot loader, restart into the boot loader with
// the control line held, connecting to a boot loader, a selection the port
// modes do not cover, and an engine stop during the restart pause.
#include <gtest/gtest.h>

#include <mutex>

#include "device/step_ports.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "image/device_image.h"
#include "image/presentation.h"
#include "support/engine/step_fixture.h"
#include "support/window/view_recorder.h"

namespace {

using namespace Comand_class;

// Sent by StepDeviceCommand with 0xF3. A boot loader answers it and starts the main firmware; the
// main firmware leaves it unanswered, and the reset relies on that difference.
constexpr const char* kBootStart = "F3 00 CC";
constexpr const char* kBootProbe = "F0 00 99";

// Builds the expected log text from the bytes without their check byte, which WithCrc adds, so the
// tests need not spell it out.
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
    // The scan both classifies the port and selects it. The scripts below depend on that selection
    // and on the mode entry it leaves.
    zorbin_sim::Simulator& sim = AddConverter(boot);
    ListConverters();
    ScanAndExpect(1);
    // A scan that failed keeps its frames for the judgement of the attempt.
    if (!Protocol::PortModes().empty()) ClearLog(sim);
    return sim;
  }

  void MissingAck(const char* fault, std::uint8_t command) {
    Judged([&] {
      zorbin_sim::Simulator& sim = Attach(false);
      ASSERT_EQ(sim.Command(fault).rfind("ok", 0), 0u);
      ASSERT_TRUE(runner->Run({{StepCheckPort}, {StepOpenPort}, {StepDeviceCommand, command}, {StepClosePort, 0xAA}}));
      EXPECT_EQ(CountFrames(sim, Frame({0x63, 0x01, command})), 1);
      EXPECT_TRUE(Protocol::RestartAckLost());
      EXPECT_EQ(sim.State().firmware, command == 0xFF ? zorbin_sim::Firmware::Boot : zorbin_sim::Firmware::Main);
    });
  }

  // One script resets either kind of firmware. The boot start comes first: if it is answered, the
  // restart command after it is not sent; if its three tries fail, the script goes on to the
  // restart instead of ending. The confirm steps then pause and probe to settle the port's mode.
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
    // The scan already connected once, so the reconnection is counted from here.
    const int changes = ops.combo_change_calls;
    ASSERT_TRUE(Reset());

    const std::vector<std::string> frames = Frames(sim);
    // Needed before the slice below, which would run past the end of a shorter log. Only the first
    // five frames are fixed, because the main firmware does not answer the boot probe and it may
    // be repeated.
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 5),
              (std::vector<std::string>{kBootStart, kBootStart, kBootStart, Frame({0x63, 0x01, 0x00}), kBootProbe}));
    EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Main"});
    EXPECT_EQ(Pauses().back(), 6000u);
    // The controls are locked over the pause, and the reconnection is armed.
    const std::vector<std::string> calls = ops.Calls();
    // Each search starts where the previous one stopped, so the three calls must appear in this
    // order. If one is missing, the later searches start at the end and stay there, so the single
    // check on the last iterator covers all three.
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
    // Without this a port wrongly listed as "Main" would let the mode check at the end pass
    // without any change having happened.
    ASSERT_EQ(Protocol::PortModes(), std::vector<std::string>{"Boot"});
    ASSERT_TRUE(Reset());

    EXPECT_EQ(CountFrames(sim, kBootStart), 1);
    // The boot loader acknowledged the first boot start, so the restart command must be left out.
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
    EXPECT_FALSE(Protocol::RestartAckLost());
    std::lock_guard<std::mutex> lock(ops.mutex());
    EXPECT_FALSE(ops.device_pages_shown);
    EXPECT_TRUE(ops.bitbtn16 && ops.bitbtn17);
    EXPECT_FALSE(ops.bitbtn18);
  });
}

// A restart command whose acknowledgement goes missing (lost, late, cut) is
// sent once: repeated, it would meet a converter that is restarting. The
// step counts it as sent and says the acknowledgement was lost; what answers
// after the restart wait tells the rest.
TEST_F(ServiceCommandTest, ARestartWhoseAcknowledgementIsLostIsSentOnce) { MissingAck("drop 1", 0xFF); }
TEST_F(ServiceCommandTest, ARestartWhoseAcknowledgementIsCutIsSentOnce) { MissingAck("truncate 1 2", 0x00); }
TEST_F(ServiceCommandTest, ARestartWhoseAcknowledgementIsLateIsSentOnce) { MissingAck("late 1 60", 0xFF); }

TEST_F(ServiceCommandTest, ConnectToABootLoaderShowsItsIdentificationAndClosesNext) {
  Judged([&] {
    zorbin_sim::Simulator& sim = Attach(true);
    // For a port listed as "Boot" the confirm step probes the boot loader, fills the memo and
    // jumps to the close. The two show steps in between are there to be skipped, and the one after
    // the close shows that the script goes on from there.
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
    // The expected text is built from the converter's own state, so a mistake in reading the reply
    // cannot hide in both sides of the comparison.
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
    // For a port listed as "Main" the same confirm step sends nothing and skips nothing, so the
    // show step after it runs.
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
      // The mutex is held only in this inner scope and is released before the script runs and uses
      // ops.
      std::lock_guard<std::mutex> lock(ops.mutex());
      // Two items in the window against one port mode: index 1 names the real converter but lies
      // just past the end of the mode list.
      ops.combo_items = {FriendlyName("/nonexistent/port"), FriendlyName(sim)};
      ops.combo_index = 1;
    }
    ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepDeviceCommand, 0xFF}, {StepConfirmMode, 1}, {StepClosePort, 0}}));

    // Both frames reach the converter, so the port to open follows the selected item and not the
    // mode list.
    EXPECT_EQ(Frames(sim), (std::vector<std::string>{Frame({0x63, 0x01, 0xFF}), kBootProbe}));
    // The converter is now in its boot loader, yet the only entry belongs to index 0 and must stay
    // "Main", and no entry may be added.
    EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Main"});
    std::lock_guard<std::mutex> lock(ops.mutex());
    EXPECT_FALSE(ops.device_pages_shown);
  });
}

TEST_F(ServiceCommandTest, EngineStopDuringTheRestartPauseReturnsPromptly) {
  zorbin_sim::Simulator& sim = Attach(false);
  const int changes = ops.combo_change_calls;
  // The scan in Attach has already paused, so the wait below is for one pause more than this
  // count.
  const std::size_t pauses = Pauses().size();
  real_pauses = true;
  ASSERT_TRUE(
      runner->Start({{StepCheckPort}, {StepOpenPort}, {StepConfirmMode, 2}, {StepConfirmMode, 1}, {StepClosePort, 0}}));
  ASSERT_TRUE(WaitForPause(pauses + 1));

  const auto t0 = std::chrono::steady_clock::now();
  runner->Stop();
  // The restart pause is 6000 ms, so returning within two seconds means that the stop broke it
  // off.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(CountFrames(sim, kBootProbe), 0);
  // The stopped script must not go on to the boot probe, nor trigger the reconnection that ends a
  // completed reset.
  EXPECT_EQ(ops.combo_change_calls, changes);
}

}  // namespace
