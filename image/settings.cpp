// The settings as data, and their comparison.
#include "image/settings.h"

#include <cstdio>

#include "image/presentation.h"
#include "image/text_forms.h"

namespace Zorbin_data {
namespace {

struct OptionBit {
  const char* name;
  std::uint8_t bit;  // in a ModeOptions byte
};

// The options of each mode, in the order the settings file writes them.
constexpr OptionBit kTtlOptions[] = {{"OnPwr", ModeBit::OnPwr}, {"U_Pwr", ModeBit::U_Pwr}, {"U_TTL", ModeBit::U_TTL}};
constexpr OptionBit kLineOptions[] = {{"LD120", ModeBit::LD120}, {"PU485", ModeBit::PU485}};

std::vector<NamedOption> OptionsOf(int mode, std::uint8_t byte) {
  std::vector<NamedOption> out;
  auto take = [&](const auto& table) {
    for (const OptionBit& o : table) out.push_back({o.name, (byte & o.bit) ? 1 : 0});
  };
  if (mode == 0 || mode == 3) take(kTtlOptions);
  if (mode == 1 || mode == 4) take(kLineOptions);
  return out;
}

std::string Hex4(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v));
  return text;
}

std::string ModeText(int mode) {
  const char* name = ModeTableName(mode);
  return std::to_string(mode) + (name ? std::string(" (") + name + ")" : std::string());
}

std::string Volts(int tenths) { return VoltageLabel(static_cast<std::uint8_t>(tenths), '.') + " V"; }

class Comparison {
 public:
  Comparison(std::string_view a_name, std::string_view b_name) : a_name_(a_name), b_name_(b_name) {}

  // `what` names the setting; the values follow with the sides' names.
  void Check(const std::string& field, const std::string& what, const std::string& a, const std::string& b) {
    if (a == b) return;
    out_.push_back({field, a, b, what + " " + a_name_ + " " + a + ", " + b_name_ + " " + b});
  }
  std::vector<SettingDifference> Take() { return std::move(out_); }

 private:
  std::string a_name_, b_name_;
  std::vector<SettingDifference> out_;
};

}  // namespace

const char* ModeTableName(int mode) {
  static const char* const kNames[kModeCount] = {"USB-TTL", "Zorbin485", "Zorbin232", "RS232-TTL", "RS232-RS485", "TM"};
  return mode >= 0 && mode < kModeCount ? kNames[mode] : nullptr;
}

Settings SettingsOfImage(const DeviceImage& image) {
  Settings s;
  s.mode = image.Mode;
  s.saved_mode = image.SavedMode;
  for (int m = 0; m < kModeCount; ++m) s.modes[static_cast<std::size_t>(m)] = {m, OptionsOf(m, image.ModeOptions[m])};
  s.key = image.Key;
  for (int k = 0; k < kKeyCount; ++k) s.keys[static_cast<std::size_t>(k)] = KeyText(image.Keys[k]);
  s.speed = image.Speed;
  for (int k = 0; k < kSpeedCount; ++k) {
    const SpeedEntry& e = image.Speeds[k];
    s.baud[static_cast<std::size_t>(k)] = {static_cast<unsigned>(Baud(e)) * 100u, Koef(e)};
  }
  s.output_voltage = image.OutputVoltage;
  return s;
}

namespace {

// The settings `load` leaves on `base`, Image() kept as it was.
template <typename Load>
Settings SettingsLoadedOver(const DeviceImage& base, LoadResult* result, Load load) {
  DeviceImage& image = Image();
  const DeviceImage before = image;
  image = base;
  *result = load();
  Settings s = SettingsOfImage(image);
  image = before;
  s.saved_mode.reset();
  s.output_voltage.reset();
  return s;
}

}  // namespace

Settings SettingsOfText(const std::string& text, const DeviceImage& base, LoadResult* result, LoadRule rule) {
  return SettingsLoadedOver(base, result, [&] { return LoadConfigurationText(text, rule); });
}

Settings SettingsOfFile(const std::string& path, const DeviceImage& base, LoadResult* result, LoadRule rule) {
  return SettingsLoadedOver(base, result, [&] { return LoadConfigurationFile(path, rule); });
}

std::vector<SettingDifference> CompareSettings(const Settings& a, const Settings& b, std::string_view a_name,
                                               std::string_view b_name) {
  Comparison c(a_name, b_name);
  c.Check("mode", "active mode:", ModeText(a.mode), ModeText(b.mode));
  // A file's one mode stands for both: a converter that runs it but keeps
  // another in its memory does not agree with it.
  if (a.saved_mode || b.saved_mode)
    c.Check("saved_mode", "saved mode:", ModeText(a.saved_mode.value_or(a.mode)),
            ModeText(b.saved_mode.value_or(b.mode)));
  for (std::size_t m = 0; m < a.modes.size(); ++m) {
    const ModeSettings& x = a.modes[m];
    const ModeSettings& y = b.modes[m];
    for (std::size_t i = 0; i < x.options.size() && i < y.options.size(); ++i) {
      const std::string name = x.options[i].name;
      c.Check("modes." + std::to_string(m) + "." + name, "mode " + ModeText(static_cast<int>(m)) + ": " + name,
              std::to_string(x.options[i].value), std::to_string(y.options[i].value));
    }
  }
  c.Check("key", "active key:", std::to_string(a.key), std::to_string(b.key));
  for (std::size_t k = 0; k < a.keys.size(); ++k)
    c.Check("keys." + std::to_string(k), "key " + std::to_string(k) + ":", a.keys[k], b.keys[k]);
  c.Check("speed", "active baud entry:", std::to_string(a.speed), std::to_string(b.speed));
  for (std::size_t k = 0; k < a.baud.size(); ++k) {
    const std::string entry = "baud entry " + std::to_string(k);
    c.Check("baud." + std::to_string(k) + ".rate", entry + ": rate", std::to_string(a.baud[k].rate),
            std::to_string(b.baud[k].rate));
    c.Check("baud." + std::to_string(k) + ".koef", entry + ": Koef", Hex4(a.baud[k].koef), Hex4(b.baud[k].koef));
  }
  if (a.output_voltage && b.output_voltage)
    c.Check("output_voltage", "output voltage:", Volts(*a.output_voltage), Volts(*b.output_voltage));
  return c.Take();
}

}  // namespace Zorbin_data
