// StepReadKey with a converter whose reader never answers its switch-on
// while everything else works: each reopen costs one position of the
// progress countdown, so the read ends (reader off, key view skipped)
// instead of holding the engine for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "support/engine/step_fixture.h"
#include "support/ports/pty_pair.h"
#include "support/window/view_recorder.h"

namespace {

using namespace Comand_class;
using testsupport::HexBytes;
using testsupport::WithCrc;

// Plays the device on the pty: acknowledges the mode switch and the reader
// switch-off, ignores the reader switch-on. Records every frame.
class DeafReader {
 public:
  explicit DeafReader(testsupport::PtyPair& pty) : pty_(pty), thread_([this] { Run(); }) {}
  ~DeafReader() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  void Run() {
    while (!stop_) {
      std::vector<std::uint8_t> head = pty_.DeviceRead(2, std::chrono::milliseconds(50));
      if (head.size() < 2) continue;
      std::vector<std::uint8_t> rest = pty_.DeviceRead(head[1] + 1u);
      head.insert(head.end(), rest.begin(), rest.end());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(HexBytes(head));
      }
      if (head[0] == 0x61) pty_.DeviceWrite(WithCrc({0x6A, 0x00, 0xA1}));
      if (head[0] == 0x62 && head.size() == 5 && head[3] == 0x00) pty_.DeviceWrite(WithCrc({0x6A, 0x00, 0xA0}));
    }
  }

  testsupport::PtyPair& pty_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> frames_;
  std::thread thread_;
};

class DeafReaderTest : public testsupport::StepFixture {};

TEST_F(DeafReaderTest, ReopensAreBoundedByTheCountdown) {
  testsupport::RecordViewsInsteadOfShowing();
  testsupport::PtyPair pty;
  ListPaths({pty.PortPath()});
  Protocol::PortModes() = {"Main"};
  {
    std::lock_guard<std::mutex> lock(ops.mutex());
    ops.combo_items = {FriendlyName(pty.PortPath())};
    ops.combo_index = 0;
    ops.form2_showing = true;
    ops.progress = 2;
  }
  DeafReader device(pty);

  ASSERT_TRUE(runner->Run(
      {{StepCheckPort}, {StepOpenPort}, {StepReadKey, 1}, {StepShowBlock, 4}, {StepShowBlock, 7}, {StepClosePort, 0}}));

  const std::string on = HexBytes(WithCrc({0x62, 0x02, 0x02, 0x01}));
  const std::string off = HexBytes(WithCrc({0x62, 0x02, 0x02, 0x00}));
  const std::string tm = HexBytes(WithCrc({0x61, 0x01, 0x50}));
  // Two reopens that the bar allows; the third loss ends the read.
  EXPECT_EQ(device.Frames(), (std::vector<std::string>{on, tm, on, tm, on, off}));
  EXPECT_EQ(testsupport::RecordedViews(), std::vector<int>{7});
  EXPECT_FALSE(ops.form2_showing);
}

}  // namespace
