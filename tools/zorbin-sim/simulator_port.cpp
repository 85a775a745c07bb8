// The virtual converter's pseudo-terminal: the device side, the port side
// published as a symlink, and the closes of the host's port watched so that
// it can be opened exclusively again.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tools/zorbin-sim/simulator_impl.h"

namespace zorbin_sim {
namespace {

using sim_internal::Errno;

void MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
}

}  // namespace

bool Simulator::Impl::PlugLocked(std::string& error) {
  if (master >= 0) return true;
  struct stat st {};
  if (::lstat(options.link_path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = options.link_path + " exists and is not a symlink";
    return false;
  }
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (m < 0) {
    error = Errno("posix_openpt");
    return false;
  }
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    error = Errno("pseudo-terminal");
    ::close(m);
    return false;
  }
  MakeRaw(m);
  // Our own descriptor of the port side: without it the device side sees a
  // hang-up whenever the host has the port closed, and poll() spins.
  const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (s < 0) {
    error = Errno(std::string("open ") + name);
    ::close(m);
    return false;
  }
  MakeRaw(s);
  // The host opens the port exclusively. Our own descriptor keeps the tty
  // alive across its closes, so the kernel never clears that flag and the
  // host's next open would fail with EBUSY (for everyone but root). We
  // watch the port side for closes and clear the flag ourselves, as the
  // last close of a real port would.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    error = Errno("inotify");
    if (watch >= 0) ::close(watch);
    ::close(s);
    ::close(m);
    return false;
  }
  const std::string tmp = options.link_path + ".new";
  ::unlink(tmp.c_str());
  if (::symlink(name, tmp.c_str()) != 0 || ::rename(tmp.c_str(), options.link_path.c_str()) != 0) {
    error = Errno("symlink " + options.link_path);
    ::unlink(tmp.c_str());
    ::close(watch);
    ::close(s);
    ::close(m);
    return false;
  }
  master = m;
  keepalive = s;
  closes = watch;
  pts = name;
  ++plug_generation;
  rx.clear();
  tx.clear();
  return true;
}

void Simulator::Impl::UnplugLocked() {
  if (master < 0) return;
  char target[256];
  const ssize_t n = ::readlink(options.link_path.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == pts) ::unlink(options.link_path.c_str());
  ::close(closes);
  ::close(keepalive);
  ::close(master);
  closes = keepalive = master = -1;
  pts.clear();
  ++plug_generation;
  rx.clear();
  tx.clear();
}

}  // namespace zorbin_sim
