// Identification, block read and block write steps end to end: the real
// engine and link against the virtual converter. What a read brings is
// compared with the converter's state, what a write changes is read back
// from the converter's state, never through our own reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/steps.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "image/device_image.h"
#include "image/presentation.h"
#include "link/interrupt.h"
#include "link/link_table.h"
#include "support/converter/sim_fixture.h"
#include "support/engine/script_runner.h"
#include "support/timing/late_judge.h"
#include "support/window/fake_window_ops.h"

namespace {

using namespace Comand_class;
using namespace Zorbin_data;
using testsupport::HexBytes;

// A window whose key editor, once read, sees the engine asked to stop: the
// step is then in the pause before the key goes out.
class StoppingOps : public testsupport::FakeWindowOps {
 public:
  bool stop_on_key_read = false;
  std::string Edit1Text() override {
    if (stop_on_key_read) Interrupt::Raise();
    return FakeWindowOps::Edit1Text();
  }
};

class BlockStepsE2E : public testsupport::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    if (HasFatalFailure()) return;
    ops.combo_items = {"USB-SERIAL CH340 (" + LinkPath() + ")"};
    ops.combo_index = 0;
    runner = std::make_unique<testsupport::ScriptRunner>(ops);
    ASSERT_TRUE(runner->started());
  }
  void TearDown() override {
    Interrupt::Clear();
    Protocol::SetStepPauseForTest({});
    runner.reset();
    SimFixture::TearDown();
  }

  // A case that counts the frames depends on the reply window: it runs
  // again, from a cleared log and window, only when the converter's frame
  // log shows the converter itself late (a busy machine, or a free
  // converter's turnaround pushed past the window by it).
  void Judged(const std::function<void()>& body) {
    testsupport::RepeatWhenLate(
        ::testing::UnitTest::GetInstance()->current_test_info()->name(), body,
        [&] { return testsupport::WhyLate(sim()); },
        [&] {
          sim().ClearLog();
          ops.calls.clear();
        });
  }

  // The frames the converter received, as "62 01 00 2E".
  std::vector<std::string> Frames() {
    std::vector<std::string> out;
    for (const auto& e : sim().Log()) out.push_back(HexBytes(e.frame));
    return out;
  }
  int Count(const std::string& prefix) {
    int n = 0;
    for (const std::string& f : Frames()) n += f.rfind(prefix, 0) == 0;
    return n;
  }

  // A converter whose every field is distinct.
  zorbin_sim::DeviceState Distinct() {
    zorbin_sim::DeviceState s = sim().State();
    s.mode = 4;
    s.key = 6;
    s.speed = 3;
    s.active_options = 0xC8;
    s.saved_mode = 4;
    s.output_voltage = 33;
    for (int m = 0; m < 6; ++m) s.mode_options[m] = static_cast<std::uint8_t>(0x17 + 0x21 * m);
    for (int k = 0; k < 8; ++k)
      for (int i = 0; i < 8; ++i) s.keys[k][i] = static_cast<std::uint8_t>(0x10 * k + i);
    for (int k = 0; k < 8; ++k)
      for (int i = 0; i < 4; ++i) s.speeds[k][i] = static_cast<std::uint8_t>(0x90 + 4 * k + i);
    s.device_id = {0x00, 0x1F, 0xA0, 0x05};
    return s;
  }

  DeviceImage& image() { return Image(); }

  StoppingOps ops;
  std::unique_ptr<testsupport::ScriptRunner> runner;
};

TEST_F(BlockStepsE2E, IdentificationBothArguments) {
  Judged([&] {
    zorbin_sim::DeviceState s = Distinct();
    sim().SetState(s);
    ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepReadInfo, 1}, {StepReadInfo, 0}, {StepClosePort}}));

    EXPECT_EQ(Frames(), (std::vector<std::string>{"60 01 01 3F", "60 01 00 61"}));
    EXPECT_EQ(std::memcmp(image().DeviceId, s.device_id.data(), 4), 0);
    // The copy is exact except the name's high bytes, which the text clears.
    InfoBlock expected;
    std::memcpy(expected.bytes, s.main_info.data(), 40);
    const std::string text = BuildIdentificationText(expected, s.device_id.data());
    EXPECT_EQ(std::memcmp(image().MainInfo.bytes, expected.bytes, 40), 0);
    EXPECT_EQ(ops.memo, text);
    EXPECT_NE(text.find("  ID прибора: 001FA005\r\n"), std::string::npos);
    // Only argument 0 sets the memo.
    EXPECT_EQ(ops.CountCalls("Memo1SetText"), 1);
  });
}

TEST_F(BlockStepsE2E, EveryBlockReadLandsInTheImage) {
  Judged([&] {
    const zorbin_sim::DeviceState s = Distinct();
    sim().SetState(s);
    ASSERT_TRUE(runner->Run({{StepOpenPort},
                             {StepReadBlock, BlockStatus},
                             {StepReadBlock, BlockVoltage},
                             {StepReadBlock, BlockSavedMode},
                             {StepReadBlock, BlockKeyIndex},
                             {StepReadBlock, BlockBaudIndex},
                             {StepReadBlock, BlockModeOptions},
                             {StepReadBlock, BlockKeysLow},
                             {StepReadBlock, BlockKeysHigh},
                             {StepReadBlock, BlockBaudTable},
                             {StepClosePort}}));
    EXPECT_EQ(Frames().size(), 9u);
    const DeviceImage& im = image();
    EXPECT_EQ(im.Mode, s.mode);
    EXPECT_EQ(im.Key, s.key);
    EXPECT_EQ(im.Speed, s.speed);
    EXPECT_EQ(im.ActiveOptions, s.active_options);
    EXPECT_EQ(im.OutputVoltage, s.output_voltage);
    EXPECT_EQ(im.SavedMode, s.saved_mode);
    EXPECT_EQ(std::memcmp(im.ModeOptions, s.mode_options.data(), 6), 0);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(std::memcmp(im.Keys[k].data(), s.keys[k].data(), 8), 0) << k;
      EXPECT_EQ(std::memcmp(im.Speeds[k].bytes, s.speeds[k].data(), 4), 0) << k;
    }
  });
}

TEST_F(BlockStepsE2E, EveryWriteChangesTheConverter) {
  Judged([&] {
    sim().SetState(Distinct());
    DeviceImage& im = image();
    im.Key = 2;
    im.Speed = 7;
    for (int m = 0; m < 6; ++m) im.ModeOptions[m] = static_cast<std::uint8_t>(0xF8 - m);
    for (int k = 0; k < 8; ++k) im.Keys[k].fill(static_cast<std::uint8_t>(0xA0 + k));
    for (int k = 0; k < 8; ++k) std::memset(im.Speeds[k].bytes, 0x40 + k, 4);
    ops.key_index = -1;
    ops.edit1 = "0102030405060708";

    ASSERT_TRUE(runner->Run({{StepOpenPort},
                             {StepWriteBlock, SelectorMode(3)},
                             {StepWriteBlock, BlockSavedMode},
                             {StepWriteBlock, BlockKeyIndex},
                             {StepWriteBlock, BlockBaudIndex},
                             {StepWriteBlock, BlockModeOptions},
                             {StepWriteBlock, BlockKeysLow},
                             {StepWriteBlock, BlockKeysHigh},
                             {StepWriteBlock, BlockBaudTable},
                             {StepWriteBlock, SetPowerOff},
                             {StepWriteBlock, SetOutput5V},
                             {StepWriteBlock, SetTtl5V},
                             {StepWriteBlock, SetLoadOff},
                             {StepWriteBlock, SetPullUpOn},
                             {StepWriteBlock, SelectorSendKey},
                             {StepClosePort}}));
    zorbin_sim::DeviceState s = sim().State();
    EXPECT_EQ(Frames().size(), 14u);  // every write acknowledged at the first try
    EXPECT_EQ(s.mode, 3);
    EXPECT_EQ(s.saved_mode, 3);
    EXPECT_EQ(s.key, 2);
    EXPECT_EQ(s.speed, 7);
    for (int m = 0; m < 6; ++m) EXPECT_EQ(s.mode_options[m], 0xF8 - m) << m;
    for (int k = 0; k < 8; ++k) {
      std::array<std::uint8_t, 8> want;
      want.fill(static_cast<std::uint8_t>(0xA0 + k));
      EXPECT_EQ(s.keys[k], want) << k;
      EXPECT_EQ(s.speeds[k][0], 0x40 + k) << k;
    }
    EXPECT_EQ(s.active_options &
                  (ActiveBit::OnPwr | ActiveBit::U_Pwr | ActiveBit::U_TTL | ActiveBit::LD120 | ActiveBit::PU485),
              ActiveBit::U_Pwr | ActiveBit::U_TTL | ActiveBit::PU485);
    EXPECT_TRUE(s.key_sending);
    EXPECT_EQ(s.sent_key, (std::array<std::uint8_t, 8>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(std::chrono::milliseconds(Threadhandler::ActiveLink().settings.timeout_ms), kNormalTimeout);
    // A write reads nothing into the image.
    EXPECT_EQ(im.Key, 2);
    EXPECT_EQ(im.Mode, 0);
  });
}

TEST_F(BlockStepsE2E, SendKeyFromTheSelectedLineThenStop) {
  ops.key_lines[2] = "3. 1122334455667788";
  ops.key_index = 2;
  ops.edit1 = "FFFFFFFFFFFFFFFF";
  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepWriteBlock, SelectorSendKey}, {StepClosePort}}));
  EXPECT_EQ(Frames(), (std::vector<std::string>{HexBytes(
                          testsupport::WithCrc({0x61, 0x09, 0xD2, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}))}));
  EXPECT_TRUE(sim().State().key_sending);

  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepWriteBlock, SelectorStopKey}, {StepClosePort}}));
  EXPECT_FALSE(sim().State().key_sending);
  EXPECT_EQ(Count("61 01 F2"), 1);
}

// The pause before a key is one of the protocol's named pauses, taken where
// the others are, so a test or a stopping engine sees it like them.
TEST_F(BlockStepsE2E, ThePauseBeforeAKeyGoesWhereTheOtherPausesGo) {
  std::vector<unsigned> pauses;
  Protocol::SetStepPauseForTest([&pauses](unsigned ms) {
    pauses.push_back(ms);
    return true;
  });
  ops.key_index = -1;
  ops.edit1 = "0102030405060708";
  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepWriteBlock, SelectorSendKey}, {StepClosePort}}));
  EXPECT_EQ(pauses, std::vector<unsigned>{Protocol::kKeySendPauseMs});
  EXPECT_EQ(Count("61 09 D2"), 1);
  EXPECT_TRUE(sim().State().key_sending);
}

TEST_F(BlockStepsE2E, StopDuringThePauseBeforeAKeySendsNothing) {
  ops.key_index = -1;
  ops.edit1 = "0102030405060708";
  ops.stop_on_key_read = true;
  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepWriteBlock, SelectorSendKey}, {StepShowBlock, 6}, {StepClosePort}}));
  Interrupt::Clear();
  EXPECT_TRUE(Frames().empty());
  EXPECT_FALSE(sim().State().key_sending);
  EXPECT_EQ(ops.CountCalls("SetBitBtn9Caption"), 0);  // the script was given up
}

TEST_F(BlockStepsE2E, RejectedReadRepliesAreRetriedAndNeverStored) {
  zorbin_sim::DeviceState s = Distinct();
  sim().SetState(s);
  image().Keys[0].fill(0x77);

  // Two bad check bytes, then a good reply: three requests, the third stored.
  sim().CorruptNext(2);
  ASSERT_TRUE(
      runner->Run({{StepOpenPort}, {StepReadBlock, BlockKeysLow}, {StepReadBlock, BlockKeyIndex}, {StepClosePort}}));
  EXPECT_EQ(Count("62 01 43"), 3);
  EXPECT_EQ(Count("62 01 13"), 1);
  EXPECT_EQ(std::memcmp(image().Keys[0].data(), s.keys[0].data(), 8), 0);

  // Three replies one byte short: the script is given up, nothing stored, the
  // rest of the script does not run.
  sim().ClearLog();
  image().Keys[4].fill(0x77);
  image().Key = 0;
  sim().TruncateNext(3, 34);
  ASSERT_TRUE(runner->Run({{StepOpenPort},
                           {StepReadBlock, BlockKeysHigh},
                           {StepReadBlock, BlockKeyIndex},
                           {StepShowBlock, 2},
                           {StepClosePort}}));
  EXPECT_EQ(Frames(), std::vector<std::string>(3, HexBytes(testsupport::WithCrc({0x62, 0x01, 0x53}))));
  EXPECT_EQ(image().Keys[4], (KeyCode{0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
  EXPECT_EQ(image().Key, 0);
  EXPECT_EQ(ops.CountCalls("ShowKeyList"), 0);

  // Three missing replies of the identification: MainInfo and the memo stay.
  sim().ClearLog();
  sim().DropNext(3);
  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepReadInfo, 0}, {StepClosePort}}));
  EXPECT_EQ(Count("60 01 00 61"), 3);
  EXPECT_EQ(image().MainInfo.bytes[InfoOffset::Name], 0);
  EXPECT_EQ(ops.CountCalls("Memo1SetText"), 0);
}

TEST_F(BlockStepsE2E, UnacknowledgedWriteIsTriedThreeTimesThenTheScriptEnds) {
  image().Speed = 5;
  sim().CorruptNext(3);
  ASSERT_TRUE(runner->Run(
      {{StepOpenPort}, {StepWriteBlock, BlockBaudIndex}, {StepWriteBlock, BlockKeyIndex}, {StepClosePort}}));
  EXPECT_EQ(Count("61 02 23 05"), 3);
  EXPECT_EQ(Count("61 02 13"), 0);
  EXPECT_EQ(std::chrono::milliseconds(Threadhandler::ActiveLink().settings.timeout_ms), kNormalTimeout);
}

// A converter that takes 250 ms to answer: only the stored-block writes,
// which wait 500 ms, get through; everything else waits the usual 50 ms.
class SlowConverterE2E : public BlockStepsE2E {
 protected:
  zorbin_sim::Options SimOptions() override {
    zorbin_sim::Options o;
    o.turnaround_ms = 250;
    return o;
  }
};

TEST_F(SlowConverterE2E, OnlyStoredBlockWritesWaitLong) {
  image().Key = 4;
  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepWriteBlock, BlockKeyIndex}, {StepClosePort}}));
  EXPECT_EQ(Count("61 02 13 04"), 1);
  EXPECT_EQ(sim().State().key, 4);

  // After it the link is back at 50 ms: a setting write is never acknowledged in time.
  sim().ClearLog();
  ASSERT_TRUE(
      runner->Run({{StepOpenPort}, {StepWriteBlock, BlockKeyIndex}, {StepWriteBlock, SetPowerOn}, {StepClosePort}}));
  ASSERT_TRUE(sim().WaitForLog(4));
  EXPECT_EQ(Count("61 02 13 04"), 1);
  EXPECT_EQ(Count("61 01 11"), 3);
  EXPECT_EQ(std::chrono::milliseconds(Threadhandler::ActiveLink().settings.timeout_ms), kNormalTimeout);
}

}  // namespace
