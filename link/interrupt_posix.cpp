// The engine-stop signal on POSIX: an eventfd that stays readable while raised,
// so that poll() on a serial port or a process can include it.
#include "link/interrupt.h"

#include "base/platform_common.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace Interrupt {
namespace {

int EventFd() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

std::atomic<bool> g_raised{false};

}  // namespace

void Raise() {
  g_raised.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(EventFd(), &one, sizeof one);
}

void Clear() {
  g_raised.store(false);
  std::uint64_t value = 0;
  while (::read(EventFd(), &value, sizeof value) > 0) {
  }
}

bool IsRaised() { return g_raised.load(); }

int WaitHandle() { return EventFd(); }

bool Sleep(unsigned ms) {
  const Platform::Deadline deadline = Platform::Deadline::InMs(ms);
  for (;;) {
    if (IsRaised()) return false;
    const int left = deadline.LeftMs();
    if (left <= 0) return true;
    pollfd p{EventFd(), POLLIN, 0};
    const int r = ::poll(&p, 1, left);
    if (r > 0) return false;
    if (r < 0 && errno != EINTR) return !IsRaised();
  }
}

}  // namespace Interrupt
