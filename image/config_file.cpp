// The configuration file's text: the 51 lines the save writes, the name it
// writes to, and the load's value lookup and conversions into the
// DeviceImage. The file system side is in config_file_posix.cpp and
// config_file_win32.cpp.
//
// The reader is deliberately not an INI parser: it keeps the tool's original
// lookup rules (section found by substring, ends at the next line holding a
// "[", key expected at the start of a line, every lookup from the top), so
// that every file an earlier version wrote or accepted loads the same way.
#include "image/config_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string_view>
#include <utility>

#include "base/platform_common.h"
#include "image/device_image.h"
#include "image/text_forms.h"

namespace Zorbin_data {
namespace {

const char* const kEol = "\r\n";

// The option lines of one mode section: key text and its bit.
struct OptionLine {
  const char* key;
  std::uint8_t bit;
};
constexpr OptionLine kPowerOptions[] = {
    {"OnPwr=", ModeBit::OnPwr}, {"U_Pwr=", ModeBit::U_Pwr}, {"U_TTL=", ModeBit::U_TTL}};
constexpr OptionLine kLineOptions[] = {{"LD120=", ModeBit::LD120}, {"PU485=", ModeBit::PU485}};

// The four modes the file carries, with their options.
struct ModeSection {
  int mode;
  const OptionLine* options;
  int count;
};
constexpr ModeSection kModeSections[] = {
    {0, kPowerOptions, 3}, {1, kLineOptions, 2}, {3, kPowerOptions, 3}, {4, kLineOptions, 2}};

std::string SectionName(const char* prefix, int n) { return std::string("[") + prefix + std::to_string(n) + "]"; }

// A decimal integer as the original conversion accepted it: an optional
// sign and decimal digits, within 32 bits, nothing else (no blanks).
bool ParseDecimal(std::string_view text, std::int64_t* value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  *value = v;
  return true;
}

// The same wording as the list conversions use, since both reach the user
// through the same error report.
std::string NotAnInteger(const std::string& text) { return "\"" + text + "\" - недопустимое целое значение"; }

// A line of the file as a message shows it: the file is ASCII, so anything
// else (a control character, a byte of another encoding) is written as \xNN
// rather than sent to a terminal or a label; a long line is cut.
std::string Shown(std::string_view text) {
  constexpr std::size_t kMost = 60;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == kMost) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// By hand: the window sets the run-time library's locale, and the file's
// digits are ASCII whatever it says.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first character of a value that is no hexadecimal digit.
std::string FirstNonHex(const std::string& value) {
  const auto it = std::find_if(value.begin(), value.end(), [](char c) { return !IsHex(c); });
  return it == value.end() ? std::string() : Shown(std::string_view(&*it, 1));
}

bool IsOptionKey(const std::string& key) {
  const std::string text = key + "=";
  for (const OptionLine& o : kPowerOptions)
    if (text == o.key) return true;
  for (const OptionLine& o : kLineOptions)
    if (text == o.key) return true;
  return false;
}

bool IsKeyCodeKey(const std::string& key) { return key.size() == 4 && key.compare(0, 3, "Key") == 0; }

// Splits at LF, CR LF or a lone CR, as the original's string list did, so a
// file edited anywhere reads as the same lines.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.emplace_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool AllHex(std::string_view text) { return std::all_of(text.begin(), text.end(), IsHex); }

// One load in progress: the lines, the image, what was found and how.
class Loader {
 public:
  Loader(std::vector<std::string> lines, DeviceImage& image, LoadRule rule)
      : lines_(std::move(lines)), image_(image), rule_(rule) {}

  // A decimal value; false when the key is not there or its value is no
  // number (a finding).
  bool Decimal(const std::string& section, const std::string& key, std::int64_t* value) {
    if (!Find(section, key)) return false;
    if (ParseDecimal(value_, value)) return true;
    Note(FileFault::NotDecimal);
    return false;
  }

  // Mode, Key, Speed: the low 8 bits, as the format says; a value whose low
  // bits are still outside the range is refused rather than stored, since
  // the presentation indexes tables with it and the device has no such
  // selector.
  void Index(const char* key, int limit, std::uint8_t* field) {
    std::int64_t v = 0;
    if (!Decimal("[Config]", key, &v)) return;
    const std::uint8_t low = static_cast<std::uint8_t>(v & 0xFF);
    if (low >= limit) return Note(FileFault::OutOfRange);
    *field = low;
    if (v != low) Note(FileFault::HighBits, std::to_string(low));
  }

  void Option(const std::string& section, const OptionLine& option, int mode) {
    std::int64_t v = 0;
    if (!Decimal(section, option.key, &v)) return;
    std::uint8_t& byte = image_.ModeOptions[mode];
    byte = WithOption(byte, option.bit, (v & 1) != 0);
    if (v != 0 && v != 1) Note(FileFault::NotABit, (v & 1) ? "1" : "0");
  }

  // What a key value of other than 16 characters means is not settled by
  // the format: a shorter or longer value would overwrite part of a key and
  // leave a code that nobody entered, so it is refused. Sixteen characters
  // with other than digits among them follow the key text's own rule.
  void KeyValue(int k) {
    if (!Find("[Keys]", "Key" + std::to_string(k) + "=")) return;
    if (value_.size() != 16) return Note(FileFault::KeyLength);
    ParseKeyText(value_, k, image_);
    if (!AllHex(value_)) Note(FileFault::KeyDigit, KeyText(image_.Keys[k]));
  }

  // Up to four digits follow the format's pairs-from-the-end rule; a longer
  // value, or a character that is no digit, has no rule and is refused.
  void KoefValue(int k) {
    if (!Find(SectionName("Speeds", k), "Koef=")) return;
    if (value_.size() > 4) return Note(FileFault::KoefLength);
    if (!AllHex(value_)) return Note(FileFault::KoefDigit);
    ParseKoefFileText(value_, image_.Speeds[k]);
    if (value_.size() < 4) Note(FileFault::KoefShort, KoefFileText(image_.Speeds[k]));
  }

  void BaudValue(int k) {
    std::int64_t v = 0;
    if (!Decimal(SectionName("Speeds", k), "Baud=", &v)) return;
    const auto baud = static_cast<std::uint16_t>((v / 100) & 0xFFFF);
    SpeedEntry& e = image_.Speeds[k];
    e.bytes[2] = static_cast<std::uint8_t>(baud & 0xFF);
    e.bytes[3] = static_cast<std::uint8_t>(baud >> 8);
    if (v != static_cast<std::int64_t>(baud) * 100) Note(FileFault::InexactRate, RateText(e));
  }

  LoadResult Run() {
    Index("Mode=", kModeCount, &image_.Mode);
    Index("Key=", kKeyCount, &image_.Key);
    Index("Speed=", kSpeedCount, &image_.Speed);
    for (const ModeSection& s : kModeSections) {
      const std::string section = SectionName("Modes_", s.mode);
      for (int i = 0; i < s.count; ++i) Option(section, s.options[i], s.mode);
    }
    for (int k = 0; k < kKeyCount; ++k) KeyValue(k);
    for (int k = 0; k < kSpeedCount; ++k) KoefValue(k);
    for (int k = 0; k < kSpeedCount; ++k) BaudValue(k);

    LoadResult result;
    if (found_ == 0) {
      result.error = "В файле не найдено ни одной строки настроек.";
      result.nothing_found = true;
      return result;
    }
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const FileFinding& a, const FileFinding& b) { return a.line < b.line; });
    for (const FileFinding& f : findings_) {
      if (rule_ == LoadRule::Window && LoadConverts(f.fault)) continue;
      result.error = RussianRefusalText(f);
      result.line = f.line;
      break;
    }
    result.ok = result.error.empty();
    result.findings = std::move(findings_);
    return result;
  }

 private:
  // The value lookup, counting what it finds and keeping where.
  bool Find(const std::string& section, const std::string& key) {
    std::size_t index = 0;
    if (!FindConfigValue(lines_, section, key, &value_, &index)) return false;
    ++found_;
    line_ = index;
    key_ = key.substr(0, key.size() - 1);
    return true;
  }

  // A finding about the value found last.
  void Note(FileFault fault, std::string stored = {}) {
    FileFinding f;
    f.line = static_cast<int>(line_) + 1;
    f.text = lines_[line_];
    f.key = key_;
    f.value = value_;
    f.fault = fault;
    f.stored = std::move(stored);
    findings_.push_back(std::move(f));
  }

  std::vector<std::string> lines_;
  DeviceImage& image_;
  LoadRule rule_;
  std::string value_;  // of the last value found
  std::size_t line_ = 0;
  std::string key_;
  std::vector<FileFinding> findings_;
  int found_ = 0;
};

// The fields the file carries, from the image a load filled into the one
// the window shows.
void TakeFileFields(const DeviceImage& from, DeviceImage& to) {
  to.Mode = from.Mode;
  to.Key = from.Key;
  to.Speed = from.Speed;
  std::copy(std::begin(from.ModeOptions), std::end(from.ModeOptions), std::begin(to.ModeOptions));
  std::copy(std::begin(from.Keys), std::end(from.Keys), std::begin(to.Keys));
  std::copy(std::begin(from.Speeds), std::end(from.Speeds), std::begin(to.Speeds));
}

}  // namespace

std::string ConfigurationText() {
  const DeviceImage& image = Image();
  std::string out;
  out.reserve(700);
  auto line = [&out](const std::string& text) {
    out += text;
    out += kEol;
  };
  line("[Config]");
  line("Mode=" + std::to_string(image.Mode));
  line("Key=" + std::to_string(image.Key));
  line("Speed=" + std::to_string(image.Speed));
  for (const ModeSection& s : kModeSections) {
    line(SectionName("Modes_", s.mode));
    for (int i = 0; i < s.count; ++i)
      line(std::string(s.options[i].key) + ((image.ModeOptions[s.mode] & s.options[i].bit) ? "1" : "0"));
  }
  line("[Keys]");
  for (int k = 0; k < kKeyCount; ++k) line("Key" + std::to_string(k) + "=" + KeyText(image.Keys[k]));
  for (int k = 0; k < kSpeedCount; ++k) {
    line(SectionName("Speeds", k));
    line("Baud=" + RateText(image.Speeds[k]));
    line("Koef=" + KoefFileText(image.Speeds[k]));
  }
  return out;
}

std::string ConfigFileName(const std::string& chosen) {
  return Platform::HasExtension(chosen, ".cfg") ? chosen : chosen + ".cfg";
}

bool FindConfigValue(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
                     std::string* value, std::size_t* line_index) {
  std::size_t i = 0;
  while (i < lines.size() && lines[i].find(section) == std::string::npos) ++i;
  if (i == lines.size()) return false;
  for (++i; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find('[') != std::string::npos) return false;
    if (line.size() > key.size() && line.find(key) != std::string::npos) {
      *value = line.substr(key.size());
      if (line_index) *line_index = i;
      return true;
    }
  }
  return false;
}

bool LoadConverts(FileFault fault) {
  switch (fault) {
    case FileFault::HighBits:
    case FileFault::NotABit:
    case FileFault::InexactRate:
    case FileFault::KeyDigit:
    case FileFault::KoefShort:
      return true;
    case FileFault::NotDecimal:
    case FileFault::OutOfRange:
    case FileFault::KeyLength:
    case FileFault::KoefLength:
    case FileFault::KoefDigit:
      break;
  }
  return false;
}

std::string EnglishFindingText(const FileFinding& f) {
  std::string why;
  const std::string length = std::to_string(f.value.size());
  if (f.key == "Mode") {
    why = "the mode must be 0 to 5";
  } else if (f.key == "Key") {
    why = "the active key must be 0 to 7";
  } else if (f.key == "Speed") {
    why = "the active baud-rate entry must be 0 to 7";
  } else if (f.key == "Baud") {
    why = "the rate must be a multiple of 100 from 0 to 6553500";
  } else if (f.key == "Koef") {
    why = "the coefficient must be 4 hexadecimal digits";
    why += f.fault == FileFault::KoefDigit ? "; '" + FirstNonHex(f.value) + "' is not one" : " (it has " + length + ")";
  } else if (IsKeyCodeKey(f.key)) {
    why = "a key must be 16 hexadecimal digits";
    why += f.fault == FileFault::KeyDigit ? "; '" + FirstNonHex(f.value) + "' is not one" : " (it has " + length + ")";
  } else if (IsOptionKey(f.key)) {
    why = "an option must be 0 or 1";
  } else {
    why = "not a value the tool writes";
  }
  return "line " + std::to_string(f.line) + ": \"" + Shown(f.text) + "\": " + why;
}

std::string RussianRefusalText(const FileFinding& f) {
  if (f.fault == FileFault::NotDecimal) return NotAnInteger(f.value);
  std::string why;
  const std::string length = std::to_string(f.value.size());
  if (f.key == "Mode") {
    why = "режим должен быть от 0 до 5";
  } else if (f.key == "Key") {
    why = "номер активного ключа должен быть от 0 до 7";
  } else if (f.key == "Speed") {
    why = "номер активной скорости должен быть от 0 до 7";
  } else if (f.key == "Baud") {
    why = "скорость должна быть кратна 100, от 0 до 6553500";
  } else if (f.key == "Koef") {
    why = f.fault == FileFault::KoefDigit
              ? "«" + FirstNonHex(f.value) + "» — не шестнадцатеричная цифра, а коэффициент — 4 такие цифры"
              : "коэффициент — 4 шестнадцатеричные цифры, а здесь символов: " + length;
  } else if (IsKeyCodeKey(f.key)) {
    why = f.fault == FileFault::KeyDigit
              ? "«" + FirstNonHex(f.value) + "» — не шестнадцатеричная цифра, а код ключа — 16 таких цифр"
              : "код ключа — 16 шестнадцатеричных цифр, а здесь символов: " + length;
  } else if (IsOptionKey(f.key)) {
    why = "значение параметра должно быть 0 или 1";
  } else {
    why = "такое значение программа не записывает";
  }
  return "«" + Shown(f.text) + "» — " + why;
}

std::string RussianConversionText(const FileFinding& f) {
  return "строка " + std::to_string(f.line) + " «" + Shown(f.text) + "» → " + f.stored;
}

LoadResult LoadConfigurationText(const std::string& text, LoadRule rule) {
  try {
    // A file that stops half-way must not leave half of itself behind: the
    // window would go on showing the old settings while the next save wrote
    // the mixture to the device.
    DeviceImage loaded = Image();
    LoadResult result = Loader(SplitLines(text), loaded, rule).Run();
    if (result.ok) TakeFileFields(loaded, Image());
    return result;
  } catch (const std::exception& e) {  // out of memory on a huge file
    LoadResult failed;
    failed.error = e.what();
    return failed;
  }
}

}  // namespace Zorbin_data
