// The settings as data: what each option is called and where it comes from,
// the file laid over a converter's settings, and the comparison's words.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/config_file.h"
#include "image/device_image.h"
#include "image/settings.h"

namespace {

namespace zd = Zorbin_data;
using zd::DeviceImage;

// A converter's image unlike the zero image in every setting.
DeviceImage ConverterImage() {
  DeviceImage image{};
  image.Mode = 1;
  image.SavedMode = 1;
  image.Key = 2;
  image.Speed = 4;
  image.ModeOptions[0] = zd::ModeBit::OnPwr | zd::ModeBit::U_TTL | 0x05;  // low bits are not options
  image.ModeOptions[1] = zd::ModeBit::PU485;
  image.ModeOptions[2] = 0xF8;  // no options apply to mode 2
  image.ModeOptions[3] = zd::ModeBit::U_Pwr;
  image.ModeOptions[4] = zd::ModeBit::LD120;
  // Key k is the byte 0x11 * k eight times over, so its text is the digit k sixteen times: key 3
  // reads 3333333333333333 and key 7, the highest, still fits a byte at 0x77.
  for (int k = 0; k < zd::kKeyCount; ++k) image.Keys[k].fill(static_cast<std::uint8_t>(0x11 * k));
  for (int k = 0; k < zd::kSpeedCount; ++k) {
    // The rate is kept in hundreds of baud and doubles per entry: entry 0 is 24 for 2400, entry 7
    // is 24 << 7 = 3072 for 307200. Both numbers go in low byte first, so entry 7 ends in 0x00
    // 0x0C.
    const unsigned baud = 24u << k, koef = 0x8E00u + static_cast<unsigned>(k);
    image.Speeds[k].bytes[0] = static_cast<std::uint8_t>(koef & 0xFF);
    image.Speeds[k].bytes[1] = static_cast<std::uint8_t>(koef >> 8);
    image.Speeds[k].bytes[2] = static_cast<std::uint8_t>(baud & 0xFF);
    image.Speeds[k].bytes[3] = static_cast<std::uint8_t>(baud >> 8);
  }
  // Tenths of a volt: the comparison prints 33 as 3.3 V.
  image.OutputVoltage = 33;
  return image;
}

// Keeps the order of the differences, so a test that compares the whole list pins their number and
// sequence as well as the wording.
std::vector<std::string> Texts(const std::vector<zd::SettingDifference>& d) {
  std::vector<std::string> out;
  for (const auto& x : d) out.push_back(x.text);
  return out;
}

TEST(Settings, NamedFromTheImage) {
  const zd::Settings s = zd::SettingsOfImage(ConverterImage());
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.saved_mode, 1);
  // Joins the options in list order, so one string checks names, order and values together; a mode
  // without options gives an empty string.
  auto options = [&s](int m) {
    std::string out;
    for (const auto& o : s.modes[static_cast<std::size_t>(m)].options)
      out += std::string(o.name) + "=" + std::to_string(o.value) + " ";
    return out;
  };
  EXPECT_EQ(options(0), "OnPwr=1 U_Pwr=0 U_TTL=1 ");
  EXPECT_EQ(options(1), "LD120=0 PU485=1 ");
  // The byte of mode 2 is 0xF8, with all five option bits set, and still yields nothing: the mode
  // decides which bits are read.
  EXPECT_EQ(options(2), "");
  EXPECT_EQ(options(3), "OnPwr=0 U_Pwr=1 U_TTL=0 ");
  EXPECT_EQ(options(4), "LD120=1 PU485=0 ");
  EXPECT_EQ(options(5), "");
  EXPECT_EQ(s.keys[0], "0000000000000000");
  EXPECT_EQ(s.keys[7], "7777777777777777");
  EXPECT_EQ(s.baud[0].rate, 2400u);
  EXPECT_EQ(s.baud[0].koef, 0x8E00);
  EXPECT_EQ(s.baud[7].rate, 307200u);
  EXPECT_EQ(s.output_voltage, 33);
  EXPECT_STREQ(zd::ModeTableName(1), "Zorbin485");
  EXPECT_EQ(zd::ModeTableName(6), nullptr);
}

TEST(Settings, TheSavedFileAgreesWithTheConverter) {
  const DeviceImage image = ConverterImage();
  // ConfigurationText takes no argument and writes out the shared image, so that image has to be
  // set first.
  zd::Image() = image;
  const std::string text = zd::ConfigurationText();
  // Cleared before the text is read back, so the values can only come from the text or from the
  // base, not from what was left here.
  zd::Image() = {};
  // With the zero base, agreement shows that the text itself carries the compared settings; with
  // the converter's own image as base, it shows that the text disturbs none of them.
  for (const DeviceImage& base : {DeviceImage{}, image}) {
    zd::LoadResult r;
    const zd::Settings file = zd::SettingsOfText(text, base, &r);
    ASSERT_TRUE(r.ok) << r.error;
    // Unset even when the base holds 1 and 33, and the comparison below then passes over both
    // instead of reporting them.
    EXPECT_FALSE(file.saved_mode);
    EXPECT_FALSE(file.output_voltage);
    EXPECT_EQ(Texts(zd::CompareSettings(file, zd::SettingsOfImage(image), "file", "converter")),
              std::vector<std::string>{});
  }
  // The image the comparison borrowed is given back.
  EXPECT_EQ(zd::Image().Mode, 0);
}

TEST(Settings, EachDifferenceInWords) {
  struct Case {
    // Edits a copy of the converter's image, which is then saved as the file. The field and text
    // are those expected of the first difference; both empty means that no difference may appear.
    std::function<void(DeviceImage&)> change;
    std::string field, text;
  } cases[] = {
      {[](DeviceImage& i) { i.ModeOptions[1] |= zd::ModeBit::LD120; }, "modes.1.LD120",
       "mode 1 (Zorbin485): LD120 file 1, converter 0"},
      {[](DeviceImage& i) { i.ModeOptions[3] &= ~zd::ModeBit::U_Pwr; }, "modes.3.U_Pwr",
       "mode 3 (RS232-TTL): U_Pwr file 0, converter 1"},
      {[](DeviceImage& i) { i.Mode = i.SavedMode = 4; }, "mode",
       "active mode: file 4 (RS232-RS485), converter 1 (Zorbin485)"},
      {[](DeviceImage& i) { i.Key = 7; }, "key", "active key: file 7, converter 2"},
      {[](DeviceImage& i) { i.Keys[3][0] = 0xA5; }, "keys.3",
       "key 3: file 33333333333333A5, converter 3333333333333333"},
      {[](DeviceImage& i) { i.Speed = 0; }, "speed", "active baud entry: file 0, converter 4"},
      {[](DeviceImage& i) { i.Speeds[7].bytes[2] = 0x01; }, "baud.7.rate",
       "baud entry 7: rate file 307300, converter 307200"},
      {[](DeviceImage& i) { i.Speeds[2].bytes[1] = 0x12; }, "baud.2.koef",
       "baud entry 2: Koef file 1202, converter 8E02"},
      // Not in the file: these differ nowhere a file could say.
      {[](DeviceImage& i) { i.ModeOptions[2] = 0; }, "", ""},
      {[](DeviceImage& i) { i.ModeOptions[0] ^= 0x07; }, "", ""},
      {[](DeviceImage& i) { i.OutputVoltage = 50; }, "", ""},
  };
  const DeviceImage converter = ConverterImage();
  for (const Case& c : cases) {
    DeviceImage changed = converter;
    c.change(changed);
    zd::Image() = changed;
    const std::string text = zd::ConfigurationText();
    zd::LoadResult r;
    // Saved with the converter's saved mode left alone: a mode change
    // shows as the active mode and the saved one.
    const zd::Settings file = zd::SettingsOfText(text, DeviceImage{}, &r);
    ASSERT_TRUE(r.ok);
    const auto d = zd::CompareSettings(file, zd::SettingsOfImage(converter), "file", "converter");
    if (c.text.empty()) {
      // The message is evaluated only when the check fails, and then the list has a first element
      // to show.
      EXPECT_TRUE(d.empty()) << d.front().text;
      continue;
    }
    // Must stop the test on an empty list, since front and back below need an element.
    ASSERT_GE(d.size(), 1u) << c.text;
    EXPECT_EQ(d.front().field, c.field);
    // For baud entry 7 the changed low byte turns 0x0C00 into 0x0C01, which is 3073 and so 307300.
    // In a key, byte 0 is the last pair of the text, hence the A5 at the end.
    EXPECT_EQ(d.front().text, c.text);
    // The file's mode 4 is held against both the active mode 1 and the saved mode 1, which makes
    // two differences; the other changes touch one setting each.
    EXPECT_EQ(d.size(), c.field == "mode" ? 2u : 1u) << d.back().text;
  }
}

TEST(Settings, ModesAndVoltageBetweenConverters) {
  DeviceImage a = ConverterImage(), b = ConverterImage();
  b.SavedMode = 0;  // runs mode 1, keeps mode 0
  b.OutputVoltage = 50;
  EXPECT_EQ(Texts(zd::CompareSettings(zd::SettingsOfImage(a), zd::SettingsOfImage(b), "A", "B")),
            (std::vector<std::string>{"saved mode: A 1 (Zorbin485), B 0 (USB-TTL)", "output voltage: A 3.3 V, B 5 V"}));
  // A file's mode is the saved mode too.
  zd::Image() = a;
  const std::string text = zd::ConfigurationText();
  zd::LoadResult r;
  const zd::Settings file = zd::SettingsOfText(text, b, &r);
  // Mode 1 from the file matches the active mode of b but not its saved mode 0. The voltages 33
  // and 50 differ too, yet go unreported because the file holds none.
  EXPECT_EQ(Texts(zd::CompareSettings(file, zd::SettingsOfImage(b), "file", "converter")),
            std::vector<std::string>{"saved mode: file 1 (Zorbin485), converter 0 (USB-TTL)"});
}

TEST(Settings, WhatAFileDoesNotHoldIsTheConverters) {
  const DeviceImage converter = ConverterImage();
  zd::LoadResult r;
  // Each section names one value and leaves out its neighbour, so PU485 of mode 1 and the Koef of
  // entry 3 come from the base and show no difference.
  const zd::Settings file = zd::SettingsOfText("[Modes_1]\r\nLD120=1\r\n[Speeds3]\r\nBaud=4800\r\n", converter, &r);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Texts(zd::CompareSettings(file, zd::SettingsOfImage(converter), "file", "converter")),
            (std::vector<std::string>{"mode 1 (Zorbin485): LD120 file 1, converter 0",
                                      "baud entry 3: rate file 4800, converter 19200"}));

  // Reuses the result of the load that succeeded, so the check below also shows that a failed load
  // resets ok.
  const zd::Settings broken = zd::SettingsOfText("[Config]\r\nMode=x\r\n", converter, &r);
  EXPECT_FALSE(r.ok);
  // A value that cannot be read leaves the base's mode in place, here 1.
  EXPECT_EQ(broken.mode, converter.Mode);
}

}  // namespace
