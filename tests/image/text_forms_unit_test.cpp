// Key and baud-rate text forms, their conversions into the image, and the
// option copies between ModeOptions and ActiveOptions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/device_image.h"
#include "image/text_forms.h"

namespace {

using namespace Zorbin_data;

class TextFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every byte distinct from what a conversion writes, so stray writes show.
    std::memset(&image, 0x5C, sizeof image);
  }
  // The image with `changed` bytes of key/entry k overwritten must equal the rest.
  DeviceImage image;
};

TEST_F(TextFormsTest, KeyTextRoundTripTouchesOnlyItsKey) {
  const DeviceImage before = image;
  for (int k : {0, 7}) {
    ParseKeyText("01a2B3c4D5e6F708", k, image);
    EXPECT_EQ(KeyText(image.Keys[k]), "01A2B3C4D5E6F708");
    EXPECT_EQ(image.Keys[k][0], 0x08);
    EXPECT_EQ(image.Keys[k][7], 0x01);
  }
  for (int k = 1; k < 7; ++k) EXPECT_EQ(image.Keys[k], before.Keys[k]) << k;
  EXPECT_EQ(image.ReaderKey, before.ReaderKey);
  EXPECT_EQ(std::memcmp(image.Speeds, before.Speeds, sizeof image.Speeds), 0);
  EXPECT_EQ(image.DeviceId[0], before.DeviceId[0]);
  EXPECT_EQ(image.BootFlag, before.BootFlag);

  KeyCode erased;
  erased.fill(0xFF);
  EXPECT_EQ(KeyText(erased), "FFFFFFFFFFFFFFFF");
}

TEST_F(TextFormsTest, KeyTextPairsThatAreNotHex) {
  image.Keys[2].fill(0x5C);
  // Pair 7 ("ZZ") has no leading digit: kept. Pair 6 ("3Z") has one: 0x03.
  ParseKeyText("ZZ3Z030405060708", 2, image);
  EXPECT_EQ(image.Keys[2], KeyCode({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x03, 0x5C}));
  // A short text reaches only the bytes it has pairs for, counted from its end.
  image.Keys[3].fill(0x5C);
  ParseKeyText("ABC", 3, image);
  EXPECT_EQ(image.Keys[3], KeyCode({0xBC, 0x0A, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C}));
  // An index outside the table changes nothing.
  const DeviceImage before = image;
  ParseKeyText("0102030405060708", 8, image);
  ParseKeyText("0102030405060708", -1, image);
  EXPECT_EQ(std::memcmp(&image, &before, sizeof image), 0);
}

// The key-send rule reads by position from the start into a zero key; the
// key write's ParseKeyText counts pairs from the end and keeps what it cannot
// read. Both are pinned side by side, since callers depend on each.
TEST_F(TextFormsTest, KeyTextRulesOfSendAndWrite) {
  struct Case {
    const char* text;
    KeyCode sent;     // KeyCodeFromText
    KeyCode written;  // ParseKeyText into a key of 0x5C bytes
  } cases[] = {
      {"0102030405060708",
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"a1b2c3d4e5f60718",
       {0x18, 0x07, 0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1},
       {0x18, 0x07, 0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1}},
      // No leading hex digit: 0 when sent, kept when written.
      {"XX02030405060708",
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x00},
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x5C}},
      // One leading hex digit: that digit's value, for both.
      {"1G02030405060708",
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      // Short text: sent from the start with zeros after it; written from the
      // end, the bytes it does not reach kept.
      {"01020304", {0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01}, {0x04, 0x03, 0x02, 0x01, 0x5C, 0x5C, 0x5C, 0x5C}},
      {"ABC", {0, 0, 0, 0, 0, 0, 0x0C, 0xAB}, {0xBC, 0x0A, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C}},
      {"", {}, {0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C}},
      // Long text: sent from its first 16 characters, written from its last.
      {"0102030405060708AA",
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
       {0xAA, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KeyCodeFromText(c.text), c.sent);
    image.Keys[4].fill(0x5C);
    ParseKeyText(c.text, 4, image);
    EXPECT_EQ(image.Keys[4], c.written);
  }
}

TEST_F(TextFormsTest, ListLineParts) {
  struct Case {
    const char* line;
    const char* prefix;
    const char* number;
    const char* key;
    const char* koef;
    const char* rate;
  } cases[] = {
      {"3. 0123456789ABCDEF", "3. ", "3.", "0123456789ABCDEF", "0123", "789ABCDEF"},
      {"8. BAFD - 115200", "8. ", "8.", "BAFD - 115200", "BAFD", "115200"},
      {"1. 008E - 2400", "1. ", "1.", "008E - 2400", "008E", "2400"},
      {"1. 0123456789ABCDEF99", "1. ", "1.", "0123456789ABCDEF", "0123", "789ABCDEF99"},
      {"5. 00", "5. ", "5.", "00", "00", ""},
      {"5. ", "5. ", "5.", "", "", ""},
      {"5", "5", "5", "", "", ""},
      {"", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(LinePrefix(c.line), c.prefix);
    EXPECT_EQ(LineNumber(c.line), c.number);
    EXPECT_EQ(KeyOfLine(c.line), c.key);
    EXPECT_EQ(KoefOfLine(c.line), c.koef);
    EXPECT_EQ(RateOfLine(c.line), c.rate);
  }
}

TEST_F(TextFormsTest, KeyLinesIntoKeys) {
  const DeviceImage before = image;
  ParseKeyLine("6. 01a2B3c4D5e6F708", 5, image);
  EXPECT_EQ(KeyText(image.Keys[5]), "01A2B3C4D5E6F708");
  // A line too short for its number leaves the key as it was.
  ParseKeyLine("6.", 5, image);
  EXPECT_EQ(KeyText(image.Keys[5]), "01A2B3C4D5E6F708");
  for (int k = 0; k < kKeyCount; ++k) {
    if (k == 5) continue;
    EXPECT_EQ(image.Keys[k], before.Keys[k]) << k;
  }
}

TEST_F(TextFormsTest, OneOptionBitOnOrOff) {
  EXPECT_EQ(WithOption(0x00, ModeBit::OnPwr, true), 0x80);
  EXPECT_EQ(WithOption(0xFF, ModeBit::OnPwr, false), 0x7F);
  EXPECT_EQ(WithOption(0x81, ModeBit::OnPwr, true), 0x81);
  EXPECT_EQ(WithOption(0x01, ActiveBit::PU485, false), 0x01);
}

TEST_F(TextFormsTest, SpeedLinesIntoEntries) {
  struct Case {
    const char* line;
    int k;
    std::uint16_t koef;
    std::uint16_t baud;
    const char* list;
    const char* file;
    const char* rate;
  } cases[] = {
      {"1. 008E - 2400", 0, 0x8E00, 24, "008E", "8E00", "2400"},
      {"8. BAFD - 115200", 7, 0xFDBA, 1152, "BAFD", "FDBA", "115200"},
      {"3. 008E - 2450", 2, 0x8E00, 24, "008E", "8E00", "2400"},
      {"4. abcd - 99", 3, 0xCDAB, 0, "ABCD", "CDAB", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error;
    ASSERT_TRUE(ParseSpeedLine(c.line, c.k, image, &error)) << error;
    const SpeedEntry& e = image.Speeds[c.k];
    EXPECT_EQ(Koef(e), c.koef);
    EXPECT_EQ(Baud(e), c.baud);
    EXPECT_EQ(KoefListText(e), c.list);
    EXPECT_EQ(KoefListText(c.koef), c.list);
    EXPECT_EQ(KoefFileText(e), c.file);
    EXPECT_EQ(RateText(e), c.rate);
  }
  // The entry of 2400 travels as 00 8E 18 00.
  EXPECT_EQ(image.Speeds[0].bytes[0], 0x00);
  EXPECT_EQ(image.Speeds[0].bytes[1], 0x8E);
  EXPECT_EQ(image.Speeds[0].bytes[2], 0x18);
  EXPECT_EQ(image.Speeds[0].bytes[3], 0x00);
  EXPECT_EQ(image.Speeds[1].bytes[0], 0x5C);  // untouched entry
}

TEST_F(TextFormsTest, KoefFileTextBothWays) {
  struct Case {
    const char* text;
    std::uint8_t low;  // from 0x5C 0x5C
    std::uint8_t high;
  } cases[] = {
      {"8E00", 0x00, 0x8E},
      {"fdba", 0xBA, 0xFD},
      {"12", 0x12, 0x5C},
      {"123", 0x23, 0x5C},
      // Not a 16-bit coefficient, or not hex: the entry stays.
      {"1", 0x5C, 0x5C},
      {"", 0x5C, 0x5C},
      {"12345", 0x5C, 0x5C},
      {"12G4", 0x5C, 0x5C},
      {" 8E0", 0x5C, 0x5C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SpeedEntry e;
    e.bytes[0] = e.bytes[1] = e.bytes[2] = e.bytes[3] = 0x5C;
    ParseKoefFileText(c.text, e);
    EXPECT_EQ(e.bytes[0], c.low);
    EXPECT_EQ(e.bytes[1], c.high);
    EXPECT_EQ(e.bytes[2], 0x5C);
    EXPECT_EQ(e.bytes[3], 0x5C);
    SpeedEntry again = e;
    again.bytes[0] = again.bytes[1] = 0;
    ParseKoefFileText(KoefFileText(e), again);
    EXPECT_EQ(Koef(again), Koef(e));
  }
}

TEST_F(TextFormsTest, BadSpeedLinesFailWithoutThrowing) {
  std::string error;
  // A rate that is not a number: the Koef bytes are stored first, Baud stays.
  EXPECT_FALSE(ParseSpeedLine("2. 1234 - 96x0", 1, image, &error));
  EXPECT_NE(error.find("96x0"), std::string::npos);
  EXPECT_EQ(image.Speeds[1].bytes[0], 0x12);
  EXPECT_EQ(image.Speeds[1].bytes[1], 0x34);
  EXPECT_EQ(image.Speeds[1].bytes[2], 0x5C);
  EXPECT_EQ(image.Speeds[1].bytes[3], 0x5C);

  const DeviceImage before = image;
  for (const char* line : {"2. 12G4 - 9600", "2. 1", "", "2. 1234 - ", "2. 1234 - 6553600", "2. 1234 - -100"}) {
    error.clear();
    EXPECT_FALSE(ParseSpeedLine(line, 2, image, &error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
  EXPECT_EQ(std::memcmp(image.Speeds[2].bytes + 2, before.Speeds[2].bytes + 2, 2), 0);
  EXPECT_FALSE(ParseSpeedLine("9. 008E - 2400", 8, image, &error));
  // The largest rate Baud can hold.
  EXPECT_TRUE(ParseSpeedLine("2. 0000 - 6553599", 2, image, &error));
  EXPECT_EQ(Baud(image.Speeds[2]), 65535);
}

TEST_F(TextFormsTest, OptionCopiesTouchOnlyTheFiveOptionBits) {
  image.Mode = 0;
  image.ModeOptions[0] = 0xA0;  // OnPwr and U_TTL
  image.ActiveOptions = 0x12;
  ASSERT_TRUE(CopyOptionsToActive(image));
  EXPECT_EQ(image.ActiveOptions, 0x17);

  // Back: only bits 3-7 of the mode byte follow; bits 0-2 are kept.
  image.Mode = 4;
  image.ModeOptions[4] = 0x07;
  image.ActiveOptions = ActiveBit::LD120 | ActiveBit::PU485 | 0x32;
  ASSERT_TRUE(CopyOptionsFromActive(image));
  EXPECT_EQ(image.ModeOptions[4], 0x07 | ModeBit::LD120 | ModeBit::PU485);

  // Every option round-trips on its own.
  for (std::uint8_t bit : {ModeBit::OnPwr, ModeBit::U_Pwr, ModeBit::U_TTL, ModeBit::LD120, ModeBit::PU485}) {
    EXPECT_EQ(ModeOptionsFromActive(0, ActiveFromModeOptions(bit, 0)), bit) << int(bit);
  }
}

TEST_F(TextFormsTest, OptionCopiesDoNothingForAModeOutsideTheTable) {
  image.Mode = 6;
  const DeviceImage before = image;
  EXPECT_FALSE(CopyOptionsToActive(image));
  EXPECT_FALSE(CopyOptionsFromActive(image));
  image.Mode = 255;
  EXPECT_FALSE(CopyOptionsFromActive(image));
  image.Mode = 6;
  EXPECT_EQ(std::memcmp(&image, &before, sizeof image), 0);
}

}  // namespace
