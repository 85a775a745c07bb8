// Texts of the presentation: identification, list lines, voltage label and
// settings summary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/device_image.h"
#include "image/presentation.h"
#include "image/text_forms.h"

namespace {

using namespace Zorbin_data;

// Stores each unit low byte first, so 0x0441 becomes 41 04. No terminator is written: the name
// ends at a zero already in the block, and units left by a longer earlier name stay behind the new
// ones.
void SetName(InfoBlock& b, std::initializer_list<std::uint16_t> units) {
  int i = 0;
  for (std::uint16_t u : units) {
    b.bytes[InfoOffset::Name + 2 * i] = static_cast<std::uint8_t>(u);
    b.bytes[InfoOffset::Name + 2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    ++i;
  }
}

// Gives line n, counted from 0, without its "\r\n". The text must contain that line and its
// closing break, since a failed search is not checked here.
std::string Line(const std::string& text, int n) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = text.find("\r\n", start) + 2;
  return text.substr(start, text.find("\r\n", start) - start);
}

// The count follows the hex digits a byte needs: 0x0A already takes two, though its value is a
// single hex digit, and is printed as "0A".
TEST(VersionDigits, OneDigitOnlyForZeroToNine) {
  EXPECT_EQ(VersionDigits(0x00), 1);
  EXPECT_EQ(VersionDigits(0x09), 1);
  EXPECT_EQ(VersionDigits(0x0A), 2);
  EXPECT_EQ(VersionDigits(0x10), 2);
  EXPECT_EQ(VersionDigits(0xFF), 2);
}

// The block starts zeroed, which both ends the name after "ABC" and gives the boot version "0.0".
// Tests change single fields and then build the text again.
class IdentificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&block, 0, sizeof block);
    SetName(block, {'A', 'B', 'C'});
    // These bytes are printed by their hex digits, not converted to decimal: revision 0x12 reads
    // "12", not "18", and year 0x14 reads "2014".
    block.bytes[InfoOffset::Variant] = 0x03;
    block.bytes[InfoOffset::Revision] = 0x12;
    block.bytes[InfoOffset::HardwareDate + 1] = 0x05;  // month
    block.bytes[InfoOffset::HardwareDate] = 0x14;      // year
    // The higher address holds the part before the dot, so 01 and 07 print as "1.7".
    block.bytes[InfoOffset::FirmwareVersion + 1] = 0x01;
    block.bytes[InfoOffset::FirmwareVersion] = 0x07;
    block.bytes[InfoOffset::FirmwareDate + 1] = 0x11;
    block.bytes[InfoOffset::FirmwareDate] = 0x21;
  }
  std::string Text() { return BuildIdentificationText(block, id); }
  InfoBlock block;
  // The id is printed in array order, 00 1F A0 05 as "001FA005", unlike keys, which are printed
  // from their last byte.
  std::uint8_t id[4] = {0x00, 0x1F, 0xA0, 0x05};
};

TEST_F(IdentificationTest, FourLinesWithExactLiterals) {
  EXPECT_EQ(Text(),
            "  ABC  исп.3, изм.12  от 05.2014\r\n"
            "  Версия ПО:  1.7  от 11.2021\r\n"
            "  Загрузчик:  0.0\r\n"
            "  ID прибора: 001FA005\r\n");
}

TEST_F(IdentificationTest, VersionBytesByTheirDigits) {
  const std::pair<std::uint8_t, const char*> cases[] = {{0x07, "1.7"}, {0x0A, "1.0A"}, {0x10, "1.10"}};
  for (auto [low, printed] : cases) {
    block.bytes[InfoOffset::FirmwareVersion] = low;
    EXPECT_EQ(Line(Text(), 1), std::string("  Версия ПО:  ") + printed + "  от 11.2021");
  }
  block.bytes[InfoOffset::BootVersion + 1] = 0x02;
  block.bytes[InfoOffset::BootVersion] = 0x1B;
  EXPECT_EQ(Line(Text(), 2), "  Загрузчик:  2.1B");
}

TEST_F(IdentificationTest, NameUnits) {
  // High bytes are dropped (and cleared in the block); 0x0100 ends the name.
  SetName(block, {0x0441, 0x0042, 0x00E9, 0x0100, 'X'});
  // rfind with position 0 is a prefix test. Unit 0x0441 keeps only 0x41 and prints "A", while
  // 0x0100 has a zero low byte, so "X" is never reached.
  EXPECT_EQ(Line(Text(), 0).rfind("  ABé  исп.3", 0), 0u);
  // This byte was 0x04 before Text(): building the text writes to the caller's block.
  EXPECT_EQ(block.bytes[InfoOffset::Name + 1], 0);

  // With an empty name the two spaces before it and the two after it meet, hence four spaces ahead
  // of the variant.
  SetName(block, {0, 'X'});
  EXPECT_EQ(Line(Text(), 0).rfind("    исп.3", 0), 0u);

  // Ten non-zero units: the name ends after the tenth, even without a terminator.
  SetName(block, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  EXPECT_EQ(Line(Text(), 0).rfind("  0123456789  исп.3", 0), 0u);
}

TEST(ListLines, KeySpeedAndReaderLines) {
  DeviceImage image{};
  image.Keys[0].fill(0xFF);
  // Keys are held low byte first and shown from byte 7 down, so this one reads 0102030405060708.
  image.Keys[7] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  ASSERT_TRUE(ParseSpeedLine("1. 008E - 2400", 0, image));
  image.ReaderKey = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  EXPECT_EQ(KeyLine(image, 0), "1. FFFFFFFFFFFFFFFF");
  EXPECT_EQ(KeyLine(image, 7), "8. 0102030405060708");
  EXPECT_EQ(SpeedLine(image, 0), "1. 008E - 2400");
  // An entry of zeros still gets a full line. Indexes count from 0 but the printed number is one
  // higher.
  EXPECT_EQ(SpeedLine(image, 1), "2. 0000 - 0");
  EXPECT_EQ(ReaderKeyLine(image, 2), "3. 0123456789ABCDEF");
  // A negative index drops the number and leaves the bare key.
  EXPECT_EQ(ReaderKeyLine(image, -1), "0123456789ABCDEF");
}

// Every list line shown is read back by its parser to the same bytes, and
// the lines built from texts are the lines built from the image.
TEST(ListLines, ShownLinesParseBackToTheSameImage) {
  DeviceImage image{};
  // The step 0x1F makes the eight bytes within a key differ, so a swapped or reversed byte would
  // fail the comparison. Sums above 0xFF are cut to a byte: 0x77 + 0xD9 becomes 0x50.
  for (int k = 0; k < kKeyCount; ++k)
    for (int i = 0; i < 8; ++i) image.Keys[k][i] = static_cast<std::uint8_t>(0x11 * k + 0x1F * i);
  // The last two bytes are the rate in hundreds, low byte first: 80 04 is 0x0480 = 1152, shown as
  // 115200. The last row takes both fields to their maximum, 6553500 for the rate.
  const std::uint8_t speeds[][4] = {
      {0x00, 0x8E, 24, 0}, {0xBA, 0xFD, 0x80, 0x04}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (int k = 0; k < kSpeedCount; ++k)
    for (int b = 0; b < 4; ++b) image.Speeds[k].bytes[b] = speeds[k % 4][b];

  DeviceImage again{};
  for (int k = 0; k < kKeyCount; ++k) {
    const std::string line = KeyLine(image, k);
    EXPECT_EQ(line, KeyLine(k, KeyText(image.Keys[k])));
    ParseKeyLine(line, k, again);
  }
  for (int k = 0; k < kSpeedCount; ++k) {
    const std::string line = SpeedLine(image, k);
    EXPECT_EQ(line, SpeedLine(k, KoefOfLine(line), RateOfLine(line)));
    ASSERT_TRUE(ParseSpeedLine(line, k, again)) << line;
  }
  // Parsing a key line reports nothing that is checked above, so this comparison is what catches a
  // key that was not stored.
  EXPECT_EQ(std::memcmp(again.Keys, image.Keys, sizeof image.Keys), 0);
  EXPECT_EQ(std::memcmp(again.Speeds, image.Speeds, sizeof image.Speeds), 0);
  EXPECT_EQ(KeyLine(0, kErasedKeyText), "1. FFFFFFFFFFFFFFFF");
}

TEST(VoltageLabel, TwoSignificantDigitsAndTheSeparator) {
  // 255 tenths is 25.5 and rounds to "26" to stay within two digits. A zero after the separator is
  // dropped, so 50 gives "5".
  const std::pair<std::uint8_t, const char*> cases[] = {
      {33, "3,3"}, {50, "5"}, {0, "0"}, {5, "0,5"}, {49, "4,9"}, {120, "12"}, {255, "26"},
  };
  for (auto [tenths, label] : cases) EXPECT_EQ(VoltageLabel(tenths), label) << int(tenths);
  EXPECT_EQ(VoltageLabel(33, '.'), "3.3");
}

// Key and Speed are indexes from 0: key 2 is shown as 3, and speed 2 selects the entry filled
// here, so its line must be parsed into index 2 as well.
class SummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&image, 0, sizeof image);
    ASSERT_TRUE(ParseSpeedLine("3. 0034 - 9600", 2, image));
    image.Key = 2;
    image.Speed = 2;
  }
  DeviceImage image;
};

TEST_F(SummaryTest, LabelsArePaddedToNineteenCharacters) {
  image.Mode = 0;
  image.ActiveOptions = ActiveBit::OnPwr | ActiveBit::U_Pwr;  // power on, 5 V out, 3 V TTL
  // The text opens with a line break and ends without one. The 19 characters include the two
  // leading spaces and the padding after the colon.
  EXPECT_EQ(SettingsSummary(image),
            "\r\n  Активный режим:  USB - TTL"
            "\r\n  Питание выхода:  вкл"
            "\r\n  Уровень выхода:  5В"
            "\r\n  Уровень TTL:     3В"
            "\r\n  Активный ключ:   3"
            "\r\n  Скорость:        9600");
}

// Modes 2 and 5 get every option bit set to prove that they print no option lines. The others set
// one bit each, so a line tied to the wrong bit would show.
TEST_F(SummaryTest, EveryMode) {
  const std::string tail = "\r\n  Активный ключ:   3\r\n  Скорость:        9600";
  struct Case {
    std::uint8_t mode;
    std::uint8_t active;
    std::string body;
  } cases[] = {
      {1, ActiveBit::PU485, "USB - RS485\r\n  Подтяжка линии:  вкл\r\n  Нагрузка 120 Ом: выкл"},
      {2, 0xFF, "USB - RS232"},
      {3, ActiveBit::U_TTL,
       "RS232 - TTL,\r\n  Питание выхода:  выкл\r\n  Уровень выхода:  3В\r\n  Уровень TTL:     5В"},
      {4, ActiveBit::LD120, "RS232 - RS485\r\n  Подтяжка линии:  выкл\r\n  Нагрузка 120 Ом: вкл"},
      {5, 0xFF, "TM"},
  };
  for (const Case& c : cases) {
    image.Mode = c.mode;
    image.ActiveOptions = c.active;
    EXPECT_EQ(SettingsSummary(image), "\r\n  Активный режим:  " + c.body + tail) << int(c.mode);
  }
}

TEST_F(SummaryTest, OutOfRangeValuesReadNothingOutsideTheTables) {
  image.Mode = 6;
  // The key number is only incremented, without a table lookup, and in a type wider than a byte:
  // 255 gives 256 rather than wrapping to 0. An unknown mode or speed leaves its value blank but
  // keeps its label.
  image.Key = 255;
  image.Speed = 8;
  image.ActiveOptions = 0xFF;
  EXPECT_EQ(SettingsSummary(image),
            "\r\n  Активный режим:  "
            "\r\n  Активный ключ:   256"
            "\r\n  Скорость:        ");
  EXPECT_EQ(ModeName(6), nullptr);
  EXPECT_EQ(KeyLine(image, 8), "");
  EXPECT_EQ(SpeedLine(image, -1), "");
}

}  // namespace
