// The converter's settings as data: the active and saved mode, each mode's
// options by name, the keys with the active one, the baud table with its
// active entry and the output voltage, taken from the DeviceImage (what a
// converter holds) or from a settings file, and compared setting by setting.
// For scripts and for checking a converter against a file without going
// through the window's text forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/config_file.h"
#include "image/device_image.h"

namespace Zorbin_data {

// The mode names of the mode table ("USB-TTL", "Zorbin485", ...); nullptr
// outside 0-5.
const char* ModeTableName(int mode);

struct NamedOption {
  const char* name;  // "OnPwr", "U_Pwr", "U_TTL", "LD120", "PU485"
  int value;         // 0 or 1, as the settings file has it
};

struct ModeSettings {
  int number = 0;
  // Only the options that apply to the mode, in the settings file's order;
  // modes 2 and 5 have none.
  std::vector<NamedOption> options;
};

struct BaudEntry {
  unsigned rate = 0;       // Baud * 100
  std::uint16_t koef = 0;  // the coefficient
};

struct Settings {
  int mode = 0;  // the active mode
  // The mode the converter keeps in its memory. A settings file has none:
  // its Mode is both, as a write makes it the active and the saved mode.
  std::optional<int> saved_mode;
  std::array<ModeSettings, kModeCount> modes{};
  int key = 0;                              // index of the active key
  std::array<std::string, kKeyCount> keys;  // key texts, 16 upper-case hex digits
  int speed = 0;                            // index of the active baud entry
  std::array<BaudEntry, kSpeedCount> baud{};
  // Tenths of a volt, as the converter reports it; a file has none.
  std::optional<int> output_voltage;
};

// The settings the image holds after the converter's blocks were read.
Settings SettingsOfImage(const DeviceImage& image);

// The settings a write of the file would leave in a converter holding
// `base`: the file's values taken by the load rules on top of `base` (a
// value the file does not hold keeps the base's). No saved mode and no
// output voltage. `result` tells whether the file loaded;
// when it did not, the returned settings are those of `base`. Image() is
// left as it was.
Settings SettingsOfFile(const std::string& path, const DeviceImage& base, LoadResult* result,
                        LoadRule rule = LoadRule::Window);
Settings SettingsOfText(const std::string& text, const DeviceImage& base, LoadResult* result,
                        LoadRule rule = LoadRule::Window);

// One setting that differs.
struct SettingDifference {
  std::string field;  // "mode", "saved_mode", "modes.1.LD120", "key", "keys.3", "speed", "baud.7.rate", ...
  std::string a, b;   // the two values in their text forms
  std::string text;   // "mode 1 (Zorbin485): LD120 file 1, converter 0"
};

// Every setting in which `a` and `b` differ, in the order of the settings
// file, each in words that name the sides by `a_name` and `b_name`. The
// output voltage is compared only when both have one.
std::vector<SettingDifference> CompareSettings(const Settings& a, const Settings& b, std::string_view a_name,
                                               std::string_view b_name);

}  // namespace Zorbin_data
