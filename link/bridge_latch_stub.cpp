// Placeholder GPIO latch: reports failure until a platform back end exists.
#include "link/bridge_latch.h"

namespace BridgeLatch {

int WriteLatch(Comport::ComHandle, std::uint16_t, std::uint16_t) { return -1; }

}  // namespace BridgeLatch
