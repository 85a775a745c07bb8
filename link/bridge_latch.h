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
  NoGpio,    // the means to reach the bridge's GPIO is missing (Windows: the vendor runtime)
  NoGpio3,   // the system offers no usable GPIO3 for the port (see Gpio3Absence)
  NoAccess,  // the gpiochip's device node cannot be opened (mostly: not by this user)
  Other,     // the kernel refused (a pin in use, the bridge gone, ...)
};
Failure LastFailure();
int LastFailureCode();  // the OS error behind it; 0 after a success

// Why a CP210x offers no usable GPIO3 on Linux. Found before the pin is
// driven, so that nothing is sent to a converter whose line cannot be set.
enum class Gpio3Absence {
  None,
  NoChip,    // the driver registers no gpiochip for the model (a plain CP2102)
  FewLines,  // the gpiochip has no line 3 (each port of a CP2105: 2 and 3 lines)
  Taken,     // the kernel marks line 3 used: the pin serves its alternate function, and writes never reach it
};
Gpio3Absence LastGpio3Absence();  // after a NoGpio3 failure

// What a gpiochip says of itself: how many lines, and whether line 3 is
// used with no consumer named (the kernel's own use of a masked pin).
struct ChipLines {
  unsigned lines = 0;
  bool line3_used = false;
  std::string line3_consumer;
};

// Test seam: the gpiochip device `chip_path` (found for the port as in real
// use) is driven through `drive` instead of the kernel; it returns 0 or an
// OS error. An empty function restores the kernel.
using ChipDriver = std::function<int(const std::string& chip_path, std::uint16_t mask, std::uint16_t latch)>;
void SetChipDriverForTest(ChipDriver drive);
// Test seam: what the gpiochip `chip_path` says of its lines comes from
// `describe` (0, or an OS error) instead of the kernel. With a chip driver
// installed and no describer, the chip is a CP2102N's: 7 lines, all free.
// An empty function restores the kernel.
using ChipDescriber = std::function<int(const std::string& chip_path, ChipLines& lines)>;
void SetChipDescriberForTest(ChipDescriber describe);

}  // namespace BridgeLatch
