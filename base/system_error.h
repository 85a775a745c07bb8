// The system's own words for an OS error code: errno on POSIX, a Win32 error
// code (GetLastError) on Windows. Port opens, the bridge latch and the updater
// report the code of the system they run on, and every message that shows one
// must read it with that system's table.
#pragma once

#include <string>

namespace Platform {

// UTF-8, without a trailing period or line break; never empty.
std::string SystemErrorText(int os_error);

}  // namespace Platform
