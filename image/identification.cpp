// The identification as fields, from the InfoBlock the window's text is
// built from.
#include "image/identification.h"

#include "image/presentation.h"

namespace Zorbin_data {
namespace {

std::string Hex(std::uint8_t b, int digits) { return HexDigits(b, digits); }
std::string Version(const InfoBlock& block, int offset) { return VersionText(block, offset); }
std::string Date(const InfoBlock& block, int offset) { return DateText(block, offset); }

// The name as the identification text reads it: the low byte of each unit,
// up to the first zero; a byte above 0x7F is the character of that number.
std::string Name(const InfoBlock& block) {
  std::string name;
  for (int i = 0; i < InfoOffset::NameUnits; ++i) {
    const std::uint8_t c = block.bytes[InfoOffset::Name + 2 * i];
    if (c == 0) break;
    if (c < 0x80) {
      name += static_cast<char>(c);
    } else {
      name += static_cast<char>(0xC0 | (c >> 6));
      name += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return name;
}

Identification Common(const InfoBlock& block, const std::uint8_t* id) {
  using namespace InfoOffset;
  Identification out;
  out.device_name = Name(block);
  const std::uint8_t variant = block.bytes[Variant], revision = block.bytes[Revision];
  out.variant = Hex(variant, VersionDigits(variant));
  out.revision = Hex(revision, VersionDigits(revision));
  out.hardware_date = Date(block, HardwareDate);
  for (int i = 0; i < 4; ++i) out.device_id += Hex(id[i], 2);
  return out;
}

}  // namespace

Identification MainIdentification(const DeviceImage& image) {
  Identification out = Common(image.MainInfo, image.DeviceId);
  out.firmware_version = Version(image.MainInfo, InfoOffset::FirmwareVersion);
  out.firmware_date = Date(image.MainInfo, InfoOffset::FirmwareDate);
  out.boot_loader_version = Version(image.MainInfo, InfoOffset::BootVersion);
  return out;
}

Identification BootIdentification(const DeviceImage& image) {
  Identification out = Common(image.BootInfo, image.BootInfo.bytes + InfoOffset::DeviceId);
  out.boot_loader = true;
  out.boot_loader_version = Version(image.BootInfo, InfoOffset::FirmwareVersion);
  out.boot_loader_date = Date(image.BootInfo, InfoOffset::FirmwareDate);
  return out;
}

const char* FirmwareRunningText(const Identification& id) { return id.boot_loader ? "boot loader" : "main"; }

}  // namespace Zorbin_data
