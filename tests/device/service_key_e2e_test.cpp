// StepReadKey against a virtual converter: a key at the first wait, no key
// until the progress window's budget is spent, the window closed while
// waiting, and the reopen (TM mode again) after a lost reader-on, which is
// repeated like every other phase when its mode switch fails.
#include <gtest/gtest.h>

#include <mutex>

#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "image/device_image.h"
#include "support/engine/step_fixture.h"
#include "support/window/view_recorder.h"

namespace {

using namespace Comand_class;

const std::string kReaderOn = testsupport::HexBytes(testsupport::WithCrc({0x62, 0x02, 0x02, 0x01}));
const std::string kReaderOff = testsupport::HexBytes(testsupport::WithCrc({0x62, 0x02, 0x02, 0x00}));

class KeyReadTest : public testsupport::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    testsupport::RecordViewsInsteadOfShowing();
    sim_ = &AddConverter();
    ListConverters();
    ScanAndExpect(1);
    sim_->ClearLog();
    std::lock_guard<std::mutex> lock(ops.mutex());
    ops.form2_showing = true;  // the key-read action showed it
    ops.progress = 300;
  }

  // The read-key script from the reader on; the converter is already in TM.
  bool ReadKey() {
    return runner->Run({{StepCheckPort},
                        {StepOpenPort},
                        {StepReadKey, 1},
                        {StepShowBlock, 4},
                        {StepShowBlock, 7},
                        {StepClosePort, 0}});
  }

  zorbin_sim::Simulator* sim_ = nullptr;
};

const std::array<std::uint8_t, 8> kKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

TEST_F(KeyReadTest, KeyAtTheFirstWaitIsStoredAndShown) {
  sim_->ApplyKey(kKey);
  ASSERT_TRUE(ReadKey());

  EXPECT_EQ(Frames(*sim_), (std::vector<std::string>{kReaderOn, kReaderOff}));
  EXPECT_TRUE(std::equal(kKey.begin(), kKey.end(), Zorbin_data::Image().ReaderKey.begin()));
  EXPECT_EQ(Script().KeyReadFlag, 1);
  EXPECT_EQ(testsupport::RecordedViews(), (std::vector<int>{4, 7}));
  EXPECT_EQ(ops.CountCalls("ProgressTick"), 0);
  EXPECT_FALSE(ops.form2_showing);
}

TEST_F(KeyReadTest, NoKeyPollsUntilTheBarIsEmptyThenSwitchesTheReaderOff) {
  Zorbin_data::Image().ReaderKey = {9, 9, 9, 9, 9, 9, 9, 9};
  {
    std::lock_guard<std::mutex> lock(ops.mutex());
    ops.progress = 3;
  }
  ASSERT_TRUE(ReadKey());

  // Three empty waits that the bar allows, a fourth that it refuses.
  EXPECT_EQ(CountFrames(*sim_, kReaderOn), 4);
  EXPECT_EQ(CountFrames(*sim_, kReaderOff), 1);
  EXPECT_EQ(Frames(*sim_).back(), kReaderOff);
  EXPECT_EQ(ops.CountCalls("ProgressTick"), 4);
  EXPECT_EQ(Zorbin_data::Image().ReaderKey, (Zorbin_data::KeyCode{9, 9, 9, 9, 9, 9, 9, 9}));
  EXPECT_EQ(testsupport::RecordedViews(), std::vector<int>{7});  // the key view is skipped
  EXPECT_FALSE(ops.form2_showing);
}

TEST_F(KeyReadTest, ProgressWindowClosedWhileWaitingEndsTheReadAtTheNextEmptyWait) {
  {
    std::lock_guard<std::mutex> lock(ops.mutex());
    ops.form2_showing = false;  // the user closed it
  }
  ASSERT_TRUE(ReadKey());

  EXPECT_EQ(Frames(*sim_), (std::vector<std::string>{kReaderOn, kReaderOff}));
  EXPECT_EQ(ops.CountCalls("ProgressTick"), 0);
  EXPECT_EQ(testsupport::RecordedViews(), std::vector<int>{7});
}

TEST_F(KeyReadTest, LostReaderOnReopensThePortAndSelectsTmAgain) {
  sim_->ApplyKey(kKey);
  sim_->DropNext(2);  // the reader-on and the first mode switch go unanswered
  ASSERT_TRUE(ReadKey());

  const std::string mode_tm = testsupport::HexBytes(testsupport::WithCrc({0x61, 0x01, 0x50}));
  EXPECT_EQ(Frames(*sim_), (std::vector<std::string>{kReaderOn, mode_tm, mode_tm, kReaderOn, kReaderOff}));
  EXPECT_TRUE(std::equal(kKey.begin(), kKey.end(), Zorbin_data::Image().ReaderKey.begin()));
  EXPECT_EQ(testsupport::RecordedViews(), (std::vector<int>{4, 7}));
}

TEST_F(KeyReadTest, ModeSwitchAfterTheReopenThatNeverSucceedsAbortsTheScript) {
  sim_->ApplyKey(kKey);
  sim_->DropNext(4);  // the reader-on and every mode switch
  ASSERT_TRUE(ReadKey());

  const std::string mode_tm = testsupport::HexBytes(testsupport::WithCrc({0x61, 0x01, 0x50}));
  EXPECT_EQ(Frames(*sim_), (std::vector<std::string>{kReaderOn, mode_tm, mode_tm, mode_tm}));
  EXPECT_TRUE(testsupport::RecordedViews().empty());  // neither the key view nor anything after it
  EXPECT_FALSE(ops.form2_showing);
  EXPECT_EQ(Zorbin_data::Image().ReaderKey, Zorbin_data::KeyCode{});
}

}  // namespace
