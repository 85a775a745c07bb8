// The GPIO latch of a CP210x bridge: pin 3 carries the converter's control
// line. In place of the vendor runtime's latch call; 0 reports success.
#pragma once

#include <cstdint>

#include "link/comport.h"

namespace BridgeLatch {

// Drives the GPIO pins of `mask` of the bridge behind the open port `handle`
// to the levels in `latch`. 0 on success, another value on failure (no
// gpiochip behind the port, or the kernel refused).
int WriteLatch(Comport::ComHandle handle, std::uint16_t mask, std::uint16_t latch);

}  // namespace BridgeLatch
