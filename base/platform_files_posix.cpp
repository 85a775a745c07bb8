// Private append-only files and the local time on POSIX.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/platform_files.h"

namespace Platform {

std::FILE* OpenPrivateAppend(const std::string& path, std::string* error) {
  // The mode 0600 applies only when the call creates the file; an existing one keeps its
  // permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "a");
  // When fdopen fails, the descriptor still belongs to this function. The error text is taken
  // before close, which may change errno.
  if (!file) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

bool LocalTime(std::time_t when, std::tm* out) { return ::localtime_r(&when, out) != nullptr; }

}  // namespace Platform
