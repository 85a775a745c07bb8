// An engine stop inside the restart into the boot loader, seen on the
// bridge's lines: after the converter acknowledged the restart and before the
// script's close, the port is closed and the control line left as that close
// would have left it. The lines are played from the serial back end's calls
// (a pseudo-terminal has no modem lines).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "support/converter/frame_bytes.h"
#include "support/engine/step_fixture.h"
#include "support/faults/fault_matrix_lines.h"
#include "support/window/view_recorder.h"

namespace {

using namespace Comand_class;

class BootRestartStopTest : public testsupport::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    testsupport::RecordViewsInsteadOfShowing();
  }

  // Runs the restart into the boot loader closed with `close`, stops the
  // engine after the converter acknowledged the restart and before the
  // close, and says whether the control line was left active. The window
  // operation that follows the acknowledgement holds the exchange thread
  // until the stop, so the stop lands exactly there.
  bool LineAfterStopInsideBootRestart(std::uint8_t close) {
    testsupport::BridgeLines lines(testsupport::BridgeKind::Ch340);
    lines.Install();
    zorbin_sim::Simulator& sim = AddConverter();
    ListConverters();
    ScanAndExpect(1);
    ClearLog(sim);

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

    EXPECT_EQ(Frames(sim), std::vector<std::string>{testsupport::HexBytes(testsupport::WithCrc({0x63, 0x01, 0xFF}))});
    EXPECT_FALSE(lines.Now().open) << "the stop closes the port";
    EXPECT_EQ(lines.Violations(), std::vector<std::string>{});
    return lines.ControlLineActive();
  }
};

// The converter was told to stay in its boot loader with the line active:
// a stop before the script's close keeps that promise.
TEST_F(BootRestartStopTest, AfterTheRestartIntoTheBootLoaderTheStopKeepsTheLineActive) {
  EXPECT_TRUE(LineAfterStopInsideBootRestart(Comand_class::kKeepControlLine));
}

// The same stop in a script whose close releases the line releases it.
TEST_F(BootRestartStopTest, BeforeAReleasingCloseTheStopReleasesTheLine) {
  EXPECT_FALSE(LineAfterStopInsideBootRestart(0x00));
}

}  // namespace
