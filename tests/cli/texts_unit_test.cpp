// The words of zorbin-cli: the loader's texts in English, steps in plain
// words, wrapping at word boundaries, the nearest name, and SHA-256.
#include "cli/texts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/comand_class.h"

namespace {

using namespace zorbin_cli;

// File errors lose the path, even one with a blank in it, and keep the reason after the colon; the
// quoted value of a bad number stays. An unknown Russian message is quoted whole behind an English
// lead, so its content is not lost.
TEST(CliTexts, TheLoadersMessagesComeOutInEnglish) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"В файле не найдено ни одной строки настроек.", "not one settings line was found in the file"},
      {"\"abc\" - недопустимое целое значение", "\"abc\" is not a whole number"},
      {"\"ZZZZ\" - недопустимое шестнадцатеричное значение", "\"ZZZZ\" is not a hexadecimal number"},
      {"Не удалось открыть файл \"/tmp/a b.cfg\": No such file or directory",
       "cannot open the file: No such file or directory"},
      {"Не удалось открыть файл \"/tmp/x\": это не обычный файл", "cannot open the file: not a regular file"},
      {"Не удалось прочитать файл \"/tmp/x\": Input/output error", "cannot read the file: Input/output error"},
      {"already English", "already English"},
      {"Неизвестная ошибка", "the file is refused (in the window's words: Неизвестная ошибка)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnglishLoadError(c.in), c.out) << c.in;
}

// Step and argument decide the words together: 0x00 and 0xFF turn the same StepDeviceCommand into
// a plain restart or one into the boot loader.
TEST(CliTexts, StepsAreSaidInWords) {
  using namespace Comand_class;
  const struct {
    StepCode step;
    std::uint8_t argument;
    const char* words;
  } cases[] = {
      {StepWriteBlock, 0x63, "writing the baud-rate table"},
      {StepReadBlock, 0x43, "reading keys 1-4"},
      {StepWriteBlock, 0x30, "selecting mode 3"},
      {StepDeviceCommand, 0x00, "restarting the converter"},
      {StepDeviceCommand, 0xFF, "restarting the converter into its boot loader"},
      {StepReadInfo, 0, "reading the identification"},
  };
  for (const auto& c : cases) {
    const std::string words = StepActivity(StepName(c.step), c.argument);
    EXPECT_EQ(words, c.words);
    // Guards the table as well: a row whose expected words held a step's identifier would pass the
    // comparison above and fail here.
    EXPECT_EQ(words.find("Step"), std::string::npos);
  }
}

TEST(CliTexts, WrapBreaksAtBlanksWithinTheWidth) {
  const std::string text =
      "Write the settings of FILE to every converter found, or to each PORT named, all at once: "
      "each converter by a worker process of its own.";
  const std::string wrapped = Wrap(text, 40, 4);
  std::istringstream lines(wrapped);
  std::string line, joined;
  bool first = true;
  for (std::string l; std::getline(lines, l);) {
    // Measured before the indent comes off, so its four blanks count towards the 40 and leave 36
    // for words.
    EXPECT_LE(l.size(), 40u) << l;
    if (!first) {
      EXPECT_EQ(l.rfind("    ", 0), 0u) << l;
      l.erase(0, 4);
    }
    // One blank stands in for each line break, so a word lost, cut or doubled by Wrap shows in the
    // joined text.
    joined += (first ? "" : " ") + l;
    first = false;
  }
  EXPECT_EQ(joined, text) << "only blanks became line breaks";
  // A word longer than the width stands alone rather than being cut.
  EXPECT_EQ(Wrap("a /very/long/path/name b", 10), "a\n/very/long/path/name\nb");
  // A line break already in the text is kept although both words fit in 80, and the line after it
  // is indented too.
  EXPECT_EQ(Wrap("two\nlines", 80, 2), "two\n  lines");
}

TEST(CliTexts, TheNearestNameOfATypo) {
  const std::vector<std::string> commands = {"list",    "info",    "read", "write",  "apply",
                                             "station", "restart", "boot", "update", "key"};
  EXPECT_EQ(Nearest("lst", commands), "list");
  EXPECT_EQ(Nearest("wrte", commands), "write");
  EXPECT_EQ(Nearest("statoin", commands), "station");
  // With no name close enough the answer is empty, not the least bad of the list.
  EXPECT_EQ(Nearest("frobnicate", commands), "");
  // Swapping the last two letters gives --json, while --jobs differs in three places.
  EXPECT_EQ(Nearest("--jsno", {"--json", "--jobs", "--all"}), "--json");
}

TEST(CliTexts, Sha256OfKnownTexts) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(std::string(1000, 'a')).size(), 64u);
  // These 56 bytes, the padding byte and the 8-byte length make 65, one more than a 64-byte block
  // holds, so the padding runs into a second block.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
