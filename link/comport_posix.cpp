// Serial port access on POSIX: termios in raw mode, poll() with the engine-stop
// eventfd so that no wait outlives the engine, and the modem lines of a
// USB-serial bridge held where the converter needs them.
#include "link/comport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/platform_common.h"
#include "link/comport_observer.h"
#include "link/interrupt.h"

namespace Comport {
namespace {

constexpr std::uint32_t kChunk = 32;
constexpr int kWriteTimeoutMs = 1200;
constexpr const char* kDefaultDeviceDir = "/dev";

thread_local int t_last_open_errno = 0;

std::string g_device_dir = kDefaultDeviceDir;
std::atomic<PortObserver*> g_observer{nullptr};

// POSIX keeps no read timeout on a descriptor, and a hang-up must be known
// after the call that met it; both are remembered per port, with the node
// the port was opened by.
struct PortState {
  std::uint32_t timeout_ms = 50;
  std::string path;
  bool hung_up = false;
};
std::mutex g_ports_mutex;
std::unordered_map<int, PortState> g_ports;

void RememberPort(int fd, PortState state) {
  std::lock_guard<std::mutex> lock(g_ports_mutex);
  g_ports[fd] = std::move(state);
}

void RememberTimeout(int fd, std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(g_ports_mutex);
  g_ports[fd].timeout_ms = ms;
}

std::uint32_t TimeoutOf(int fd) {
  std::lock_guard<std::mutex> lock(g_ports_mutex);
  auto it = g_ports.find(fd);
  return it == g_ports.end() ? 50 : it->second.timeout_ms;
}

void ForgetPort(int fd) {
  std::lock_guard<std::mutex> lock(g_ports_mutex);
  g_ports.erase(fd);
}

void MarkHungUp(int fd) {
  std::lock_guard<std::mutex> lock(g_ports_mutex);
  auto it = g_ports.find(fd);
  if (it != g_ports.end()) it->second.hung_up = true;
}

bool KnownHungUp(int fd, std::string* path) {
  std::lock_guard<std::mutex> lock(g_ports_mutex);
  auto it = g_ports.find(fd);
  if (it == g_ports.end()) return false;
  if (path) *path = it->second.path;
  return it->second.hung_up;
}

// The errors of a call on a port whose device has gone: the tty layer's
// hung-up file answers EIO, a driver whose device was unbound ENODEV or ENXIO.
bool IsGoneErrno(int e) { return e == EIO || e == ENODEV || e == ENXIO; }

// Asks the OS whether the port has hung up: a hang-up the poll reports
// (requested or not), or the node the port was opened by has gone.
bool ProbeHangUp(int fd) {
  std::string path;
  if (KnownHungUp(fd, &path)) return true;
  pollfd p{fd, 0, 0};
  bool gone = ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
  struct stat st {};
  if (!gone && !path.empty() && ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) gone = true;
  if (gone) MarkHungUp(fd);
  return gone;
}

// Notes a failed call's errno when it says the device has gone.
void NoteFailure(int fd, int error) {
  if (IsGoneErrno(error)) MarkHungUp(fd);
}

void Notify(PortEvent event) {
  if (PortObserver* observer = g_observer.load(std::memory_order_acquire)) observer->OnPortEvent(event);
}

PortEvent EventOf(PortEvent::Kind kind, int fd) {
  PortEvent e;
  e.kind = kind;
  e.handle = fd;
  return e;
}

speed_t SpeedOf(std::uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B0;
  }
}

std::uint32_t BaudOf(speed_t speed) {
  switch (speed) {
    case B0:
      return 0;
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      return static_cast<std::uint32_t>(speed);
  }
}

int FdOf(const ComHandle& slot) { return static_cast<int>(slot); }

// The lines that carry nothing for the converter.
unsigned IdleLines(RtsRole rts) { return rts == RtsRole::ControlLine ? kLineDtr : kLineDtr | kLineRts; }

// One modem-line call. A pseudo-terminal refuses them (ENOTTY); callers that
// only tidy the lines ignore the result.
int ChangeLines(int fd, PortEvent::Kind kind, unsigned lines) {
  PortEvent e = EventOf(kind, fd);
  e.lines = lines;
  Notify(e);
  int bits = ((lines & kLineDtr) ? TIOCM_DTR : 0) | ((lines & kLineRts) ? TIOCM_RTS : 0);
  const unsigned long request = kind == PortEvent::Kind::RaiseLines   ? TIOCMBIS
                                : kind == PortEvent::Kind::LowerLines ? TIOCMBIC
                                                                      : TIOCMSET;
  const int rc = ::ioctl(fd, request, &bits);
  if (rc != 0) NoteFailure(fd, errno);
  return rc;
}

int ApplyLineSettings(int fd, const termios& tio) {
  PortEvent e = EventOf(PortEvent::Kind::Configure, fd);
  e.baud = BaudOf(::cfgetospeed(&tio));
  e.hupcl = (tio.c_cflag & HUPCL) != 0;
  Notify(e);
  return ::tcsetattr(fd, TCSANOW, &tio);
}

// Results of WaitFor besides "ready" (1) and "timeout" (0).
constexpr int kWaitFailed = -1;  // a poll error, or the engine stops
constexpr int kWaitHungUp = -2;  // the device has gone

// Waits until the port is readable or writable, the timeout passes, or the
// engine stops.
int WaitFor(int fd, short events, int timeout_ms) {
  const Platform::Deadline deadline = Platform::Deadline::InMs(timeout_ms);
  for (;;) {
    if (Interrupt::IsRaised()) return -1;
    const int left = deadline.LeftMs();
    pollfd p[2] = {{fd, events, 0}, {Interrupt::WaitHandle(), POLLIN, 0}};
    const int r = ::poll(p, 2, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      return kWaitFailed;
    }
    if (p[1].revents) return kWaitFailed;
    if (p[0].revents & events) return 1;  // data first, even when hung up after it
    if (p[0].revents & (POLLERR | POLLHUP)) {
      MarkHungUp(fd);
      return kWaitHungUp;
    }
    if (p[0].revents & POLLNVAL) return kWaitFailed;
    if (r == 0 && left <= 0) return 0;
    if (r == 0) continue;
  }
}

}  // namespace

std::string DevicePath(const std::string& port_name) {
  if (!port_name.empty() && port_name.front() == '/') return port_name;
  return g_device_dir + "/" + port_name;
}

void SetDeviceDirForTest(const std::string& dir) { g_device_dir = dir.empty() ? kDefaultDeviceDir : dir; }

void SetPortObserverForTest(PortObserver* observer) { g_observer.store(observer, std::memory_order_release); }

int LastOpenErrorCode() { return t_last_open_errno; }

OpenError ClassifyOpenError(int os_code) {
  switch (os_code) {
    case 0:
      return OpenError::None;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return OpenError::NotFound;
    case EACCES:
    case EPERM:
      return OpenError::AccessDenied;
    case EBUSY:
    case EWOULDBLOCK:  // the port lock of the open is held elsewhere
      return OpenError::Busy;
    // The terminal calls of the open refuse a node that is no terminal.
    case ENOTTY:
      return OpenError::NotSerialDevice;
    default:
      return OpenError::Other;
  }
}

OpenError LastOpenError() { return ClassifyOpenError(t_last_open_errno); }

bool OpenComPort(ComHandle& slot, const std::string& port_name, std::uint32_t baud,
                 std::chrono::milliseconds read_timeout, RtsRole rts) {
  t_last_open_errno = 0;
  slot = kNoHandle;
  if (port_name.empty()) {
    t_last_open_errno = ENOENT;
    return false;
  }
  const std::string path = DevicePath(port_name);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    t_last_open_errno = errno;
    return false;
  }
  // TIOCEXCL does not stop root, and the tool is run with sudo on benches:
  // the lock keeps a second program, whoever runs it, off a port this one
  // holds. Taken before anything is asked of the port, and a refused open
  // closes it without the close's line settings, which belong to the holder.
  // A lock the system cannot give at all does not stop the open.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    t_last_open_errno = EWOULDBLOCK;
    ::close(fd);
    return false;
  }
  slot = fd;
  RememberPort(fd, {Platform::MsCount(read_timeout), path, false});
  PortEvent opened = EventOf(PortEvent::Kind::Open, fd);
  opened.path = path;
  Notify(opened);
  // The kernel raises DTR and RTS in every open of a USB-serial port, before
  // a program can act (ch341 and cp210x alike; no setting saved with the
  // port prevents it). A board that resets on DTR must see that pulse as
  // short as the kernel allows, so the idle lines drop before anything else
  // is asked of the port.
  const unsigned idle = IdleLines(rts);
  ChangeLines(fd, PortEvent::Kind::LowerLines, idle);
  auto fail = [&]() {
    t_last_open_errno = errno ? errno : EIO;
    CloseComPort(slot);
    return false;
  };
  // Exclusive, like a port opened without sharing: a second open by another
  // program fails with EBUSY (root excepted, as the kernel decides; the lock
  // above holds for root too).
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) return fail();
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return fail();
  const bool was_hung_up = ::cfgetospeed(&tio) == B0;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // No hang-up on close: the close must leave the control line where the
  // script drove it (released, or active after the restart into the boot
  // loader), and DTR down.
  tio.c_cflag &= ~HUPCL;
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
  if (ApplyLineSettings(fd, tio) != 0) return fail();
  // A port that another program left at the hang-up rate B0: drivers that
  // honour B0 (ch341) raise DTR and RTS again as the rate leaves it.
  if (was_hung_up) ChangeLines(fd, PortEvent::Kind::LowerLines, idle);
  if (::tcflush(fd, TCIFLUSH) != 0) return fail();
  return true;
}

int CloseComPort(ComHandle& slot) {
  if (slot == kNoHandle) return 0;
  const int fd = FdOf(slot);
  slot = kNoHandle;
  ForgetPort(fd);
  Notify(EventOf(PortEvent::Kind::Close, fd));
  // A real port loses its exclusive mark at its last close; a pseudo-terminal
  // (a virtual converter) whose other side stays open keeps it until that
  // side clears it, and the next command, or this one's next action, would
  // find the port busy. Cleared here; it only touches the tty's own flag.
  ::ioctl(fd, TIOCNXCL);
  return ::close(fd);
}

bool SetComTimeout(ComHandle& slot, std::chrono::milliseconds read_timeout) {
  if (slot == kNoHandle) return false;
  RememberTimeout(FdOf(slot), Platform::MsCount(read_timeout));
  return true;
}

bool DriveRts(ComHandle& slot, std::uint8_t active) {
  if (slot == kNoHandle) return false;
  return ChangeLines(FdOf(slot), active == 1 ? PortEvent::Kind::LowerLines : PortEvent::Kind::RaiseLines, kLineRts) ==
         0;
}

bool ReadComPort(ComHandle& slot, std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& received) {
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
        NoteFailure(fd, errno);
        failed = true;
        break;
      }
      if (n == 0) {  // end of file after "readable": a tty that hung up, as its poll confirms
        ProbeHangUp(fd);
        failed = true;
        break;
      }
      got += static_cast<std::uint32_t>(n);
      total += static_cast<std::uint32_t>(n);
    }
    if (failed) break;
    if (timed_out) {  // nothing more within the timeout: what came is the reply
      result = total > 0;
      // A silence is also what a port whose node went without a hang-up
      // shows; the next request must not be sent into it.
      if (!result) ProbeHangUp(fd);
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

bool DiscardInput(ComHandle& slot, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  if (slot == kNoHandle) return false;
  const int fd = FdOf(slot);
  const std::uint32_t quiet_ms = Platform::MsCount(quiet);
  const Platform::Deadline deadline(limit);
  if (::tcflush(fd, TCIFLUSH) != 0) {
    NoteFailure(fd, errno);
    if (KnownHungUp(fd, nullptr)) return false;
  }
  for (;;) {
    const int left = deadline.LeftMs();
    if (left <= 0) return true;
    const int wait = static_cast<int>(std::min<long long>(left, quiet_ms));
    const int ready = WaitFor(fd, POLLIN, wait);
    if (ready == 0) return true;  // quiet
    if (ready < 0) return false;
    std::uint8_t sink[64];
    const ssize_t n = ::read(fd, sink, sizeof sink);
    if (n == 0) {
      ProbeHangUp(fd);
      return false;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      NoteFailure(fd, errno);
      return false;
    }
  }
}

bool WriteComPort(ComHandle& slot, const std::uint8_t* buffer, std::uint32_t count) {
  if (slot == kNoHandle) return false;
  const int fd = FdOf(slot);
  if (g_observer.load(std::memory_order_acquire)) {
    PortEvent e = EventOf(PortEvent::Kind::Write, fd);
    e.bytes.assign(buffer, buffer + count);
    Notify(e);
  }
  const Platform::Deadline deadline = Platform::Deadline::InMs(kWriteTimeoutMs);
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, buffer + done, count - done);
    if (n > 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      NoteFailure(fd, errno);
      return false;
    }
    const int left = deadline.LeftMs();
    if (left <= 0) return false;
    if (WaitFor(fd, POLLOUT, left) <= 0) return false;
  }
  return true;
}

int WatchComPort(ComHandle& slot, std::chrono::milliseconds wait) {
  if (slot == kNoHandle) return Interrupt::Sleep(Platform::MsCount(wait)) ? 1 : -1;
  const int fd = FdOf(slot);
  if (KnownHungUp(fd, nullptr)) return 0;
  // No event asked for: a hang-up is reported all the same, and bytes a
  // restarting converter sends meanwhile do not end the wait.
  const int r = WaitFor(fd, 0, static_cast<int>(Platform::MsCount(wait)));
  if (r == kWaitHungUp) return 0;
  if (r == kWaitFailed) return Interrupt::IsRaised() ? -1 : (ProbeHangUp(fd) ? 0 : -1);
  return ProbeHangUp(fd) ? 0 : 1;
}

bool ComPortHungUp(ComHandle& slot) {
  if (slot == kNoHandle) return false;
  return ProbeHangUp(FdOf(slot));
}

}  // namespace Comport
