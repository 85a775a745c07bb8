// The identification of a converter as fields (name, variant, revision,
// dates, versions, device ID and which firmware answered), built from the
// same InfoBlock as the window's identification text, so that the window
// and zorbin-cli never read versions back out of display lines.
#pragma once

#include <string>

#include "image/device_image.h"

namespace Zorbin_data {

struct Identification {
  bool boot_loader = false;      // the boot loader answered, not the main firmware
  std::string device_name;       // "Zorbin"
  std::string variant;           // "1", as the text prints it
  std::string revision;          // "2"
  std::string hardware_date;     // "03.2021"
  std::string firmware_version;  // "1.7"; empty when the boot loader answered
  std::string firmware_date;     // "06.2023"; empty when the boot loader answered
  std::string boot_loader_version;
  std::string boot_loader_date;  // empty when the main firmware answered: its block carries none
  std::string device_id;         // "001FA005"
};

// The main firmware's identification: MainInfo with DeviceId.
Identification MainIdentification(const DeviceImage& image);
// The boot loader's identification: BootInfo with its own ID bytes 8-11. The
// boot loader reports its own version and date where the main firmware
// reports the firmware's; the main firmware's are not known then.
Identification BootIdentification(const DeviceImage& image);

// "main" or "boot loader".
const char* FirmwareRunningText(const Identification& id);

}  // namespace Zorbin_data
