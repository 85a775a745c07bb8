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
  // Each element gets its own line end, so an empty string makes a blank line, and an empty vector
  // gives an empty text.
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Writes entry k as two 16-bit values, low byte first: bytes 0 and 1 hold koef, bytes 2 and 3 hold
// baud in hundreds. For 115200 baud the caller passes 1152 = 0x0480, stored as 80 04. Higher bits
// of either value are dropped, and k must be 0 to 7.
void SetSpeed(DeviceImage& image, int k, unsigned koef, unsigned baud) {
  image.Speeds[k].bytes[0] = koef & 0xFF;
  image.Speeds[k].bytes[1] = (koef >> 8) & 0xFF;
  image.Speeds[k].bytes[2] = baud & 0xFF;
  image.Speeds[k].bytes[3] = (baud >> 8) & 0xFF;
}

// The inverse of SetSpeed for the first value. The shift binds tighter than the OR, so bytes 00 8E
// give 0x8E00.
unsigned KoefOf(const DeviceImage& image, int k) { return image.Speeds[k].bytes[0] | image.Speeds[k].bytes[1] << 8; }
// Returns the stored hundreds, not the rate in the file: a file line Baud=9600 reads back here as
// 96.
unsigned BaudOf(const DeviceImage& image, int k) { return image.Speeds[k].bytes[2] | image.Speeds[k].bytes[3] << 8; }

// The window's initial state: nothing read, all keys erased, the default
// baud-rate table.
void SetInitialImage() {
  // Image() gives access to one shared object, so this assignment clears whatever an earlier step
  // stored, and the reference taken next sees the cleared object.
  Image() = {};
  DeviceImage& image = Image();
  // The reset leaves zeros, but an erased key is all FF, so the keys need their own fill. It shows
  // in the text as sixteen F digits per key.
  for (auto& key : image.Keys) key.fill(0xFF);
  // The position in both tables is the entry number, so they must stay in the order of [Speeds0]
  // to [Speeds7] in kInitialFile.
  const unsigned koef[8] = {0x8E00, 0xC700, 0xE380, 0xED00, 0xF1C0, 0xF8F4, 0xFB5A, 0xFDBA};
  // Rates in hundreds: 24 becomes Baud=2400 and 1152 becomes Baud=115200 in the text.
  const unsigned baud[8] = {24, 48, 96, 144, 192, 384, 576, 1152};
  for (int k = 0; k < 8; ++k) SetSpeed(image, k, koef[k], baud[k]);
}

// The exact text the save must give for SetInitialImage, line by line and in this order. There are
// no sections for modes 2 and 5, whose options the file does not carry. The 51 lines hold 528
// characters, and 51 CR LF pairs add 102, which makes the 630 bytes checked below.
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

class ConfigFileTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so this member is constructed before the
  // test body runs and destroyed after it ends.
  Zorbin_data::ScopedImage image_;
};

TEST_F(ConfigFileTest, InitialStateGivesTheKnown630ByteFile) {
  SetInitialImage();
  const std::string text = Zorbin_data::ConfigurationText();
  // Compares the whole text, so section order, key order, digit case and line ends are all fixed
  // by this one check.
  EXPECT_EQ(text, Crlf(kInitialFile));
  // Ties the expected table itself to a known size: changing the writer and kInitialFile together
  // to another length would still fail here.
  EXPECT_EQ(text.size(), 630u);
  // What the save writes passes the strict rule too.
  const auto result = Zorbin_data::LoadConfigurationText(text, Zorbin_data::LoadRule::Exact);
  // Streaming the error shows the refusal's reason in the test log when the load fails.
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.findings.empty());
}

// Every field the file carries, with values that differ per mode, key and
// entry, and with bits set that the file does not carry.
void SetDistinctImage() {
  Image() = {};
  DeviceImage& image = Image();
  // Mode, Key and Speed must stay in the ranges the load accepts (0 to 5, 0 to 7, 0 to 7), or the
  // saved text could not be loaded back.
  image.Mode = 4;
  image.Key = 6;
  image.Speed = 3;
  // The file carries neither ActiveOptions nor SavedMode. They get nonzero values here so that the
  // round trip can show that the load does not bring them back.
  image.ActiveOptions = 0x5A;
  image.SavedMode = 2;
  // The bytes mix carried and uncarried bits. 0xA7, for example, has OnPwr (0x80) and U_TTL (0x20)
  // set, and also 0x07, which the text has no line for.
  const std::uint8_t options[6] = {0xA7, 0x18, 0x55, 0x40, 0x09, 0xFF};
  std::memcpy(image.ModeOptions, options, 6);
  // No value is cut by the cast: the largest, for k = 7 and i = 7, is 112 + 21 + 1 = 134. The
  // eight bytes of a key all differ, so a wrong byte order would show.
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 8; ++i) image.Keys[k][i] = static_cast<std::uint8_t>(k * 16 + i * 3 + 1);
  // The multiplication is done before the mask, and the largest product, 0x1234 * 8 = 0x91A0,
  // still fits in 16 bits. The rates run from 100 to 3719 hundreds, so the text holds exact
  // multiples of 100 up to 371900.
  for (int k = 0; k < 8; ++k) SetSpeed(image, k, 0x1234 * (k + 1) & 0xFFFF, 100 + k * 517);
}

TEST_F(ConfigFileTest, SavedTextLoadsBackEveryField) {
  SetDistinctImage();
  // A copy, not a reference: the shared image is overwritten below, and the comparisons need the
  // values as they were when saved.
  const DeviceImage saved = Image();
  const std::string text = Zorbin_data::ConfigurationText();

  // A different image, then the load.
  Image() = {};
  DeviceImage& image = Image();
  std::memset(image.ModeOptions, 0x00, 6);
  // Modes 2 and 5 and ActiveOptions get values unlike the saved 0x55, 0xFF and 0x5A, so a load
  // that wrote to them would be noticed.
  image.ModeOptions[2] = 0x3C;
  image.ModeOptions[5] = 0x81;
  image.ActiveOptions = 0x11;
  const auto result = Zorbin_data::LoadConfigurationText(text);
  // An ASSERT, since after a failed load the field comparisons below would only add noise.
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.error.empty());
  EXPECT_TRUE(result.findings.empty());

  // Mode, Key and Speed held 0 before the load, so the saved 4, 6 and 3 can only have come from
  // the text.
  EXPECT_EQ(image.Mode, saved.Mode);
  EXPECT_EQ(image.Key, saved.Key);
  EXPECT_EQ(image.Speed, saved.Speed);
  // Modes 0 and 3 carry OnPwr, U_Pwr, U_TTL; modes 1 and 4 carry LD120, PU485.
  const std::uint8_t power = 0xE0, line = 0x18;
  // Only the carried bits can come back, and the others were zero before the load. The saved 0xA7
  // therefore returns as 0xA7 & 0xE0 = 0xA0.
  EXPECT_EQ(image.ModeOptions[0], saved.ModeOptions[0] & power);
  EXPECT_EQ(image.ModeOptions[3], saved.ModeOptions[3] & power);
  // The same with the mask for LD120 (0x10) and PU485 (0x08): mode 1 returns 0x18 whole, while
  // mode 4 returns 0x08 from 0x09.
  EXPECT_EQ(image.ModeOptions[1], saved.ModeOptions[1] & line);
  EXPECT_EQ(image.ModeOptions[4], saved.ModeOptions[4] & line);
  // What the file does not carry stays as the load found it.
  EXPECT_EQ(image.ModeOptions[2], 0x3C);
  EXPECT_EQ(image.ModeOptions[5], 0x81);
  EXPECT_EQ(image.ActiveOptions, 0x11);
  // The saved image had 2 here. Staying at 0 shows that the load leaves SavedMode alone and does
  // not derive it from Mode.
  EXPECT_EQ(image.SavedMode, 0);
  for (int k = 0; k < 8; ++k) {
    // Compares the whole key array. The key number in the message tells which of the eight
    // differs.
    EXPECT_EQ(image.Keys[k], saved.Keys[k]) << "key " << k;
    EXPECT_EQ(KoefOf(image, k), KoefOf(saved, k)) << "entry " << k;
    EXPECT_EQ(BaudOf(image, k), BaudOf(saved, k)) << "entry " << k;
  }
  // And the text of what was loaded is the text that was saved.
  EXPECT_EQ(Zorbin_data::ConfigurationText(), text);
}

TEST_F(ConfigFileTest, FileNameGetsTheExtensionUnlessItHasIt) {
  // Each pair gives a chosen path and the path to write. The extension counts only at the very end
  // of the name and in either letter case. Otherwise .cfg is appended without removing anything,
  // so "a." becomes "a..cfg" and "a.cfg.bak" keeps its own ending.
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
  for (const auto& c : cases) EXPECT_EQ(Zorbin_data::ConfigFileName(c.chosen), c.written) << c.chosen;
}

// The load's rules, each a small file against a known starting image.
struct LoadCase {
  // Shown by SCOPED_TRACE with each failure, since all cases run inside one test.
  const char* name;
  // Joined with CR LF when there are two or more elements. A single element is passed as it
  // stands, so that a case can bring its own line ends.
  std::vector<std::string> lines;
  bool ok;
  // Called after the load whether it succeeded or not, so a refused case can use it to show that
  // the baseline is intact.
  std::function<void(const DeviceImage&)> check;
  const char* error = "";
  int line = 0;  // the line named with the error
};

// Starting image of every case: recognisable values everywhere.
void SetBaseline() {
  Image() = {};
  DeviceImage& image = Image();
  // Differs from the zeros of a cleared image, so "unchanged" and "reset" can be told apart. The
  // same holds for Key and Speed.
  image.Mode = 2;
  image.Key = 3;
  image.Speed = 4;
  // 0x07 lies outside both the 0xE0 and 0x18 option bits. Every carried option thus starts at 0,
  // and losing the neighbouring bits during a load shows up at once.
  std::memset(image.ModeOptions, 0x07, 6);
  // Key k is filled with 0x10 + k, so the fill byte alone says which key it is: key 3 is eight
  // times 0x13.
  for (int k = 0; k < 8; ++k) image.Keys[k].fill(static_cast<std::uint8_t>(0x10 + k));
  // Entry k gets koef 0x0101 * (k + 1) and rate 10 + k, so entry 3 starts as 0x0404 and 13. Both
  // koef bytes are equal, which makes a half-replaced value easy to read.
  for (int k = 0; k < 8; ++k) SetSpeed(image, k, 0x0101 * (k + 1), 10 + k);
}

// True only when all bytes of key k equal fill, so one changed byte is enough to make it false.
bool KeyIs(const DeviceImage& image, int k, std::uint8_t fill) {
  Zorbin_data::KeyCode expected;
  expected.fill(fill);
  return image.Keys[k] == expected;
}

TEST_F(ConfigFileTest, LookupAndConversionRules) {
  // Each case runs on a new baseline with the converting rule. A key text is found anywhere in a
  // line, but the value is what remains after cutting the key's length from the line's start:
  // XMode=5 loses five characters and leaves "=5", which is refused as a number.
  const std::vector<LoadCase> cases = {
      {"sections in another order and blank lines between the lines",
       {"[Speeds1]", "", "Koef=ABCD", "Baud=9600", "", "[Modes_0]", "U_TTL=1", "", "[Config]", "Speed=7", "", "Mode=3",
        "Key=5"},
       true,
       [](const DeviceImage& i) {
         EXPECT_EQ(i.Mode, 3);
         EXPECT_EQ(i.Key, 5);
         EXPECT_EQ(i.Speed, 7);
         // Only U_TTL is named in the section, so its bit 0x20 is added and the baseline 0x07
         // stays, giving 0x27.
         EXPECT_EQ(i.ModeOptions[0], 0x07 | 0x20);
         EXPECT_EQ(KoefOf(i, 1), 0xABCDu);
         EXPECT_EQ(BaudOf(i, 1), 96u);
       }},
      {"a key line with nothing after the key is skipped",
       {"[Config]", "Mode=", "Key=", "Key=6"},
       true,
       [](const DeviceImage& i) {
         // Mode has no other line, so the empty one leaves the baseline 2. For Key the search goes
         // on past the empty line and takes the 6.
         EXPECT_EQ(i.Mode, 2);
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
         // 2 is binary 10, lowest bit 0, so OnPwr is off. 3 is binary 11, lowest bit 1, so U_Pwr
         // is on. The byte becomes 0x47.
         EXPECT_EQ(i.ModeOptions[0], 0x07 | 0x40);  // OnPwr cleared, U_Pwr set
         // -1 has all bits set, so its lowest bit turns PU485 on. With LD120 the byte becomes
         // 0x1F.
         EXPECT_EQ(i.ModeOptions[4], 0x07 | 0x10 | 0x08);
         EXPECT_EQ(i.ModeOptions[1], 0x07);
       }},
      {"Baud is divided by 100, remainder dropped, low 16 bits",
       {"[Speeds0]", "Baud=2450", "[Speeds1]", "Baud=7000000", "[Speeds2]", "Baud=99"},
       true,
       [](const DeviceImage& i) {
         EXPECT_EQ(BaudOf(i, 0), 24u);
         // 7000000 / 100 = 70000 = 0x11170. The low 16 bits are 0x1170 = 4464.
         EXPECT_EQ(BaudOf(i, 1), 70000u & 0xFFFF);
         EXPECT_EQ(BaudOf(i, 2), 0u);
       }},
      {"key values in lower case load the same bytes",
       {"[Keys]", "Key0=0123456789abcdef", "Key7=FEDCBA9876543210"},
       true,
       [](const DeviceImage& i) {
         // The text's first pair of digits goes into the last byte, so 01 lands in byte 7 and EF
         // in byte 0. The outer parentheses are needed because the macro would otherwise split the
         // braced list at its commas.
         EXPECT_EQ(i.Keys[0], (Zorbin_data::KeyCode{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
         EXPECT_EQ(i.Keys[7], (Zorbin_data::KeyCode{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}));
         // Key1 has no line in the section, so it keeps its baseline fill.
         EXPECT_TRUE(KeyIs(i, 1, 0x11));
       }},
      {"without a [Keys] line no key changes, even with Key0= lines elsewhere",
       {"[Config]", "Key0=0000000000000000", "[Speeds0]", "Key1=0000000000000000", "[Modes_1]", "LD120=0"},
       true,
       [](const DeviceImage& i) {
         // The LD120=0 line in this text is what lets the load succeed: without one value line in
         // its own section the file would count as holding nothing known.
         for (int k = 0; k < 8; ++k) EXPECT_TRUE(KeyIs(i, k, static_cast<std::uint8_t>(0x10 + k))) << k;
       }},
      {"a key value of other than 16 characters stops the load",
       {"[Keys]", "Key3=0000000000000000", "Key1=000000000000000"},
       false,
       [](const DeviceImage& i) {
         // The value has 15 digits, one short, and is refused instead of being partly stored.
         EXPECT_TRUE(KeyIs(i, 1, 0x11));
         // Key3 stands before the bad line and is valid, yet it is not stored: a refusal applies
         // to the whole file.
         EXPECT_TRUE(KeyIs(i, 3, 0x13));
       },
       "«Key1=000000000000000» — код ключа — 16 шестнадцатеричных цифр, а здесь символов: 15",
       3},
      {"a missing speed section leaves only that entry",
       [] {
         // The lambda is called on the spot and its result becomes the case's lines, eight
         // sections built in a loop with number 3 left out.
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
             // The baseline values for entry 3: 0x0101 * 4 and 10 + 3.
             EXPECT_EQ(KoefOf(i, 3), 0x0404u);
             EXPECT_EQ(BaudOf(i, 3), 13u);
           } else {
             EXPECT_EQ(KoefOf(i, k), 0xFDBAu) << k;
             EXPECT_EQ(BaudOf(i, k), 1152u) << k;
           }
         }
       }},
      {"Koef pairs from the end; 1 digit nothing, 3 digits first ignored",
       {"[Speeds0]", "Koef=AB", "[Speeds1]", "Koef=5CD", "[Speeds2]", "Koef=7", "[Speeds5]", "Koef=f1c0"},
       true,
       [](const DeviceImage& i) {
         // One pair fills only the low byte. The high byte keeps 0x01 from the baseline 0x0101.
         EXPECT_EQ(KoefOf(i, 0), 0x01ABu);
         // From 5CD the last pair, CD, goes to the low byte. The 5 has no partner and is ignored,
         // so the high byte keeps 0x02.
         EXPECT_EQ(KoefOf(i, 1), 0x02CDu);
         // A single digit makes no pair, so both baseline bytes stay.
         EXPECT_EQ(KoefOf(i, 2), 0x0303u);
         EXPECT_EQ(KoefOf(i, 5), 0xF1C0u);
       }},
      {"a Koef of more than four characters stops the load",
       {"[Speeds5]", "Koef=f1c0", "[Speeds3]", "Koef=18E00"},
       false,
       [](const DeviceImage& i) { EXPECT_EQ(KoefOf(i, 5), 0x0606u); },
       "«Koef=18E00» — коэффициент — 4 шестнадцатеричные цифры, а здесь символов: 5",
       4},
      {"a Koef with a character that is no hex digit stops the load",
       {"[Speeds4]", "Koef=8G00"},
       false,
       [](const DeviceImage& i) { EXPECT_EQ(KoefOf(i, 4), 0x0505u); },
       "«Koef=8G00» — «G» — не шестнадцатеричная цифра, а коэффициент — 4 такие цифры",
       2},
      {"Mode, Key, Speed: the low 8 bits",
       {"[Config]", "Mode=256", "Key=257", "Speed=263"},
       true,
       [](const DeviceImage& i) {
         // 256, 257 and 263 are 0x100, 0x101 and 0x107. The range check sees the low bytes 0, 1
         // and 7, which are all allowed.
         EXPECT_EQ(i.Mode, 0);
         EXPECT_EQ(i.Key, 1);
         EXPECT_EQ(i.Speed, 7);
       }},
      {"a Mode out of range in its low 8 bits stops the load; a sign is allowed",
       {"[Config]", "Speed=+5", "Mode=6"},
       false,
       [](const DeviceImage& i) {
         EXPECT_EQ(i.Mode, 2);
         EXPECT_EQ(i.Speed, 4);
       },
       "«Mode=6» — режим должен быть от 0 до 5",
       3},
      {"a negative Key is out of range in its low 8 bits",
       {"[Config]", "Key=-1"},
       false,
       [](const DeviceImage& i) { EXPECT_EQ(i.Key, 3); },
       "«Key=-1» — номер активного ключа должен быть от 0 до 7",
       2},
      {"a section ends at the next line holding a bracket",
       {"[Config]", "note [x]", "Mode=5", "[Keys", "Key0=0000000000000000", "[Modes_1]", "LD120=0"},
       true,
       [](const DeviceImage& i) {
         // "note [x]" closes [Config], so Mode=5 belongs to no section that is looked at.
         EXPECT_EQ(i.Mode, 2);
         // "[Keys" without its closing bracket does not open the key section. The final LD120=0
         // gives the load one value it does know.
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
         // The text mixes LF and lone CR. Each ends a line by itself, so four settings lines are
         // read from one string.
         EXPECT_EQ(i.Mode, 4);
         EXPECT_EQ(i.Key, 7);
         EXPECT_EQ(i.ModeOptions[1], 0x07 | 0x10);
       }},
      {"a Mode of letters stops the load before anything is stored",
       {"[Config]", "Mode=abc", "Key=5", "[Keys]", "Key0=0000000000000000"},
       false,
       [](const DeviceImage& i) {
         // The valid Key and Key0 after the bad Mode are left out too, so the image never holds a
         // mix of old and new settings.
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
         EXPECT_EQ(i.Mode, 2);
         // A leading space is enough to make the number invalid. Blanks are not trimmed.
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
         // Entry 7 is valid in itself but comes after the bad rate. It keeps 0x0101 * 8, and its
         // rate stays 10 + 7.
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
         EXPECT_EQ(i.Mode, 2);
         EXPECT_EQ(i.ModeOptions[1], 0x07);
       },
       "\"on\" - недопустимое целое значение",
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Done for every case, so that no case depends on what the one before it loaded.
    SetBaseline();
    // One element may hold its own line ends (the line-end case).
    const std::string text = c.lines.size() == 1 ? c.lines[0] : Crlf(c.lines);
    const auto result = Zorbin_data::LoadConfigurationText(text);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.line, c.line);
    // Every case has at least one value line in its own section, so even the refused ones must not
    // be reported as a file with nothing known in it.
    EXPECT_FALSE(result.nothing_found);
    c.check(Image());
  }
}

// Every value that would not reach the image as the file states it, with
// what each rule makes of it: zorbin-cli refuses them all; the window
// converts where the format fixes a conversion (and says what it stored)
// and refuses where it does not.
TEST_F(ConfigFileTest, EveryValueTheSaveCannotWriteIsFoundWithItsLine) {
  using Zorbin_data::FileFault;
  struct Case {
    std::vector<std::string> lines;
    FileFault fault;
    const char* stored;  // what the window's load stored; "" when it refuses
  };
  // Range checks look at the low 8 bits: 261 is 0x105 and loads as 5, -251 also ends in 05, but
  // 265 is 0x109 and its 9 is refused. Rates keep 16 bits after the division by 100: 6553600 gives
  // 65536, stored as 0, and -100 gives -1, stored as 65535 and written as 6553500.
  const std::vector<Case> cases = {
      {{"[Config]", "Mode=9"}, FileFault::OutOfRange, ""},
      {{"[Config]", "Mode=6"}, FileFault::OutOfRange, ""},
      {{"[Config]", "Mode=-1"}, FileFault::OutOfRange, ""},
      {{"[Config]", "Mode=265"}, FileFault::OutOfRange, ""},
      {{"[Config]", "Mode=261"}, FileFault::HighBits, "5"},
      {{"[Config]", "Mode=-251"}, FileFault::HighBits, "5"},
      {{"[Config]", "Mode=abc"}, FileFault::NotDecimal, ""},
      {{"[Config]", "Mode=4294967296"}, FileFault::NotDecimal, ""},
      {{"[Config]", "Mode= 5"}, FileFault::NotDecimal, ""},
      {{"[Config]", "Key=8"}, FileFault::OutOfRange, ""},
      {{"[Config]", "Key=264"}, FileFault::OutOfRange, ""},
      {{"[Config]", "Key=257"}, FileFault::HighBits, "1"},
      {{"[Config]", "Speed=263"}, FileFault::HighBits, "7"},
      {{"[Config]", "Speed=-2"}, FileFault::OutOfRange, ""},
      {{"[Modes_0]", "OnPwr=2"}, FileFault::NotABit, "0"},
      {{"[Modes_3]", "U_TTL=3"}, FileFault::NotABit, "1"},
      {{"[Modes_4]", "PU485=-1"}, FileFault::NotABit, "1"},
      {{"[Modes_1]", "LD120=on"}, FileFault::NotDecimal, ""},
      {{"[Speeds0]", "Baud=2450"}, FileFault::InexactRate, "2400"},
      {{"[Speeds0]", "Baud=99"}, FileFault::InexactRate, "0"},
      {{"[Speeds0]", "Baud=6553600"}, FileFault::InexactRate, "0"},
      {{"[Speeds0]", "Baud=7000000"}, FileFault::InexactRate, "446400"},
      {{"[Speeds0]", "Baud=-100"}, FileFault::InexactRate, "6553500"},
      {{"[Speeds0]", "Baud=24OO"}, FileFault::NotDecimal, ""},
      {{"[Keys]", "Key0=000000000000000"}, FileFault::KeyLength, ""},
      {{"[Keys]", "Key0=00000000000000000"}, FileFault::KeyLength, ""},
      {{"[Keys]", "Key7=FF"}, FileFault::KeyLength, ""},
      {{"[Keys]", "Key1=XYZ0123456789ABC"}, FileFault::KeyDigit, "1111123456789ABC"},
      {{"[Keys]", "Key2=0123456789ABCDEZ"}, FileFault::KeyDigit, "0123456789ABCD0E"},
      {{"[Speeds0]", "Koef=ZZZZ"}, FileFault::KoefDigit, ""},
      {{"[Speeds0]", "Koef=8G00"}, FileFault::KoefDigit, ""},
      {{"[Speeds0]", "Koef=-8E0"}, FileFault::KoefDigit, ""},
      {{"[Speeds0]", "Koef=18E00"}, FileFault::KoefLength, ""},
      {{"[Speeds0]", "Koef=AB"}, FileFault::KoefShort, "01AB"},
      {{"[Speeds0]", "Koef=5CD"}, FileFault::KoefShort, "01CD"},
      {{"[Speeds0]", "Koef=7"}, FileFault::KoefShort, "0101"},
  };
  // Bad key digits work pair by pair. In XYZ0123456789ABC the pairs XY and Z0 start with a bad
  // character, so those two bytes keep the baseline 11. In a key ending in EZ the pair has a valid
  // first digit, so E alone is taken and the byte becomes 0E. A short Koef likewise shows the
  // baseline's 01 in the byte it does not reach.
  for (const Case& c : cases) {
    const std::string text = Crlf(c.lines);
    SCOPED_TRACE(c.lines.back());
    // An empty stored text marks a fault that both rules refuse, so a new convertible case must
    // state what it stores.
    const bool converts = *c.stored != '\0';
    for (const auto rule : {Zorbin_data::LoadRule::Window, Zorbin_data::LoadRule::Exact}) {
      // Inside the rule loop, because the first pass may have changed the image and the second
      // must start from the same values.
      SetBaseline();
      const DeviceImage before = Image();
      const auto result = Zorbin_data::LoadConfigurationText(text, rule);
      // An ASSERT, because front() on an empty vector is undefined. Both rules must report the
      // same single finding, and only the outcome differs.
      ASSERT_EQ(result.findings.size(), 1u);
      const Zorbin_data::FileFinding& f = result.findings.front();
      EXPECT_EQ(f.line, 2);
      EXPECT_EQ(f.text, c.lines.back());
      EXPECT_EQ(f.fault, c.fault);
      EXPECT_EQ(Zorbin_data::LoadConverts(f.fault), converts);
      // The exact rule refuses every finding. The window rule goes on only if the fault has a
      // fixed conversion.
      const bool loads = rule == Zorbin_data::LoadRule::Window && converts;
      EXPECT_EQ(result.ok, loads) << result.error;
      if (loads) {
        EXPECT_EQ(f.stored, c.stored);
        // Takes the value line up to and including "=", adds the stored value and looks for it in
        // a new save. Mode=261 becomes a search for "Mode=5" with its line end, which keeps a
        // longer number from matching.
        EXPECT_EQ(Zorbin_data::ConfigurationText().find(c.lines.back().substr(0, c.lines.back().find('=') + 1) +
                                                        c.stored + "\r\n") != std::string::npos,
                  true)
            << "the next save writes what was stored";
      } else {
        EXPECT_EQ(result.line, 2);
        EXPECT_EQ(result.error, Zorbin_data::RussianRefusalText(f));
        // Compares the raw bytes of the whole struct, so fields that no other check names are
        // covered as well.
        EXPECT_EQ(std::memcmp(&before, &Image(), sizeof before), 0) << "a refused file changes nothing";
      }
    }
  }
}

// The values at the edges of what the save writes, and forms of them it does
// not write but that mean the same value, pass both rules unchanged.
TEST_F(ConfigFileTest, TheEdgesOfWhatTheSaveWritesAreTakenAsTheyStand) {
  // The signs and the leading zero are accepted because the value is what counts: +0 and -0 are 0,
  // and 01 is 1. Hexadecimal digits may be in either case.
  const std::vector<std::string> lines = {
      "[Config]",
      "Mode=5",
      "Key=7",
      "Speed=+0",
      "[Modes_0]",
      "OnPwr=1",
      "U_Pwr=0",
      "U_TTL=01",
      "[Modes_4]",
      "LD120=1",
      "PU485=-0",
      "[Keys]",
      "Key0=0123456789abcdef",
      "Key7=FFFFFFFFFFFFFFFF",
      "[Speeds0]",
      "Baud=0",
      "Koef=0000",
      "[Speeds1]",
      "Baud=6553500",
      "Koef=ffff",
      "[Speeds7]",
      "Baud=100",
      "Koef=fdBA",
  };
  SetBaseline();
  const auto result = Zorbin_data::LoadConfigurationText(Crlf(lines), Zorbin_data::LoadRule::Exact);
  ASSERT_TRUE(result.ok) << result.error;
  // The list must be empty as well: a finding here would mean that one of these forms is treated
  // as altered.
  EXPECT_TRUE(result.findings.empty());
  const DeviceImage& i = Image();
  EXPECT_EQ(i.Mode, 5);
  EXPECT_EQ(i.Key, 7);
  EXPECT_EQ(i.Speed, 0);
  // OnPwr (0x80) and U_TTL (0x20) are added to the baseline 0x07, giving 0xA7.
  EXPECT_EQ(i.ModeOptions[0], 0x07 | 0x80 | 0x20);
  EXPECT_EQ(i.ModeOptions[4], 0x07 | 0x10);
  EXPECT_EQ(i.Keys[0], (Zorbin_data::KeyCode{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
  EXPECT_TRUE(KeyIs(i, 7, 0xFF));
  EXPECT_EQ(KoefOf(i, 0), 0u);
  EXPECT_EQ(BaudOf(i, 0), 0u);
  EXPECT_EQ(KoefOf(i, 1), 0xFFFFu);
  // 6553500 / 100 = 65535, the largest 16-bit value and so the highest rate an entry can hold.
  EXPECT_EQ(BaudOf(i, 1), 65535u);
  EXPECT_EQ(KoefOf(i, 7), 0xFDBAu);
  // 100 is the smallest nonzero rate that is stored without loss.
  EXPECT_EQ(BaudOf(i, 7), 1u);
}

// Every finding of a file is listed in line order, whatever the lookup order;
// the window refuses at the first that it cannot convert, and lists the
// converted ones when it loads.
TEST_F(ConfigFileTest, AllFindingsAreListedInLineOrder) {
  const std::string text = Crlf({"[Speeds2]", "Koef=ZZZZ", "[Config]", "Mode=261", "Key=9", "[Modes_0]", "OnPwr=2"});
  SetBaseline();
  auto result = Zorbin_data::LoadConfigurationText(text);
  // All four are collected even though the first already refuses the file.
  ASSERT_EQ(result.findings.size(), 4u);
  std::vector<int> lines;
  for (const auto& f : result.findings) lines.push_back(f.line);
  EXPECT_EQ(lines, (std::vector<int>{2, 4, 5, 7}));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.line, 2);

  const std::string convertible = Crlf({"[Modes_0]", "OnPwr=2", "[Config]", "Mode=261"});
  // No new baseline is needed, since the refused load above stored nothing.
  result = Zorbin_data::LoadConfigurationText(convertible);
  ASSERT_TRUE(result.ok) << result.error;
  // The ASSERT on the size protects the two indexed reads below.
  ASSERT_EQ(result.findings.size(), 2u);
  EXPECT_EQ(Zorbin_data::RussianConversionText(result.findings[0]), "строка 2 «OnPwr=2» → 0");
  EXPECT_EQ(Zorbin_data::RussianConversionText(result.findings[1]), "строка 4 «Mode=261» → 5");
  // Must be read before the next load call. 261 was stored as its low 8 bits, 5.
  EXPECT_EQ(Image().Mode, 5);
  EXPECT_FALSE(Zorbin_data::LoadConfigurationText(convertible, Zorbin_data::LoadRule::Exact).ok);
}

TEST_F(ConfigFileTest, FindingsReadInEnglishAndRussian) {
  // The English text gives the line number and the rule. The Russian one leaves the number out,
  // and for text that is no decimal number it shows the value alone. The Key2 literal is split
  // after \x1b because the following c is a hexadecimal digit and would join the escape. Its 16
  // bytes pass the length check, so the first bad character is what gets reported.
  const struct {
    std::vector<std::string> lines;
    const char* english;
    const char* russian;
  } cases[] = {
      {{"[Config]", "Mode=9"}, "line 2: \"Mode=9\": the mode must be 0 to 5", "«Mode=9» — режим должен быть от 0 до 5"},
      {{"[Config]", "Mode=abc"},
       "line 2: \"Mode=abc\": the mode must be 0 to 5",
       "\"abc\" - недопустимое целое значение"},
      {{"[Config]", "Key=8"},
       "line 2: \"Key=8\": the active key must be 0 to 7",
       "«Key=8» — номер активного ключа должен быть от 0 до 7"},
      {{"[Config]", "Speed=8"},
       "line 2: \"Speed=8\": the active baud-rate entry must be 0 to 7",
       "«Speed=8» — номер активной скорости должен быть от 0 до 7"},
      {{"[Modes_1]", "LD120=2"},
       "line 2: \"LD120=2\": an option must be 0 or 1",
       "«LD120=2» — значение параметра должно быть 0 или 1"},
      {{"[Speeds3]", "Baud=2450"},
       "line 2: \"Baud=2450\": the rate must be a multiple of 100 from 0 to 6553500",
       "«Baud=2450» — скорость должна быть кратна 100, от 0 до 6553500"},
      {{"[Keys]", "Key0=123456789ABCDEF"},
       "line 2: \"Key0=123456789ABCDEF\": a key must be 16 hexadecimal digits (it has 15)",
       "«Key0=123456789ABCDEF» — код ключа — 16 шестнадцатеричных цифр, а здесь символов: 15"},
      {{"[Keys]", "Key1=XYZ0123456789ABC"},
       "line 2: \"Key1=XYZ0123456789ABC\": a key must be 16 hexadecimal digits; 'X' is not one",
       "«Key1=XYZ0123456789ABC» — «X» — не шестнадцатеричная цифра, а код ключа — 16 таких цифр"},
      {{"[Speeds0]", "Koef=ZZZZ"},
       "line 2: \"Koef=ZZZZ\": the coefficient must be 4 hexadecimal digits; 'Z' is not one",
       "«Koef=ZZZZ» — «Z» — не шестнадцатеричная цифра, а коэффициент — 4 такие цифры"},
      {{"[Speeds0]", "Koef=8E0"},
       "line 2: \"Koef=8E0\": the coefficient must be 4 hexadecimal digits (it has 3)",
       "«Koef=8E0» — коэффициент — 4 шестнадцатеричные цифры, а здесь символов: 3"},
      // What is no printable ASCII is shown as its code, and a long line cut.
      {{"[Keys]",
        "Key2=\x1b"
        "c\xd0\x96" +
            std::string(12, '0')},
       "line 2: \"Key2=\\x1B"
       "c\\xD0\\x96"
       "000000000000\": a key must be 16 hexadecimal digits; '\\x1B' is not one",
       "«Key2=\\x1B"
       "c\\xD0\\x96"
       "000000000000» — «\\x1B» — не шестнадцатеричная цифра, а код ключа — 16 таких цифр"},
      {{"[Config]", "Mode=" + std::string(70, '7')},
       "line 2: \"Mode="
       "7777777777777777777777777777777777777777777777777777777...\": the mode must be 0 to 5",
       "\""
       "7777777777777777777777777777777777777777777777777777777777777777777777"
       "\" - недопустимое целое значение"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    SetBaseline();
    // Under the exact rule each of these files is refused, including those the window would
    // convert.
    const auto result = Zorbin_data::LoadConfigurationText(Crlf(c.lines), Zorbin_data::LoadRule::Exact);
    ASSERT_EQ(result.findings.size(), 1u);
    EXPECT_EQ(Zorbin_data::EnglishFindingText(result.findings.front()), c.english);
    EXPECT_EQ(Zorbin_data::RussianRefusalText(result.findings.front()), c.russian);
  }
}

TEST_F(ConfigFileTest, ATextWithoutAnyKnownLineIsToldAndChangesNothing) {
  // An empty text, plain words, sections without values, values without sections and binary bytes:
  // none has a value line inside its own section.
  const std::vector<std::string> texts = {
      "",
      Crlf({"hello", "world"}),
      Crlf({"[Config]", "[Keys]", "[Speeds0]"}),  // sections alone hold no value
      Crlf({"Mode=1", "Key0=0000000000000000"}),  // values outside their sections are not looked at
      "\x89PNG\r\n\x1a\nIHDR",
  };
  for (const std::string& text : texts) {
    // PrintToString escapes the control and binary bytes, so the trace stays readable.
    SCOPED_TRACE(::testing::PrintToString(text));
    SetBaseline();
    const DeviceImage before = Image();
    const auto result = Zorbin_data::LoadConfigurationText(text);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.nothing_found);
    // No single line is at fault, so line stays 0, though an error text is still given.
    EXPECT_EQ(result.line, 0);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(std::memcmp(&before, &Image(), sizeof before), 0);
  }
  // One known line is enough, even when its value is refused: the file is a
  // settings file with a fault, and is told as that.
  SetBaseline();
  const auto one = Zorbin_data::LoadConfigurationText(Crlf({"[Config]", "Mode=9"}));
  EXPECT_FALSE(one.ok);
  EXPECT_FALSE(one.nothing_found);
  EXPECT_EQ(one.line, 2);
}

}  // namespace
