// OS error texts on POSIX: strerror in the user's locale.
#include <cstring>

#include "base/system_error.h"

namespace Platform {

std::string SystemErrorText(int os_error) { return std::strerror(os_error); }

}  // namespace Platform
