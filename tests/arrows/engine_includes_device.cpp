// Must not compile: the engine runs steps without knowing the device.
#include "device/wire.h"
