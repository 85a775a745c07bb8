// The text forms of DeviceImage data shared by the presentation, the list
// editors, the configuration file and the key send (key text, the parts of a
// list line, Koef and rate texts), the conversions back into the image, and
// the option bits: one at a time, and the copies between ModeOptions and
// ActiveOptions. Every other module cuts and reads these texts through here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image/device_image.h"

namespace Zorbin_data {

// 16 upper-case hex digits, byte 7 first ("FFFFFFFFFFFFFFFF" for an erased key).
std::string KeyText(const KeyCode& key);
// The key text of an erased key (all eight bytes 0xFF).
inline constexpr std::string_view kErasedKeyText = "FFFFFFFFFFFFFFFF";

std::uint16_t Koef(const SpeedEntry& e);  // bytes 0-1, little-endian
std::uint16_t Baud(const SpeedEntry& e);  // bytes 2-3, little-endian: rate / 100
// The two Koef bytes in storage order: "008E" for 0x8E00.
std::string KoefListText(const SpeedEntry& e);
std::string KoefListText(std::uint16_t koef);
// The Koef value high byte first: "8E00" for 0x8E00.
std::string KoefFileText(const SpeedEntry& e);
// The Koef bytes of `e` from a file-form text, pairs counted from its end:
// the last pair is the low byte, a pair before it the high byte. Only up to
// four hex digits can be a 16-bit coefficient: a longer text, or one with
// another character, leaves `e` as it was; so does a lone digit, and three
// digits set the low byte only.
void ParseKoefFileText(std::string_view text, SpeedEntry& e);
// Baud * 100 in decimal: "2400".
std::string RateText(const SpeedEntry& e);

// Reads the pairs of hex digits of `text`, counted from its end, into key k
// of `Keys`: the last pair is byte 0, the eighth pair from the end byte 7. A
// pair without a leading hex digit leaves its byte; a pair with one leading
// hex digit only takes that digit's value. Characters before the last 16 are
// ignored; a shorter text leaves the bytes it does not reach. k outside 0-7:
// nothing.
void ParseKeyText(std::string_view text, int k, DeviceImage& image);
void ParseKeyText(std::string_view text, int k);  // on Image()

// The key that the key-send request carries for a key text. A rule of its
// own, not ParseKeyText's: it starts from a zero key and reads by position
// from the start of the text, byte i from the characters at (0-based) 14-2i
// and 15-2i. A pair that is missing or has no leading hex digit gives 0; a
// pair with one leading hex digit only takes that digit's value; characters
// after the 16th are ignored. For a text of 16 characters it gives what
// ParseKeyText writes into a zero key.
KeyCode KeyCodeFromText(std::string_view text);

// The parts of a list line "N. …" (key line or baud-rate line), by fixed
// positions; a part that the line does not reach is empty.
// "N. ": characters 1-3.
std::string_view LinePrefix(std::string_view line);
// "N.": characters 1-2.
std::string_view LineNumber(std::string_view line);
// The key of a key line: characters 4-19.
std::string_view KeyOfLine(std::string_view line);
// The Koef digits of a baud-rate line: characters 4-7.
std::string_view KoefOfLine(std::string_view line);
// The rate of a baud-rate line: characters 11 to the end.
std::string_view RateOfLine(std::string_view line);

// A key line "N. HHHHHHHHHHHHHHHH" into key k of `Keys`: ParseKeyText of its
// key (KeyOfLine).
void ParseKeyLine(std::string_view line, int k, DeviceImage& image);
void ParseKeyLine(std::string_view line, int k);  // on Image()

// Reads a baud-rate list line "N. LLHH - rate" into entry k of `Speeds`:
// characters 4-5 (1-based) into the low Koef byte, 6-7 into the high byte,
// characters 11.. as a decimal rate whose hundreds go into Baud. Returns false
// with a message in `error` when the Koef digits or the rate are not numbers
// (or the rate does not fit Baud); the Koef bytes are stored before the rate
// is read, so a bad rate leaves them stored and Baud unchanged. k outside 0-7:
// false, nothing stored.
bool ParseSpeedLine(std::string_view line, int k, DeviceImage& image, std::string* error = nullptr);
bool ParseSpeedLine(std::string_view line, int k, std::string* error = nullptr);  // on Image()

// `options` with the bit(s) of `bit` set (on) or cleared; the others kept.
std::uint8_t WithOption(std::uint8_t options, std::uint8_t bit, bool on);

// The five options between a ModeOptions byte and ActiveOptions; every other
// bit of the target is kept.
std::uint8_t ActiveFromModeOptions(std::uint8_t mode_options, std::uint8_t active);
std::uint8_t ModeOptionsFromActive(std::uint8_t mode_options, std::uint8_t active);
// ActiveOptions from the ModeOptions byte of Mode, and back. With Mode outside
// 0-5 nothing changes and the result is false.
bool CopyOptionsToActive(DeviceImage& image);
bool CopyOptionsFromActive(DeviceImage& image);

}  // namespace Zorbin_data
