// The configuration file's text, its name rule, and the load's lookup and
// conversion rules, on texts in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/config_file.h"
#include "image/device_image.h"

namespace {

using Zorbin_data::DeviceImage;
using Zorbin_data::Image;

// The lines joined with CR LF, the last one ended too.
std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  // {"a", "b"} gives "a\r\nb\r\n"; an empty list gives an empty text.
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Both numbers are stored low byte first, koef in bytes 0 and 1, baud in bytes 2 and 3, and
// anything above 16 bits is dropped. 0x8E00 becomes 00 8E. baud counts hundreds: 24 stands for
// 2400.
void SetSpeed(DeviceImage& image, int k, unsigned koef, unsigned baud) {
  image.Speeds[k].bytes[0] = koef & 0xFF;
  image.Speeds[k].bytes[1] = (koef >> 8) & 0xFF;
  image.Speeds[k].bytes[2] = baud & 0xFF;
  image.Speeds[k].bytes[3] = (baud >> 8) & 0xFF;
}

// The shift binds tighter than the bitwise or, so the high byte is moved up before the two are
// joined.
unsigned KoefOf(const DeviceImage& image, int k) { return image.Speeds[k].bytes[0] | image.Speeds[k].bytes[1] << 8; }
unsigned BaudOf(const DeviceImage& image, int k) { return image.Speeds[k].bytes[2] | image.Speeds[k].bytes[3] << 8; }

// The window's initial state: nothing read, all keys erased, the default
// baud-rate table.
void SetInitialImage() {
  Image() = {};
  DeviceImage& image = Image();
  for (auto& key : image.Keys) key.fill(0xFF);
  const unsigned koef[8] = {0x8E00, 0xC700, 0xE380, 0xED00, 0xF1C0, 0xF8F4, 0xFB5A, 0xFDBA};
  // In units of 100 baud: 1152 appears in the file as Baud=115200.
  const unsigned baud[8] = {24, 48, 96, 144, 192, 384, 576, 1152};
  for (int k = 0; k < 8; ++k) SetSpeed(image, k, koef[k], baud[k]);
}

// The whole text expected for SetInitialImage, compared exactly, so the order of sections and of
// the lines in them counts. Modes 2 and 5 have no section. Keys filled with 0xFF appear as 16
// letters F.
const std::vector<std::string> kInitialFile = {"[Config]",
                                               "Mode=0",
                                               "Key=0",
                                               "Speed=0",
                                               "[Modes_0]",
                                               "OnPwr=0",
                                               "U_Pwr=0",
                                               "U_TTL=0",
                                               "[Modes_1]",
                                               "LD120=0",
                                               "PU485=0",
                                               "[Modes_3]",
                                               "OnPwr=0",
                                               "U_Pwr=0",
                                               "U_TTL=0",
                                               "[Modes_4]",
                                               "LD120=0",
                                               "PU485=0",
                                               "[Keys]",
                                               "Key0=FFFFFFFFFFFFFFFF",
                                               "Key1=FFFFFFFFFFFFFFFF",
                                               "Key2=FFFFFFFFFFFFFFFF",
                                               "Key3=FFFFFFFFFFFFFFFF",
                                               "Key4=FFFFFFFFFFFFFFFF",
                                               "Key5=FFFFFFFFFFFFFFFF",
                                               "Key6=FFFFFFFFFFFFFFFF",
                                               "Key7=FFFFFFFFFFFFFFFF",
                                               "[Speeds0]",
                                               "Baud=2400",
                                               "Koef=8E00",
                                               "[Speeds1]",
                                               "Baud=4800",
                                               "Koef=C700",
                                               "[Speeds2]",
                                               "Baud=9600",
                                               "Koef=E380",
                                               "[Speeds3]",
                                               "Baud=14400",
                                               "Koef=ED00",
                                               "[Speeds4]",
                                               "Baud=19200",
                                               "Koef=F1C0",
                                               "[Speeds5]",
                                               "Baud=38400",
                                               "Koef=F8F4",
                                               "[Speeds6]",
                                               "Baud=57600",
                                               "Koef=FB5A",
                                               "[Speeds7]",
                                               "Baud=115200",
                                               "Koef=FDBA"};

// The tests work on one global image, so each test that uses it sets its own starting values
// before calling the save or the load.
class ConfigFileTest : public ::testing::Test {
 protected:
  Zorbin_data::ScopedImage image_;
};

TEST_F(ConfigFileTest, InitialStateGivesTheKnown630ByteFile) {
  SetInitialImage();
  const std::string text = Zorbin_data::ConfigurationText();
  EXPECT_EQ(text, Crlf(kInitialFile));
  // 528 characters in the 51 lines and 2 bytes of line end for each: 528 + 102 = 630.
  EXPECT_EQ(text.size(), 630u);
}

// Every field the file carries, with values that differ per mode, key and
// entry, and with bits set that the file does not carry.
void SetDistinctImage() {
  Image() = {};
  DeviceImage& image = Image();
  image.Mode = 4;
  image.Key = 6;
  image.Speed = 3;
  image.ActiveOptions = 0x5A;
  image.SavedMode = 2;
  // The file carries only some bits of these bytes. 0xA7 holds 0xA0 of the power bits 0xE0, which
  // is OnPwr and U_TTL without U_Pwr; its low bits 0x07 are not saved. 0x09 for mode 4 holds PU485
  // (0x08) without LD120 (0x10). The bytes of modes 2 and 5 are not saved at all.
  const std::uint8_t options[6] = {0xA7, 0x18, 0x55, 0x40, 0x09, 0xFF};
  std::memcpy(image.ModeOptions, options, 6);
  // The 64 bytes all differ and the largest is 7 * 16 + 7 * 3 + 1 = 134, so two keys or two bytes
  // exchanged by the save or the load would show.
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 8; ++i) image.Keys[k][i] = static_cast<std::uint8_t>(k * 16 + i * 3 + 1);
  // The product is taken before the mask. The largest koef is 0x1234 * 8 = 0x91A0 and the largest
  // baud 100 + 7 * 517 = 3719, so both fit in 16 bits and come back whole.
  for (int k = 0; k < 8; ++k) SetSpeed(image, k, 0x1234 * (k + 1) & 0xFFFF, 100 + k * 517);
}

TEST_F(ConfigFileTest, SavedTextLoadsBackEveryField) {
  SetDistinctImage();
  // A copy, not a reference: the global image is cleared before the load, and the saved values are
  // still needed for the comparison.
  const DeviceImage saved = Image();
  const std::string text = Zorbin_data::ConfigurationText();

  // A different image, then the load.
  Image() = {};
  DeviceImage& image = Image();
  std::memset(image.ModeOptions, 0x00, 6);
  // This value and the two below differ both from zero and from the saved 0x55, 0xFF and 0x5A. A
  // load that cleared these fields, or restored them from somewhere, would be noticed.
  image.ModeOptions[2] = 0x3C;
  image.ModeOptions[5] = 0x81;
  image.ActiveOptions = 0x11;
  const auto result = Zorbin_data::LoadConfigurationText(text);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.error.empty());

  EXPECT_EQ(image.Mode, saved.Mode);
  EXPECT_EQ(image.Key, saved.Key);
  EXPECT_EQ(image.Speed, saved.Speed);
  // Modes 0 and 3 carry OnPwr, U_Pwr, U_TTL; modes 1 and 4 carry LD120, PU485.
  const std::uint8_t power = 0xE0, line = 0x18;
  // The byte was 0 before the load, so exactly the carried bits must be in it: 0xA7 & 0xE0 = 0xA0.
  EXPECT_EQ(image.ModeOptions[0], saved.ModeOptions[0] & power);
  EXPECT_EQ(image.ModeOptions[3], saved.ModeOptions[3] & power);
  EXPECT_EQ(image.ModeOptions[1], saved.ModeOptions[1] & line);
  EXPECT_EQ(image.ModeOptions[4], saved.ModeOptions[4] & line);
  // What the file does not carry stays as the load found it.
  EXPECT_EQ(image.ModeOptions[2], 0x3C);
  EXPECT_EQ(image.ModeOptions[5], 0x81);
  EXPECT_EQ(image.ActiveOptions, 0x11);
  // The saved image had 2 here; the 0 comes from clearing the image, and the load leaves it.
  EXPECT_EQ(image.SavedMode, 0);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(image.Keys[k], saved.Keys[k]) << "key " << k;
    EXPECT_EQ(KoefOf(image, k), KoefOf(saved, k)) << "entry " << k;
    EXPECT_EQ(BaudOf(image, k), BaudOf(saved, k)) << "entry " << k;
  }
  // And the text of what was loaded is the text that was saved.
  EXPECT_EQ(Zorbin_data::ConfigurationText(), text);
}

TEST_F(ConfigFileTest, FileNameGetsTheExtensionUnlessItHasIt) {
  const struct {
    const char* chosen;
    const char* written;
  } cases[] = {
      {"settings", "settings.cfg"},
      {"a.CFG", "a.CFG"},
      {"a.Cfg", "a.Cfg"},
      {"a.txt", "a.txt.cfg"},
      {"/home/u/a.cfg", "/home/u/a.cfg"},
      {"/home/u.cfg/settings", "/home/u.cfg/settings.cfg"},  // a point in a folder name is no extension
      {"/home/u/my settings", "/home/u/my settings.cfg"},
      {"a.cfg.bak", "a.cfg.bak.cfg"},
      {"a.", "a..cfg"},
  };
  // The comparison of the extension ignores case, and a name that has it is returned unchanged.
  // Otherwise ".cfg" is added whole, even after a closing point, which gives "a..cfg".
  for (const auto& c : cases) EXPECT_EQ(Zorbin_data::ConfigFileName(c.chosen), c.written) << c.chosen;
}

// The load's rules, each a small file against a known starting image.
struct LoadCase {
  const char* name;
  // Usually joined with Crlf. A list of exactly one element is passed to the load as it stands, so
  // a case with a single line gets no line end added.
  std::vector<std::string> lines;
  bool ok;
  // Called after the load whether it succeeded or not; in a failing case it shows that the image
  // kept its starting values.
  std::function<void(const DeviceImage&)> check;
  const char* error = "";
  int line = 0;  // the line named with the error
};

// Starting image of every case: recognisable values everywhere.
void SetBaseline() {
  Image() = {};
  DeviceImage& image = Image();
  image.Mode = 2;
  image.Key = 3;
  image.Speed = 4;
  // 0x07 lies outside the option bits 0xE0 and 0x18. Every option therefore starts cleared, and a
  // load that writes the whole byte instead of its own bits loses the 0x07.
  std::memset(image.ModeOptions, 0x07, 6);
  // Key k is filled with 0x10 + k, so an untouched key can be recognised by its number.
  for (int k = 0; k < 8; ++k) image.Keys[k].fill(static_cast<std::uint8_t>(0x10 + k));
  // Entry k holds k + 1 in both bytes of its koef, and 10 + k as its baud. Entry 3, for example,
  // starts with 0x0404 and 13, so a half-changed koef is easy to see.
  for (int k = 0; k < 8; ++k) SetSpeed(image, k, 0x0101 * (k + 1), 10 + k);
}

bool KeyIs(const DeviceImage& image, int k, std::uint8_t fill) {
  Zorbin_data::KeyCode expected;
  expected.fill(fill);
  return image.Keys[k] == expected;
}

TEST_F(ConfigFileTest, LookupAndConversionRules) {
  const std::vector<LoadCase> cases = {
      {"sections in another order and blank lines between the lines",
       {"[Speeds1]", "", "Koef=ABCD", "Baud=9600", "", "[Modes_0]", "U_TTL=1", "", "[Config]", "Speed=7", "", "Mode=3",
        "Key=5"},
       true,
       [](const DeviceImage& i) {
         EXPECT_EQ(i.Mode, 3);
         EXPECT_EQ(i.Key, 5);
         EXPECT_EQ(i.Speed, 7);
         // U_TTL is bit 0x20, added to the baseline's 0x07.
         EXPECT_EQ(i.ModeOptions[0], 0x07 | 0x20);
         EXPECT_EQ(KoefOf(i, 1), 0xABCDu);
         // 9600 / 100 = 96. Koef stands before Baud here, so the order inside a section does not
         // matter either.
         EXPECT_EQ(BaudOf(i, 1), 96u);
       }},
      {"a key line with nothing after the key is skipped",
       {"[Config]", "Mode=", "Key=", "Key=6"},
       true,
       [](const DeviceImage& i) {
         // The empty value is neither an error nor a zero: the baseline's 2 stays.
         EXPECT_EQ(i.Mode, 2);
         // The search went on past the empty "Key=" line and took the next one.
         EXPECT_EQ(i.Key, 6);
       }},
      {"the first line holding the key wins",
       {"[Config]", "Mode=1", "Mode=4"},
       true,
       [](const DeviceImage& i) { EXPECT_EQ(i.Mode, 1); }},
      {"an option takes the lowest bit of its value; other bits of the byte stay",
       {"[Modes_0]", "OnPwr=2", "U_Pwr=3", "[Modes_4]", "LD120=1", "PU485=-1", "[Modes_1]", "PU485=0"},
       true,
       [](const DeviceImage& i) {
         // 2 is binary 10, whose lowest bit is 0, so OnPwr is off; 3 is binary 11, so U_Pwr is on.
         EXPECT_EQ(i.ModeOptions[0], 0x07 | 0x40);  // OnPwr cleared, U_Pwr set
         // -1 has all its bits set, so its lowest bit turns PU485 on.
         EXPECT_EQ(i.ModeOptions[4], 0x07 | 0x10 | 0x08);
         EXPECT_EQ(i.ModeOptions[1], 0x07);
       }},
      {"Baud is divided by 100, remainder dropped, low 16 bits",
       {"[Speeds0]", "Baud=2450", "[Speeds1]", "Baud=7000000", "[Speeds2]", "Baud=99"},
       true,
       [](const DeviceImage& i) {
         EXPECT_EQ(BaudOf(i, 0), 24u);
         // 7000000 / 100 = 70000, and 70000 - 65536 = 4464 is what remains in 16 bits.
         EXPECT_EQ(BaudOf(i, 1), 70000u & 0xFFFF);
         // 99 / 100 is 0, and that 0 is stored over the baseline's 12.
         EXPECT_EQ(BaudOf(i, 2), 0u);
       }},
      {"key values in lower case load the same bytes",
       {"[Keys]", "Key0=0123456789abcdef", "Key7=FEDCBA9876543210"},
       true,
       [](const DeviceImage& i) {
         // The text has the highest byte first and the image the lowest: the last pair, "ef", goes
         // to byte 0, and the first, "01", to byte 7.
         EXPECT_EQ(i.Keys[0], (Zorbin_data::KeyCode{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
         EXPECT_EQ(i.Keys[7], (Zorbin_data::KeyCode{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}));
         EXPECT_TRUE(KeyIs(i, 1, 0x11));
       }},
      {"without a [Keys] line no key changes, even with Key0= lines elsewhere",
       {"[Config]", "Key0=0000000000000000", "[Speeds0]", "Key1=0000000000000000", "[Modes_1]", "LD120=0"},
       true,
       [](const DeviceImage& i) {
         // The load still succeeds, because LD120=0 under [Modes_1] is a known line; with the
         // misplaced key lines alone nothing would be found.
         for (int k = 0; k < 8; ++k) EXPECT_TRUE(KeyIs(i, k, static_cast<std::uint8_t>(0x10 + k))) << k;
       }},
      {"a key value of other than 16 characters leaves the key",
       {"[Keys]", "Key0=FF", "Key1=000000000000000", "Key2=00000000000000000", "Key3=0000000000000000"},
       true,
       [](const DeviceImage& i) {
         // Values of 2, 15 and 17 characters are passed over without an error, and the one of 16
         // after them is still taken.
         EXPECT_TRUE(KeyIs(i, 0, 0x10));
         EXPECT_TRUE(KeyIs(i, 1, 0x11));
         EXPECT_TRUE(KeyIs(i, 2, 0x12));
         EXPECT_TRUE(KeyIs(i, 3, 0x00));
       }},
      {"a missing speed section leaves only that entry",
       [] {
         // This function is called on the spot to build the list: seven sections with the same
         // values, number 3 left out.
         std::vector<std::string> l;
         for (int k = 0; k < 8; ++k) {
           if (k == 3) continue;
           l.push_back("[Speeds" + std::to_string(k) + "]");
           l.push_back("Baud=115200");
           l.push_back("Koef=FDBA");
         }
         return l;
       }(),
       true,
       [](const DeviceImage& i) {
         for (int k = 0; k < 8; ++k) {
           if (k == 3) {
             // The baseline of entry 3: 0x0101 * 4 = 0x0404 and 10 + 3 = 13.
             EXPECT_EQ(KoefOf(i, 3), 0x0404u);
             EXPECT_EQ(BaudOf(i, 3), 13u);
           } else {
             EXPECT_EQ(KoefOf(i, k), 0xFDBAu) << k;
             EXPECT_EQ(BaudOf(i, k), 1152u) << k;
           }
         }
       }},
      {"Koef pairs from the end; 1 digit nothing, 3 digits first ignored, over 4 or not hex nothing",
       {"[Speeds0]", "Koef=AB", "[Speeds1]", "Koef=5CD", "[Speeds2]", "Koef=7", "[Speeds3]", "Koef=18E00", "[Speeds4]",
        "Koef=8G00", "[Speeds5]", "Koef=f1c0"},
       true,
       [](const DeviceImage& i) {
         // One pair fills only the low byte; the high byte keeps the baseline's 0x01.
         EXPECT_EQ(KoefOf(i, 0), 0x01ABu);
         // "CD" is the pair at the end and the 5 before it has no partner, so the high byte stays
         // 0x02.
         EXPECT_EQ(KoefOf(i, 1), 0x02CDu);
         EXPECT_EQ(KoefOf(i, 2), 0x0303u);
         EXPECT_EQ(KoefOf(i, 3), 0x0404u);
         // The pair "00" at the end is good, but the G spoils the whole value and neither byte
         // changes.
         EXPECT_EQ(KoefOf(i, 4), 0x0505u);
         EXPECT_EQ(KoefOf(i, 5), 0xF1C0u);
       }},
      {"Mode, Key, Speed: low 8 bits, kept only when in range",
       {"[Config]", "Mode=256", "Key=8", "Speed=263"},
       true,
       [](const DeviceImage& i) {
         // 256 is 0 in its low 8 bits, which is in range and is stored. In the same way 263 gives
         // Speed 263 - 256 = 7, while Key=8 is just above the highest key and leaves the 3.
         EXPECT_EQ(i.Mode, 0);
         EXPECT_EQ(i.Key, 3);
         EXPECT_EQ(i.Speed, 7);
       }},
      {"Mode out of range and negative leave the field",
       {"[Config]", "Mode=6", "Key=-1", "Speed=+5"},
       true,
       [](const DeviceImage& i) {
         EXPECT_EQ(i.Mode, 2);
         // -1 is a valid number, so the load goes on, but its low 8 bits are 255, out of range.
         // The plus sign of "+5" is accepted.
         EXPECT_EQ(i.Key, 3);
         EXPECT_EQ(i.Speed, 5);
       }},
      {"a section ends at the next line holding a bracket",
       {"[Config]", "note [x]", "Mode=5", "[Keys", "Key0=0000000000000000", "[Modes_1]", "LD120=0"},
       true,
       [](const DeviceImage& i) {
         // "note [x]" names no known section but holds a bracket, so [Config] ends there and
         // Mode=5 is not seen.
         EXPECT_EQ(i.Mode, 2);
         // "[Keys" lacks its closing bracket and does not open the section.
         EXPECT_TRUE(KeyIs(i, 0, 0x10));
       }},
      {"the section name may stand anywhere in its line",
       {"; [Config] ;", "Mode=1"},
       true,
       [](const DeviceImage& i) { EXPECT_EQ(i.Mode, 1); }},
      {"line ends LF only and lone CR read as CR LF",
       {"[Config]\nMode=4\rKey=7\n[Modes_1]\rLD120=1"},
       true,
       [](const DeviceImage& i) {
         // The text mixes LF and lone CR between its lines, and each line is still found as one of
         // its own.
         EXPECT_EQ(i.Mode, 4);
         EXPECT_EQ(i.Key, 7);
         EXPECT_EQ(i.ModeOptions[1], 0x07 | 0x10);
       }},
      {"a Mode of letters stops the load before anything is stored",
       {"[Config]", "Mode=abc", "Key=5", "[Keys]", "Key0=0000000000000000"},
       false,
       [](const DeviceImage& i) {
         // The good Key and Key0 lines after the bad Mode are not taken either.
         EXPECT_EQ(i.Mode, 2);
         EXPECT_EQ(i.Key, 3);
         EXPECT_TRUE(KeyIs(i, 0, 0x10));
       },
       "\"abc\" - недопустимое целое значение",
       2},
      {"a bad Key leaves the Mode found before it unchanged too",
       {"[Config]", "Mode=4", "Key= 5", "Speed=1"},
       false,
       [](const DeviceImage& i) {
         // Mode=4 was good and stood earlier, yet it is not stored: the values go into the image
         // only when the whole text has been read without an error. A blank before the digit is
         // enough to make the value bad.
         EXPECT_EQ(i.Mode, 2);
         EXPECT_EQ(i.Key, 3);
         EXPECT_EQ(i.Speed, 4);
       },
       "\" 5\" - недопустимое целое значение",
       3},
      {"the key text is expected at the start of the line: its length is cut off",
       {"[Config]", "XMode=5"},
       false,
       [](const DeviceImage& i) { EXPECT_EQ(i.Mode, 2); },
       "\"=5\" - недопустимое целое значение",
       2},
      {"a bad option stops the load",
       {"[Modes_0]", "OnPwr=yes"},
       false,
       [](const DeviceImage&) {},
       "\"yes\" - недопустимое целое значение",
       2},
      {"options read before a bad Baud are not taken: the modes stay as they were",
       {"[Config]", "Mode=0", "[Modes_0]", "OnPwr=1", "U_Pwr=1", "U_TTL=0", "[Speeds0]", "Baud=24OO", "Koef=8E00"},
       false,
       [](const DeviceImage& i) {
         // The Baud value ends in two letters O, not zeros. The valid Mode=0 and the options above
         // it are dropped, and so is the valid Koef below it.
         EXPECT_EQ(i.Mode, 2);
         EXPECT_EQ(i.ModeOptions[0], 0x07);
         EXPECT_EQ(KoefOf(i, 0), 0x0101u);
       },
       "\"24OO\" - недопустимое целое значение",
       8},
      {"keys and every Koef found before a bad Baud are not taken either",
       {"[Keys]", "Key0=0000000000000000", "[Speeds0]", "Baud=fast", "Koef=1111", "[Speeds7]", "Koef=7777",
        "Baud=9600"},
       false,
       [](const DeviceImage& i) {
         EXPECT_TRUE(KeyIs(i, 0, 0x10));
         EXPECT_EQ(KoefOf(i, 0), 0x0101u);
         // Entry 7 is good in both its lines, and still keeps the baseline: 0x0101 * 8 = 0x0808
         // here, and 10 + 7 = 17 for its baud.
         EXPECT_EQ(KoefOf(i, 7), 0x0808u);
         EXPECT_EQ(BaudOf(i, 0), 10u);
         EXPECT_EQ(BaudOf(i, 7), 17u);
       },
       "\"fast\" - недопустимое целое значение",
       4},
      {"a number beyond 32 bits is not a number",
       {"[Config]", "Mode=4294967296"},
       false,
       [](const DeviceImage& i) { EXPECT_EQ(i.Mode, 2); },
       "\"4294967296\" - недопустимое целое значение",
       2},
      {"the line is counted in the file as it stands, blank lines included",
       {"", "[Config]", "", "Mode=1", "[Modes_1]", "", "", "LD120=on"},
       false,
       [](const DeviceImage& i) {
         // Four of the eight lines are blank; counted without them the bad line would be number 4
         // instead of 8.
         EXPECT_EQ(i.Mode, 2);
         EXPECT_EQ(i.ModeOptions[1], 0x07);
       },
       "\"on\" - недопустимое целое значение",
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for every case, since the case before may have changed the image.
    SetBaseline();
    // One element may hold its own line ends (the line-end case).
    const std::string text = c.lines.size() == 1 ? c.lines[0] : Crlf(c.lines);
    const auto result = Zorbin_data::LoadConfigurationText(text);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.line, c.line);
    // A bad value is a different failure from a text with no known line: here even the failing
    // cases have found something.
    EXPECT_FALSE(result.nothing_found);
    c.check(Image());
  }
}

TEST_F(ConfigFileTest, ATextWithoutAnyKnownLineIsToldAndChangesNothing) {
  const std::vector<std::string> texts = {
      "",
      Crlf({"hello", "world"}),
      Crlf({"[Config]", "[Keys]", "[Speeds0]"}),  // sections alone hold no value
      Crlf({"Mode=1", "Key0=0000000000000000"}),  // values outside their sections are not looked at
      "\x89PNG\r\n\x1a\nIHDR",
  };
  for (const std::string& text : texts) {
    // PrintToString writes control characters as escapes, so the binary text stays readable in a
    // failure message.
    SCOPED_TRACE(::testing::PrintToString(text));
    SetBaseline();
    const DeviceImage before = Image();
    const auto result = Zorbin_data::LoadConfigurationText(text);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.nothing_found);
    EXPECT_EQ(result.line, 0);
    EXPECT_FALSE(result.error.empty());
    // All bytes of the image are compared, including the fields that the file does not carry.
    EXPECT_EQ(std::memcmp(&before, &Image(), sizeof before), 0);
  }
  // One known line is enough, even when its value is not taken (out of range).
  SetBaseline();
  // 9 is out of range for Mode and is not stored, but the line was recognised, and that alone
  // makes the load succeed.
  const auto one = Zorbin_data::LoadConfigurationText(Crlf({"[Config]", "Mode=9"}));
  EXPECT_TRUE(one.ok) << one.error;
  EXPECT_FALSE(one.nothing_found);
}

}  // namespace
