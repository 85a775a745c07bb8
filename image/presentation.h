// The texts the window shows from the DeviceImage: the identification text,
// the key and baud-rate list lines, the reader key line, the voltage label
// and the settings summary. All UTF-8; line ends CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image/device_image.h"

namespace Zorbin_data {

// 1 for a byte 0x00-0x09, 2 for every other: the digits a version byte gets.
int VersionDigits(std::uint8_t b);
// The identification block's fields as its text shows them, for every form
// built from it: `b` in upper-case hex with at least `digits` digits (1 or
// 2); the version ("1.7") and the date ("03.2021") stored at `offset`.
std::string HexDigits(std::uint8_t b, int digits);
std::string VersionText(const InfoBlock& block, int offset);
std::string DateText(const InfoBlock& block, int offset);

// Four lines, each ending in CR LF. Clears the high byte of every Name unit of
// `block` in place (the high byte carries nothing). `id` is four bytes.
std::string BuildIdentificationText(InfoBlock& block, const std::uint8_t* id);
// The identification of the main firmware: MainInfo with DeviceId.
std::string MainIdentificationText(DeviceImage& image);
// The identification of the boot loader: BootInfo with its own ID bytes 8-11.
std::string BootIdentificationText(DeviceImage& image);

// "1. FFFFFFFFFFFFFFFF": the number k+1 and the key text of key k.
std::string KeyLine(const DeviceImage& image, int k);
// The same from a key text as it stands: the number k+1, ". ", `key`.
std::string KeyLine(int k, std::string_view key);
// "1. 008E - 2400": the number k+1, Koef in list form, the rate.
std::string SpeedLine(const DeviceImage& image, int k);
// The same from the texts as they stand: the number k+1, ". ", `koef`,
// " - ", `rate`.
std::string SpeedLine(int k, std::string_view koef, std::string_view rate);
// ReaderKey as a key line numbered index+1; index < 0: the 16 digits alone.
std::string ReaderKeyLine(const DeviceImage& image, int index);
// OutputVoltage in volts, two significant digits at most, trailing zeros
// dropped: 33 -> "3,3", 50 -> "5".
std::string VoltageLabel(std::uint8_t output_voltage, char decimal_separator = ',');
// The summary lines below the identification, starting with a line break.
// A Mode outside 0-5 gets neither a name nor option lines; a Speed outside
// 0-7 gets its label without a rate.
std::string SettingsSummary(const DeviceImage& image);

// The mode names of the summary, indexed by mode; nullptr outside 0-5.
const char* ModeName(int mode);

}  // namespace Zorbin_data
