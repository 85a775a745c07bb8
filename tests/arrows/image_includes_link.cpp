// Must not compile: the image knows nothing of the wire.
#include "link/crc8.h"
