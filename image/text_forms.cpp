// Text forms of key codes, list lines and baud-rate entries, their
// conversions back into the DeviceImage, and the option bits in both layouts.
#include "image/text_forms.h"

#include <cstdio>

namespace Zorbin_data {
namespace {

// "value" and the reason, appended piece by piece: GCC 12 warns falsely
// (-Wrestrict) about a literal + std::string inlined at -O3.
std::string QuotedReason(std::string_view value, std::string_view reason) {
  std::string text;
  text.reserve(value.size() + reason.size() + 2);
  text += '"';
  text += value;
  text += '"';
  text += reason;
  return text;
}

constexpr char kHex[] = "0123456789ABCDEF";

// Both letter cases are accepted. The -1 has to be tested before the digit is combined with
// another.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHexByte(std::string& out, std::uint8_t b) {
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

// A pair of characters as a hex byte: -1 unless both are hex digits.
int HexPair(std::string_view s, std::size_t pos) {
  // A pair cut off by the end of the text counts as invalid, so the two reads below stay inside
  // it.
  if (pos + 2 > s.size()) return -1;
  const int high = HexDigit(s[pos]);
  const int low = HexDigit(s[pos + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Characters [pos, pos+count) of `line`, empty where the line ends before pos.
std::string_view Part(std::string_view line, std::size_t pos, std::size_t count) {
  // substr throws when pos lies beyond the end, so short lines are caught first; a count that is
  // too large is simply clipped.
  return pos < line.size() ? line.substr(pos, count) : std::string_view{};
}

struct OptionPlace {
  std::uint8_t mode_bit;
  std::uint8_t active_bit;
};
// Both conversions below walk this table, so one entry serves both directions. Bits without an
// entry, 0x07 in a mode byte and 0x32 in the active byte, pass through them unchanged.
constexpr OptionPlace kOptionPlaces[] = {
    {ModeBit::OnPwr, ActiveBit::OnPwr}, {ModeBit::U_TTL, ActiveBit::U_TTL}, {ModeBit::U_Pwr, ActiveBit::U_Pwr},
    {ModeBit::LD120, ActiveBit::LD120}, {ModeBit::PU485, ActiveBit::PU485},
};

}  // namespace

std::string KeyText(const KeyCode& key) {
  std::string out;
  out.reserve(16);
  // Byte 0 travels first but is written last: the bytes 01 02 03 04 05 06 07 08 give
  // "0807060504030201".
  for (int i = 7; i >= 0; --i) AppendHexByte(out, key[i]);
  return out;
}

std::uint16_t Koef(const SpeedEntry& e) { return static_cast<std::uint16_t>(e.bytes[0] | e.bytes[1] << 8); }
std::uint16_t Baud(const SpeedEntry& e) { return static_cast<std::uint16_t>(e.bytes[2] | e.bytes[3] << 8); }

// The list form keeps the wire order, low byte first: Koef 0x8E00 is shown as "008E".
std::string KoefListText(const SpeedEntry& e) {
  std::string out;
  AppendHexByte(out, e.bytes[0]);
  AppendHexByte(out, e.bytes[1]);
  return out;
}

// The number is split into an entry first, so that the byte order of the list form is decided in
// one place.
std::string KoefListText(std::uint16_t koef) {
  SpeedEntry e{};
  e.bytes[0] = static_cast<std::uint8_t>(koef & 0xFF);
  e.bytes[1] = static_cast<std::uint8_t>(koef >> 8);
  return KoefListText(e);
}

// The file form puts the high byte first, so the same 0x8E00 is "8E00" here. The two forms are not
// interchangeable.
std::string KoefFileText(const SpeedEntry& e) {
  std::string out;
  AppendHexByte(out, e.bytes[1]);
  AppendHexByte(out, e.bytes[0]);
  return out;
}

void ParseKoefFileText(std::string_view text, SpeedEntry& e) {
  if (text.size() > 4) return;
  // All characters are checked before anything is stored, so a text with a wrong one leaves the
  // entry as it was.
  for (char c : text)
    if (HexDigit(c) < 0) return;
  const std::size_t n = text.size();
  // The last two digits are the low byte. Only a text of four digits also sets the high byte; with
  // two or three it keeps its value, and shorter texts change nothing.
  if (n >= 2) e.bytes[0] = static_cast<std::uint8_t>(HexDigit(text[n - 2]) * 16 + HexDigit(text[n - 1]));
  if (n == 4) e.bytes[1] = static_cast<std::uint8_t>(HexDigit(text[0]) * 16 + HexDigit(text[1]));
}

// The product reaches 6553500, far beyond the 16 bits of Baud, so the value is widened before it
// is multiplied.
std::string RateText(const SpeedEntry& e) { return std::to_string(static_cast<unsigned long>(Baud(e)) * 100); }

void ParseKeyText(std::string_view text, int k, DeviceImage& image) {
  if (k < 0 || k >= kKeyCount) return;
  KeyCode& key = image.Keys[k];
  // The text is aligned at its right end: "ABC" sets key[0] to 0xBC and key[1] to 0x0A, and the
  // other bytes keep their values. Characters before the last 16 are ignored.
  for (int i = 0; i < 8; ++i) {
    // The pair i counted from the end: characters [end-2i-2, end-2i).
    const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(text.size()) - 2 * i;
    if (end <= 0) break;
    const std::ptrdiff_t begin = end - 2 < 0 ? 0 : end - 2;
    const int high = HexDigit(text[begin]);
    // A pair that does not start with a hex digit leaves its byte alone; if only the second
    // character is wrong, the first counts as a single digit.
    if (high < 0) continue;
    const int low = begin + 1 < end ? HexDigit(text[begin + 1]) : -1;
    key[i] = static_cast<std::uint8_t>(low < 0 ? high : high * 16 + low);
  }
}

void ParseKeyText(std::string_view text, int k) { ParseKeyText(text, k, Image()); }

KeyCode KeyCodeFromText(std::string_view text) {
  KeyCode key{};
  for (std::size_t i = 0; i < 8; ++i) {
    // Positions are counted from the left here, as in a full text of 16 digits. "1234" therefore
    // sets key[7] to 0x12 and key[6] to 0x34, where ParseKeyText would fill bytes 1 and 0. Bytes
    // without digits stay zero.
    const std::size_t first = 14 - 2 * i;
    const int high = first < text.size() ? HexDigit(text[first]) : -1;
    if (high < 0) continue;
    const int low = first + 1 < text.size() ? HexDigit(text[first + 1]) : -1;
    key[i] = static_cast<std::uint8_t>(low < 0 ? high : high * 16 + low);
  }
  return key;
}

// These functions rely on fixed columns: in "1. 008E - 2400" the value starts at 3 and the rate at
// 10, which holds only for one-digit line numbers. The views point into the caller's text and must
// not outlive it.
std::string_view LinePrefix(std::string_view line) { return line.substr(0, 3); }
std::string_view LineNumber(std::string_view line) { return line.substr(0, 2); }
std::string_view KeyOfLine(std::string_view line) { return Part(line, 3, 16); }
std::string_view KoefOfLine(std::string_view line) { return Part(line, 3, 4); }
std::string_view RateOfLine(std::string_view line) { return Part(line, 10, std::string_view::npos); }

void ParseKeyLine(std::string_view line, int k, DeviceImage& image) { ParseKeyText(KeyOfLine(line), k, image); }
void ParseKeyLine(std::string_view line, int k) { ParseKeyLine(line, k, Image()); }

bool ParseSpeedLine(std::string_view line, int k, DeviceImage& image, std::string* error) {
  auto fail = [error](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (k < 0 || k >= kSpeedCount) return fail("Нет такой строки таблицы скоростей");
  // The line holds the list form, so the pair at column 3 is the low byte.
  const int low = HexPair(line, 3);
  const int high = HexPair(line, 5);
  if (low < 0 || high < 0) {
    return fail(QuotedReason(KoefOfLine(line), " - недопустимое шестнадцатеричное значение"));
  }
  SpeedEntry& e = image.Speeds[k];
  // Koef is stored before the rate is examined: a line refused for its rate has already changed
  // these two bytes, while Baud keeps its old value.
  e.bytes[0] = static_cast<std::uint8_t>(low);
  e.bytes[1] = static_cast<std::uint8_t>(high);

  const std::string_view rate = RateOfLine(line);
  const std::string bad = QuotedReason(rate, " - недопустимое целое значение");
  if (rate.empty()) return fail(bad);
  unsigned long value = 0;
  for (char c : rate) {
    if (c < '0' || c > '9') return fail(bad);
    // The limit is tested after each digit, so value is at most 6553599 when it is multiplied
    // again, which fits even a 32-bit unsigned long.
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Baud is 16 bits: a rate whose hundreds do not fit would be stored
    // truncated, i.e. as a different rate.
    if (value / 100 > 0xFFFF) return fail(bad);
  }
  // Anything below a hundred is dropped: 2450 is stored as 24 and shown again as 2400. 115200
  // gives 1152, or 0x0480, stored as 80 04.
  const unsigned long baud = value / 100;
  e.bytes[2] = static_cast<std::uint8_t>(baud & 0xFF);
  e.bytes[3] = static_cast<std::uint8_t>(baud >> 8);
  return true;
}

bool ParseSpeedLine(std::string_view line, int k, std::string* error) {
  return ParseSpeedLine(line, k, Image(), error);
}

std::uint8_t WithOption(std::uint8_t options, std::uint8_t bit, bool on) {
  return static_cast<std::uint8_t>(on ? (options | bit) : (options & ~bit));
}

// Starts from the present active byte, so that its bits outside the table survive: mode options
// 0x90 (OnPwr, LD120) with active 0x02 give 0x43.
std::uint8_t ActiveFromModeOptions(std::uint8_t mode_options, std::uint8_t active) {
  for (const OptionPlace& p : kOptionPlaces)
    active = WithOption(active, p.active_bit, (mode_options & p.mode_bit) != 0);
  return active;
}

std::uint8_t ModeOptionsFromActive(std::uint8_t mode_options, std::uint8_t active) {
  for (const OptionPlace& p : kOptionPlaces)
    mode_options = WithOption(mode_options, p.mode_bit, (active & p.active_bit) != 0);
  return mode_options;
}

bool CopyOptionsToActive(DeviceImage& image) {
  // Mode is a raw byte and the index into ModeOptions, so a value of 6 or more is refused and the
  // image stays unchanged.
  if (image.Mode >= kModeCount) return false;
  image.ActiveOptions = ActiveFromModeOptions(image.ModeOptions[image.Mode], image.ActiveOptions);
  return true;
}

bool CopyOptionsFromActive(DeviceImage& image) {
  if (image.Mode >= kModeCount) return false;
  // The old mode byte is passed in as well, because its three lowest bits have no counterpart in
  // ActiveOptions and would otherwise be lost.
  image.ModeOptions[image.Mode] = ModeOptionsFromActive(image.ModeOptions[image.Mode], image.ActiveOptions);
  return true;
}

}  // namespace Zorbin_data
