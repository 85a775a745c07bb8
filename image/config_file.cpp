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

// One load in progress: the lines, the image, the first fault.
class Loader {
 public:
  Loader(std::vector<std::string> lines, DeviceImage& image) : lines_(std::move(lines)), image_(image) {}

  // A decimal value; false (and the load stops) when present but not a number.
  // *found tells whether the key was there at all.
  bool Decimal(const std::string& section, const char* key, std::int64_t* value, bool* found) {
    std::string text;
    std::size_t index = 0;
    *found = Find(section, key, &text, &index);
    if (!*found) return true;
    if (!ParseDecimal(text, value)) {
      error_ = NotAnInteger(text);
      error_line_ = static_cast<int>(index) + 1;
      return false;
    }
    return true;
  }

  // Mode, Key, Speed: the low 8 bits, kept only when they are in range, so
  // that nothing later indexes a table or sends the device a selector it does
  // not have; the field otherwise keeps its value.
  bool Index(const char* key, int limit, std::uint8_t* field) {
    std::int64_t v = 0;
    bool found = false;
    if (!Decimal("[Config]", key, &v, &found)) return false;
    if (!found) return true;
    const std::uint8_t low = static_cast<std::uint8_t>(v & 0xFF);
    if (low < limit) *field = low;
    return true;
  }

  bool Option(const std::string& section, const OptionLine& option, int mode) {
    std::int64_t v = 0;
    bool found = false;
    if (!Decimal(section, option.key, &v, &found)) return false;
    if (!found) return true;
    std::uint8_t& byte = image_.ModeOptions[mode];
    byte = (v & 1) ? static_cast<std::uint8_t>(byte | option.bit) : static_cast<std::uint8_t>(byte & ~option.bit);
    return true;
  }

  // A key value is taken only when it has the length of a key text: a shorter
  // or longer value would overwrite part of a key and leave a code that
  // nobody entered.
  void KeyValue(int k) {
    std::string text;
    if (!Find("[Keys]", "Key" + std::to_string(k) + "=", &text)) return;
    if (text.size() != 16) return;
    ParseKeyText(text, k, image_);
  }

  void KoefValue(int k) {
    std::string text;
    if (Find(SectionName("Speeds", k), "Koef=", &text)) ParseKoefFileText(text, image_.Speeds[k]);
  }

  bool BaudValue(int k) {
    std::int64_t v = 0;
    bool found = false;
    if (!Decimal(SectionName("Speeds", k), "Baud=", &v, &found)) return false;
    if (!found) return true;
    const auto baud = static_cast<std::uint16_t>((v / 100) & 0xFFFF);
    image_.Speeds[k].bytes[2] = static_cast<std::uint8_t>(baud & 0xFF);
    image_.Speeds[k].bytes[3] = static_cast<std::uint8_t>(baud >> 8);
    return true;
  }

  LoadResult Run() {
    if (!Index("Mode=", kModeCount, &image_.Mode) || !Index("Key=", kKeyCount, &image_.Key) ||
        !Index("Speed=", kSpeedCount, &image_.Speed))
      return Fail();
    for (const ModeSection& s : kModeSections) {
      const std::string section = SectionName("Modes_", s.mode);
      for (int i = 0; i < s.count; ++i)
        if (!Option(section, s.options[i], s.mode)) return Fail();
    }
    for (int k = 0; k < kKeyCount; ++k) KeyValue(k);
    for (int k = 0; k < kSpeedCount; ++k) KoefValue(k);
    for (int k = 0; k < kSpeedCount; ++k)
      if (!BaudValue(k)) return Fail();
    if (found_ == 0) {
      LoadResult nothing{false, "В файле не найдено ни одной строки настроек.", 0, true};
      return nothing;
    }
    return {true, {}};
  }

 private:
  LoadResult Fail() { return {false, error_, error_line_}; }

  // The value lookup, counting what it finds.
  bool Find(const std::string& section, const std::string& key, std::string* value, std::size_t* index = nullptr) {
    if (!FindConfigValue(lines_, section, key, value, index)) return false;
    ++found_;
    return true;
  }

  std::vector<std::string> lines_;
  DeviceImage& image_;
  std::string error_;
  int error_line_ = 0;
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

LoadResult LoadConfigurationText(const std::string& text) {
  try {
    // A file that stops half-way must not leave half of itself behind: the
    // window would go on showing the old settings while the next save wrote
    // the mixture to the device.
    DeviceImage loaded = Image();
    LoadResult result = Loader(SplitLines(text), loaded).Run();
    if (result.ok) TakeFileFields(loaded, Image());
    return result;
  } catch (const std::exception& e) {  // out of memory on a huge file
    return {false, e.what()};
  }
}

}  // namespace Zorbin_data
