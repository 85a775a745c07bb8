// Private append-only files and the local time on Win32. A new file takes the
// folder's access list, which in the user's own folders is the user's alone.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/platform_files.h"
#include "base/text_win32.h"

namespace Platform {

std::FILE* OpenPrivateAppend(const std::string& path, std::string* error) {
  int fd = -1;
  const errno_t failed =
      ::_wsopen_s(&fd, Utf16(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE);
  if (failed != 0) {
    if (error) *error = std::strerror(failed);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "ab");
  if (!file) {
    if (error) *error = std::strerror(errno);
    ::_close(fd);
  }
  return file;
}

bool LocalTime(std::time_t when, std::tm* out) { return ::localtime_s(out, &when) == 0; }

}  // namespace Platform
