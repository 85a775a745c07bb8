// Serial port access on POSIX: termios in raw mode, poll() with the engine-stop
// eventfd so that no wait outlives the engine.
#include "link/comport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/platform_common.h"
#include "link/interrupt.h"

namespace Comport {
namespace {

constexpr std::uint32_t kChunk = 32;
constexpr int kWriteTimeoutMs = 1200;

thread_local int t_last_open_errno = 0;

// POSIX keeps no read timeout on a descriptor; remember it per port.
std::mutex g_timeouts_mutex;
std::unordered_map<int, std::uint32_t> g_timeouts;

void RememberTimeout(int fd, std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(g_timeouts_mutex);
  g_timeouts[fd] = ms;
}

std::uint32_t TimeoutOf(int fd) {
  std::lock_guard<std::mutex> lock(g_timeouts_mutex);
  auto it = g_timeouts.find(fd);
  return it == g_timeouts.end() ? 50 : it->second;
}

void ForgetTimeout(int fd) {
  std::lock_guard<std::mutex> lock(g_timeouts_mutex);
  g_timeouts.erase(fd);
}

speed_t SpeedOf(std::uint32_t baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

int FdOf(const ComHandle& slot) { return static_cast<int>(slot); }

// Waits until the port is readable or writable, the timeout passes, or the
// engine stops. 1: ready; 0: timeout; -1: error, hang-up or stop.
int WaitFor(int fd, short events, int timeout_ms) {
  const Platform::Deadline deadline = Platform::Deadline::InMs(timeout_ms);
  for (;;) {
    if (Interrupt::IsRaised()) return -1;
    const int left = deadline.LeftMs();
    pollfd p[2] = {{fd, events, 0}, {Interrupt::WaitHandle(), POLLIN, 0}};
    const int r = ::poll(p, 2, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (p[1].revents) return -1;
    if (p[0].revents & events) return 1;  // data first, even when hung up after it
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    if (r == 0 && left <= 0) return 0;
    if (r == 0) continue;
  }
}

}  // namespace

std::string DevicePath(const std::string& port_name) {
  if (!port_name.empty() && port_name.front() == '/') return port_name;
  return "/dev/" + port_name;
}

int LastOpenErrorCode() { return t_last_open_errno; }

OpenError LastOpenError() {
  switch (t_last_open_errno) {
    case 0: return OpenError::None;
    case ENOENT:
    case ENODEV:
    case ENXIO: return OpenError::NotFound;
    case EACCES:
    case EPERM: return OpenError::AccessDenied;
    case EBUSY: return OpenError::Busy;
    default: return OpenError::Other;
  }
}

bool OpenComPort(ComHandle& slot, const std::string& port_name, std::uint32_t baud,
                 std::uint32_t read_timeout_ms) {
  t_last_open_errno = 0;
  slot = kNoHandle;
  if (port_name.empty()) {
    t_last_open_errno = ENOENT;
    return false;
  }
  const int fd = ::open(DevicePath(port_name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    t_last_open_errno = errno;
    return false;
  }
  slot = fd;
  auto fail = [&]() {
    t_last_open_errno = errno ? errno : EIO;
    CloseComPort(slot);
    return false;
  };
  // Exclusive, like a port opened without sharing: a second open by another
  // program fails with EBUSY (root excepted, as the kernel decides).
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) return fail();
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return fail();
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = SpeedOf(baud);
  if (speed == B0) {
    errno = EINVAL;
    return fail();
  }
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) return fail();
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail();
  if (::tcflush(fd, TCIFLUSH) != 0) return fail();
  RememberTimeout(fd, read_timeout_ms);
  return true;
}

int CloseComPort(ComHandle& slot) {
  if (slot == kNoHandle) return 0;
  const int fd = FdOf(slot);
  slot = kNoHandle;
  ForgetTimeout(fd);
  return ::close(fd);
}

bool SetComTimeout(ComHandle& slot, std::uint32_t read_timeout_ms) {
  if (slot == kNoHandle) return false;
  RememberTimeout(FdOf(slot), read_timeout_ms);
  return true;
}

bool DriveRts(ComHandle& slot, std::uint8_t active) {
  if (slot == kNoHandle) return false;
  int bit = TIOCM_RTS;
  return ::ioctl(FdOf(slot), active == 1 ? TIOCMBIC : TIOCMBIS, &bit) == 0;
}

bool ReadComPort(ComHandle& slot, std::uint8_t* buffer, std::uint32_t wanted,
                 std::uint32_t& received) {
  if (slot == kNoHandle) return false;
  const int fd = FdOf(slot);
  const int timeout = static_cast<int>(TimeoutOf(fd));
  std::uint32_t total = 0;
  bool result = false;
  std::uint32_t chunk = wanted < kChunk ? wanted : kChunk;
  while (chunk > 0) {
    // The device needs no such pause, but the chunk rule keeps the reads
    // coarse; it overlaps with bytes still on the wire. One pause per chunk,
    // as a read call that returns only with its chunk full would have it:
    // poll() wakes at every byte, and a pause per wake-up would add about
    // half a millisecond to every byte of a reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::uint32_t got = 0;
    bool failed = false;
    bool timed_out = false;
    while (got < chunk) {
      const int ready = WaitFor(fd, POLLIN, timeout);
      if (ready < 0) {  // a failed read: error, unplugged or engine stop
        failed = true;
        break;
      }
      if (ready == 0) {  // the read timed out
        timed_out = true;
        break;
      }
      const ssize_t n = ::read(fd, buffer + total, chunk - got);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        failed = true;
        break;
      }
      if (n == 0) {  // end of file: the device side has gone
        failed = true;
        break;
      }
      got += static_cast<std::uint32_t>(n);
      total += static_cast<std::uint32_t>(n);
    }
    if (failed) break;
    if (timed_out) {  // nothing more within the timeout: what came is the reply
      result = total > 0;
      break;
    }
    if (total == wanted) {
      result = true;
      break;
    }
    const std::uint32_t missing = wanted - total;
    chunk = missing < kChunk ? missing : kChunk;
  }
  received = total;
  return result;
}

bool DiscardInput(ComHandle& slot, std::uint32_t quiet_ms, std::uint32_t limit_ms) {
  if (slot == kNoHandle) return false;
  const int fd = FdOf(slot);
  const Platform::Deadline deadline = Platform::Deadline::InMs(limit_ms);
  ::tcflush(fd, TCIFLUSH);
  for (;;) {
    const int left = deadline.LeftMs();
    if (left <= 0) return true;
    const int wait = static_cast<int>(std::min<long long>(left, quiet_ms));
    const int ready = WaitFor(fd, POLLIN, wait);
    if (ready == 0) return true;  // quiet
    if (ready < 0) return false;
    std::uint8_t sink[64];
    const ssize_t n = ::read(fd, sink, sizeof sink);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
  }
}

bool WriteComPort(ComHandle& slot, const std::uint8_t* buffer, std::uint32_t count) {
  if (slot == kNoHandle) return false;
  const int fd = FdOf(slot);
  const Platform::Deadline deadline = Platform::Deadline::InMs(kWriteTimeoutMs);
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, buffer + done, count - done);
    if (n > 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const int left = deadline.LeftMs();
    if (left <= 0) return false;
    if (WaitFor(fd, POLLOUT, left) <= 0) return false;
  }
  return true;
}

}  // namespace Comport
