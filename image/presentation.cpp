// Texts built from the DeviceImage for the window: identification, list lines,
// voltage label and settings summary.
#include "image/presentation.h"

#include <charconv>

#include "image/text_forms.h"

namespace Zorbin_data {
namespace {

std::string Hex(std::uint8_t b, int digits) { return HexDigits(b, digits); }

// Each byte picks its own width, so 0x01 and 0x10 give "1.10", while 0x02 and 0x05 give "2.5".
std::string Version(std::uint8_t high, std::uint8_t low) {
  return Hex(high, VersionDigits(high)) + "." + Hex(low, VersionDigits(low));
}

std::string Date(const InfoBlock& block, int offset) { return DateText(block, offset); }

// Two bytes reach up to 0x7FF, which is enough because the caller passes a single byte. 0xE9
// becomes C3 A9.
void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Characters, not bytes: the labels hold Cyrillic letters.
std::size_t CodePoints(const std::string& s) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped; any other byte starts a character.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// A label: CR LF, two blanks, the text, blanks up to 19 characters.
std::string Label(const char* text) {
  // CR LF counts as two characters in the loop below, hence 2 + 19; the 19 columns include the two
  // leading blanks. "Активный режим:" has 15 characters and so gets two blanks after it.
  std::string out = "\r\n  ";
  out += text;
  while (CodePoints(out) < 2 + 19) out += ' ';
  return out;
}

const char* OnOff(bool on) { return on ? "вкл" : "выкл"; }
const char* Volts(bool five) { return five ? "5В" : "3В"; }

}  // namespace

std::string HexDigits(std::uint8_t b, int digits) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (b >= 0x10 || digits >= 2) out += kHex[b >> 4];
  out += kHex[b & 0x0F];
  return out;
}

std::string VersionText(const InfoBlock& block, int offset) {
  return Version(block.bytes[offset + 1], block.bytes[offset]);
}

std::string DateText(const InfoBlock& block, int offset) {
  return HexDigits(block.bytes[offset + 1], 2) + ".20" + HexDigits(block.bytes[offset], 2);
}

int VersionDigits(std::uint8_t b) {
  // The byte is read as two decimal digits. 0x0A also counts as 10 and gets two digits, "0A".
  const int value = (b & 0x0F) + 10 * (b >> 4);
  return value <= 9 ? 1 : 2;
}

std::string BuildIdentificationText(InfoBlock& block, const std::uint8_t* id) {
  using namespace InfoOffset;
  std::string name;
  // This writes to the caller's record, and to all ten units, including those behind the end of
  // the name.
  for (int i = 0; i < NameUnits; ++i) block.bytes[Name + 2 * i + 1] = 0;
  for (int i = 0; i < NameUnits; ++i) {
    const std::uint8_t c = block.bytes[Name + 2 * i];
    // A shorter name ends at its first zero unit, a full one at the loop's limit, so nothing
    // behind the block is read.
    if (c == 0) break;
    AppendUtf8(name, c);
  }
  const std::uint8_t variant = block.bytes[Variant];
  const std::uint8_t revision = block.bytes[Revision];

  std::string text;
  text += "  " + name + "  исп." + Hex(variant, VersionDigits(variant)) + ", изм." +
          Hex(revision, VersionDigits(revision)) + "  от " + Date(block, HardwareDate) + "\r\n";
  // The major number is the high byte, stored second, so it is passed first.
  text += "  Версия ПО:  " + Version(block.bytes[FirmwareVersion + 1], block.bytes[FirmwareVersion]) + "  от " +
          Date(block, FirmwareDate) + "\r\n";
  text += "  Загрузчик:  " + Version(block.bytes[BootVersion + 1], block.bytes[BootVersion]) + "\r\n";
  // The ID bytes are shown in stored order, unlike a key, whose last byte comes first.
  text += "  ID прибора: " + Hex(id[0], 2) + Hex(id[1], 2) + Hex(id[2], 2) + Hex(id[3], 2) + "\r\n";
  return text;
}

std::string MainIdentificationText(DeviceImage& image) {
  return BuildIdentificationText(image.MainInfo, image.DeviceId);
}

std::string BootIdentificationText(DeviceImage& image) {
  std::uint8_t id[4];
  for (int i = 0; i < 4; ++i) id[i] = image.BootInfo.bytes[InfoOffset::DeviceId + i];
  return BuildIdentificationText(image.BootInfo, id);
}

std::string KeyLine(const DeviceImage& image, int k) {
  // An index outside the table gives an empty line instead of a read past Keys.
  if (k < 0 || k >= kKeyCount) return {};
  return KeyLine(k, KeyText(image.Keys[k]));
}

std::string KeyLine(int k, std::string_view key) { return std::to_string(k + 1) + ". " + std::string(key); }

std::string SpeedLine(const DeviceImage& image, int k) {
  if (k < 0 || k >= kSpeedCount) return {};
  return SpeedLine(k, KoefListText(image.Speeds[k]), RateText(image.Speeds[k]));
}

std::string SpeedLine(int k, std::string_view koef, std::string_view rate) {
  return std::to_string(k + 1) + ". " + std::string(koef) + " - " + std::string(rate);
}

std::string ReaderKeyLine(const DeviceImage& image, int index) {
  const std::string digits = KeyText(image.ReaderKey);
  // The index only becomes the printed number and selects nothing, so it needs no upper limit.
  return index < 0 ? digits : KeyLine(index, digits);
}

std::string VoltageLabel(std::uint8_t output_voltage, char decimal_separator) {
  // Single precision, as the device's tenths were always shown.
  const float volts = static_cast<float>(output_voltage) * 0.1f;
  char buffer[32];
  // Two significant digits round the tenths away from 10 V on: 127 gives "13". The largest input
  // is 25.5 V, so the exponent form does not occur.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, volts, std::chars_format::general, 2);
  std::string text(buffer, result.ptr);
  // to_chars ignores the locale and writes a point, so the separator is exchanged afterwards.
  for (char& c : text) {
    if (c == '.') c = decimal_separator;
  }
  return text;
}

const char* ModeName(int mode) {
  static const char* const kNames[kModeCount] = {"USB - TTL",    "USB - RS485",   "USB - RS232",
                                                 "RS232 - TTL,", "RS232 - RS485", "TM"};
  return mode >= 0 && mode < kModeCount ? kNames[mode] : nullptr;
}

std::string SettingsSummary(const DeviceImage& image) {
  // The options come from ActiveOptions, so its bit layout applies here, not that of ModeOptions.
  const std::uint8_t a = image.ActiveOptions;
  std::string text = Label("Активный режим:");
  if (const char* name = ModeName(image.Mode)) {
    text += name;
    switch (image.Mode) {
      case 0:
      case 3:
        text += Label("Питание выхода:") + OnOff(a & ActiveBit::OnPwr);
        text += Label("Уровень выхода:") + Volts(a & ActiveBit::U_Pwr);
        text += Label("Уровень TTL:") + Volts(a & ActiveBit::U_TTL);
        break;
      case 1:
      case 4:
        text += Label("Подтяжка линии:") + OnOff(a & ActiveBit::PU485);
        text += Label("Нагрузка 120 Ом:") + OnOff(a & ActiveBit::LD120);
        break;
      default:
        break;
    }
  }
  text += Label("Активный ключ:") + std::to_string(static_cast<unsigned>(image.Key) + 1);
  text += Label("Скорость:");
  // Speed is a raw byte used as an index here, so it is checked; Key above is only printed.
  if (image.Speed < kSpeedCount) text += RateText(image.Speeds[image.Speed]);
  return text;
}

}  // namespace Zorbin_data
