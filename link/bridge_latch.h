// The GPIO latch of a CP210x bridge: pin 3 carries the converter's control
// line. In place of the vendor runtime's latch call; 0 reports success.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/comport.h"

namespace BridgeLatch {

// Drives the GPIO pins of `mask` of the bridge behind the open port `handle`
// to the levels in `latch`. 0 on success, otherwise the OS error (ENODEV
// when there is no gpiochip behind the port).
int WriteLatch(Comport::ComHandle handle, std::uint16_t mask, std::uint16_t latch);

// Why the last WriteLatch of this thread failed, for the user.
enum class Failure {
  None,
  NoGpio,    // no gpiochip behind the port: the bridge model has none in the kernel driver
  NoAccess,  // the gpiochip's device node cannot be opened (mostly: not by this user)
  Other,     // the kernel refused (a pin in use or masked, the bridge gone, ...)
};
Failure LastFailure();
int LastFailureCode();  // the OS error behind it; 0 after a success

// Test seam: the gpiochip device `chip_path` (found for the port as in real
// use) is driven through `drive` instead of the kernel; it returns 0 or an
// OS error. An empty function restores the kernel.
using ChipDriver = std::function<int(const std::string& chip_path, std::uint16_t mask, std::uint16_t latch)>;
void SetChipDriverForTest(ChipDriver drive);

}  // namespace BridgeLatch
