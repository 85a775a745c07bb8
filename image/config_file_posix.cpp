// The configuration file on disk (POSIX): the crash-safe replacement of a
// saved file and the reading of a file to load.
//
// A save normally never truncates the file it replaces: the new text goes
// into a temporary file beside it, which is flushed to disk and then renamed
// over the old name. A full disk, a quota or an I/O error therefore costs the
// new save, never the settings saved before. The rename makes a new file,
// though: where that would lose what the old one had (a folder the user may
// not write, other names of the same file, an owner the user cannot give the
// new file), the file is written in place instead, with its old text kept in
// memory and put back if the write fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <string>

#include "base/platform_common.h"
#include "image/config_file.h"

namespace Zorbin_data {
namespace {

std::string ErrorText(int error) { return std::strerror(error); }

void SetError(std::string* out, const std::string& text) {
  if (out) *out = text;
}

// Closes a descriptor once, on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  int Close() {
    if (fd_ < 0) return 0;
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A name beside the target that no other save (of this or another process)
// picks at the same moment.
std::string TemporaryName(const std::string& folder, const std::string& base) {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937 random{std::random_device{}()};
  return folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
         std::to_string(random() & 0xFFFFFF) + ".tmp";
}

// Reads the whole file behind `fd` from its start; false when it cannot.
bool ReadAllFrom(int fd, std::string* out) {
  out->clear();
  char buffer[16384];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

bool WriteAt0(int fd, const std::string& text) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  if (!WriteAll(fd, text.data(), text.size())) return false;
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return false;
  return ::fsync(fd) == 0;
}

// The file keeps its inode, and so its owner, permissions and other names.
// Not crash-safe; the old text is put back when the write fails.
bool WriteInPlace(const std::string& target, const std::string& text, std::string* error) {
  Fd fd(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  bool readable = fd.get() >= 0;
  if (!readable) fd.Reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    SetError(error, ErrorText(errno));
    return false;
  }
  std::string previous;
  if (readable) {
    try {
      readable = ReadAllFrom(fd.get(), &previous);
    } catch (const std::exception&) {
      readable = false;
    }
  }
  if (WriteAt0(fd.get(), text)) {
    if (fd.Close() != 0) {
      SetError(error, ErrorText(errno));
      return false;
    }
    return true;
  }
  const int err = errno;
  if (readable) WriteAt0(fd.get(), previous);
  SetError(error, ErrorText(err));
  return false;
}

}  // namespace

bool WriteConfigurationFile(const std::string& path, const std::string& text, std::string* error) {
  if (path.empty()) {
    SetError(error, ErrorText(ENOENT));
    return false;
  }
  // Saving over a symbolic link replaces the file it points to, as writing
  // through it would, and keeps the link.
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const Platform::PathParts parts = Platform::SplitPath(target, Platform::kPosixSeparators);
  const std::string& folder = parts.folder;
  const std::string& base = parts.name;
  if (base.empty()) {
    SetError(error, ErrorText(EISDIR));
    return false;
  }

  // A file the user may not write stays unwritten, as when it was opened
  // for writing in place; the rename alone would not ask.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
    SetError(error, ErrorText(errno));
    return false;
  }

  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // Other names of the same file would keep the old text after a rename.
  if (replacing && old.st_nlink > 1) return WriteInPlace(target, text, error);

  std::string temp;
  Fd fd;
  for (int tries = 0; tries < 100 && fd.get() < 0; ++tries) {
    temp = TemporaryName(folder, base);
    // 0666 before the umask, as a newly created file always got.
    const int f = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (f >= 0) {
      fd.Reset(f);
    } else if (errno != EEXIST) {
      // A folder the user may not write, holding a file the user may.
      if (replacing && (errno == EACCES || errno == EPERM || errno == EROFS)) return WriteInPlace(target, text, error);
      SetError(error, ErrorText(errno));
      return false;
    }
  }
  if (fd.get() < 0) {
    SetError(error, ErrorText(EEXIST));
    return false;
  }

  auto fail = [&](int err) {
    fd.Close();
    ::unlink(temp.c_str());
    SetError(error, ErrorText(err));
    return false;
  };

  // A file saved over keeps its owner and group (where the user may give
  // them; otherwise it is written in place) and then its permissions.
  if (replacing) {
    struct stat mine {};
    if (::fstat(fd.get(), &mine) != 0) return fail(errno);
    if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      fd.Close();
      ::unlink(temp.c_str());
      return WriteInPlace(target, text, error);
    }
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(errno);
  }
  if (!WriteAll(fd.get(), text.data(), text.size())) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.Close() != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);

  // Makes the new name durable. Some file systems refuse fsync on a folder;
  // the file itself is saved by now, so that is not a failed save.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

LoadResult LoadConfigurationFile(const std::string& path, LoadRule rule) {
  auto cannot_open = [&path](const std::string& reason) {
    return LoadResult{false, "Не удалось открыть файл \"" + path + "\": " + reason};
  };
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return cannot_open(ErrorText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return cannot_open(ErrorText(errno));
  // A device or a pipe chosen by typing its name would block the window
  // thread forever or never end.
  if (S_ISDIR(st.st_mode)) return cannot_open(ErrorText(EISDIR));
  if (!S_ISREG(st.st_mode)) return cannot_open("это не обычный файл");
  std::string text;
  try {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return LoadResult{false, "Не удалось прочитать файл \"" + path + "\": " + ErrorText(errno)};
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  } catch (const std::exception& e) {
    return LoadResult{false, e.what()};
  }
  return LoadConfigurationText(text, rule);
}

}  // namespace Zorbin_data
