// StepShowBlock: the views it puts on the (recording) window and the copies
// it makes inside the image, out-of-range values included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/steps.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/window_ops.h"
#include "image/device_image.h"
#include "image/presentation.h"
#include "image/text_forms.h"
#include "support/window/fake_window_ops.h"

namespace {

using namespace Comand_class;
using namespace Zorbin_data;

// Plays view numbers as a short script through the dispatcher, then compares what the recording
// window or the image holds afterwards with the values a test put into the image first. Show is
// the path every test takes: it writes the entries, starts the script and drives it to its end, so
// the step is not called directly. The window has to be installed before Show runs, because the
// views reach it through that global hook. Views 0 to 7 act on the window, while 8 to 11 only copy
// inside the image.
class ShowStepTest : public ::testing::Test {
 protected:
  Zorbin_data::ScopedImage image_;
  void SetUp() override {
    Protocol::ResetStepTables();
    Protocol::RegisterShowSteps();
    Threadhandler::InstallWindowOps(&ops);
  }
  void TearDown() override {
    // The hook is cleared while `ops` still exists: TearDown runs before the fixture's members are
    // destroyed, so no pointer to a dead window stays behind.
    Threadhandler::InstallWindowOps(nullptr);
    Protocol::ResetStepTables();
  }
  // Runs the views as one script; they need no exchange, so one dispatcher
  // call after the wake-up runs them all.
  void Show(std::initializer_list<std::uint8_t> views) {
    std::vector<StepEntry> steps;
    for (std::uint8_t v : views) steps.push_back({StepShowBlock, v});
    int i = 0;
    // Entries take consecutive positions and the end entry follows directly: Show({2, 3}) fills
    // positions 0 and 1 and puts the end at 2.
    for (const StepEntry& e : steps) WriteEntry(i++, e.code, 0, e.argument);
    WriteEntry(i, StepEnd, 0, 0);
    BeginScript();
    // A failed ASSERT leaves only Show, not the calling test, whose own expectations still run
    // afterwards.
    ASSERT_EQ(Protocol::DriveScript(0), 1);
    ASSERT_EQ(CurrentCode(), 0);
  }
  DeviceImage& image() { return Image(); }
  ScopedScript script_;
  testsupport::FakeWindowOps ops;
};

TEST_F(ShowStepTest, KeyListSelectsTheActiveKey) {
  // The fill tells the keys apart: key 3 holds 0x33 in its eight bytes and appears as sixteen
  // threes on the line numbered 4.
  for (int k = 0; k < 8; ++k) image().Keys[k].fill(static_cast<std::uint8_t>(0x11 * k));
  image().Key = 3;
  Show({2});
  EXPECT_EQ(ops.key_lines[0], "1. 0000000000000000");
  EXPECT_EQ(ops.key_lines[3], "4. 3333333333333333");
  EXPECT_EQ(ops.key_index, 3);
  EXPECT_EQ(ops.key_tag, 3);
  EXPECT_EQ(ops.edit1, "3333333333333333");
}

TEST_F(ShowStepTest, OutOfRangeIndicesLeaveTheListsWithoutSelection) {
  // Both selections start at 1, so -1 afterwards proves that the views cleared them. Key 8 is the
  // first index past the eight lines.
  ops.key_index = 1;
  ops.speed_index = 1;
  image().Key = 8;
  image().Speed = 200;
  Show({2, 3});
  EXPECT_EQ(ops.key_index, -1);
  EXPECT_EQ(ops.speed_index, -1);
  EXPECT_EQ(ops.key_lines[7].substr(0, 3), "8. ");
  EXPECT_EQ(ops.speed_lines[7], "8. 0000 - 0");
}

TEST_F(ShowStepTest, SpeedList) {
  ASSERT_TRUE(ParseSpeedLine("1. 008E - 2400", 0, image()));
  ASSERT_TRUE(ParseSpeedLine("8. BAFD - 115200", 7, image()));
  image().Speed = 7;
  Show({3});
  EXPECT_EQ(ops.speed_lines[0], "1. 008E - 2400");
  EXPECT_EQ(ops.speed_lines[7], "8. BAFD - 115200");
  EXPECT_EQ(ops.speed_index, 7);
}

TEST_F(ShowStepTest, ActiveModePageAndVoltageLabel) {
  image().Mode = 3;
  image().OutputVoltage = 50;
  // Without OnPwr the label must read "0,0" although the image holds a voltage of 50; once the bit
  // is set below, the same 50 reads "5".
  image().ActiveOptions = ActiveBit::LD120 | ActiveBit::U_Pwr;  // power off
  Show({1});
  EXPECT_EQ(ops.tab_index, 3);
  EXPECT_EQ(ops.label4, "0,0");
  EXPECT_FALSE(ops.options.CheckBox1);
  EXPECT_TRUE(ops.options.CheckBox2);
  EXPECT_FALSE(ops.options.CheckBox3);
  EXPECT_EQ(ops.options.ComboBox2, 1);
  EXPECT_EQ(ops.options.ComboBox3, 0);

  image().ActiveOptions = ActiveBit::OnPwr | ActiveBit::PU485 | ActiveBit::U_TTL;
  Show({1});
  EXPECT_EQ(ops.label4, "5");
  EXPECT_TRUE(ops.options.CheckBox1);
  EXPECT_TRUE(ops.options.CheckBox3);
  EXPECT_EQ(ops.options.ComboBox2, 0);
  EXPECT_EQ(ops.options.ComboBox3, 1);

  image().Mode = 9;  // the tab stays where it is
  Show({1});
  EXPECT_EQ(ops.tab_index, 3);
}

TEST_F(ShowStepTest, OptionControlsFromTheShownTab) {
  image().ModeOptions[1] = ModeBit::OnPwr | ModeBit::U_TTL | ModeBit::PU485;
  image().ModeOptions[4] = ModeBit::LD120 | ModeBit::U_Pwr;
  // The shown tab picks the option byte, not the image's Mode, which this test leaves alone.
  ops.tab_index = 1;
  ops.bitbtn9_caption = "Остановить";
  Show({0});
  EXPECT_TRUE(ops.options.CheckBox1);
  EXPECT_FALSE(ops.options.CheckBox2);
  EXPECT_TRUE(ops.options.CheckBox3);
  EXPECT_EQ(ops.options.ComboBox2, 0);
  EXPECT_EQ(ops.options.ComboBox3, 1);
  EXPECT_EQ(ops.bitbtn9_caption, "Отправить");
  ops.tab_index = 4;
  Show({0});
  EXPECT_FALSE(ops.options.CheckBox1);
  EXPECT_TRUE(ops.options.CheckBox2);
  EXPECT_EQ(ops.options.ComboBox2, 1);
}

TEST_F(ShowStepTest, ReaderKeyIntoTheSelectedLineAndTheEditor) {
  image().ReaderKey = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  ops.key_index = -1;
  Show({4});
  EXPECT_EQ(ops.edit1, "0123456789ABCDEF");

  ops.edit1 = "unchanged";
  ops.key_index = 2;
  Show({4});
  EXPECT_EQ(ops.key_lines[2], "3. 0123456789ABCDEF");
  // The field shows the key read as well: it can be sent or applied at once.
  EXPECT_EQ(ops.edit1, "0123456789ABCDEF");
}

TEST_F(ShowStepTest, CaptionsAndInformationPage) {
  Show({6});
  EXPECT_EQ(ops.bitbtn9_caption, "Остановить");
  Show({5});
  EXPECT_EQ(ops.bitbtn9_caption, "Отправить");

  image().MainInfo.bytes[InfoOffset::Name] = 'Z';
  image().Mode = 5;
  image().Key = 1;
  // The expected text is built from a copy taken before the view runs, so a view that altered the
  // image could not hide it.
  DeviceImage copy = image();
  Show({7});
  EXPECT_EQ(ops.memo, MainIdentificationText(copy) + SettingsSummary(copy));
  EXPECT_NE(ops.memo.find("  Z  исп."), std::string::npos);
  EXPECT_NE(ops.memo.find("\r\n\r\n  Активный режим:  TM\r\n  Активный ключ:   2"), std::string::npos);
}

TEST_F(ShowStepTest, ImageCopies) {
  // View 9 replaces the saved 4 with 2 before view 8 copies it back, so both end at 2; the other
  // order would leave 4 in both.
  image().Mode = 2;
  image().SavedMode = 4;
  Show({9, 8});  // saved := active, active := saved
  EXPECT_EQ(image().Mode, 2);
  EXPECT_EQ(image().SavedMode, 2);
  image().SavedMode = 5;
  Show({8});
  EXPECT_EQ(image().Mode, 5);

  image().Mode = 0;
  image().ModeOptions[0] = 0xA0;
  // The two option bytes use different bit layouts: 0xA0 adds 0x05 here, and the bits of 0x12 are
  // still set in the resulting 0x17.
  image().ActiveOptions = 0x12;
  Show({10});
  EXPECT_EQ(image().ActiveOptions, 0x17);
  // On the way back 0x02 has no counterpart and is dropped, and the old 0xA0 is replaced rather
  // than merged.
  image().ActiveOptions = ActiveBit::PU485 | 0x02;
  Show({11});
  EXPECT_EQ(image().ModeOptions[0], ModeBit::PU485);
  // The copies touch no control.
  EXPECT_TRUE(ops.Calls().empty());
}

TEST_F(ShowStepTest, CopiesForAModeOutsideTheTableChangeNothing) {
  // The option table has entries 0 to 5, so 6 is the first mode past it. The fills 0xFF and 0x5A
  // differ, so a stray copy in either direction would show.
  image().Mode = 6;
  image().ActiveOptions = 0xFF;
  for (auto& b : image().ModeOptions) b = 0x5A;
  const DeviceImage before = image();
  Show({10, 11});
  EXPECT_EQ(std::memcmp(&image(), &before, sizeof before), 0);
}

TEST_F(ShowStepTest, UnknownViewsOnlyFinish) {
  const DeviceImage before = image();
  Show({12, 200, 255});
  EXPECT_TRUE(ops.Calls().empty());
  EXPECT_EQ(std::memcmp(&image(), &before, sizeof before), 0);
}

}  // namespace
