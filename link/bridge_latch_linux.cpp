// GPIO latch of a CP210x bridge on Linux: the kernel's GPIO character device
// of the gpiochip that the cp210x driver registers for the bridge behind the
// open port, driven through the uapi ioctls of <linux/gpio.h>.
#include "link/bridge_latch.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "link/devicesetupz.h"

namespace BridgeLatch {
namespace {

constexpr char kConsumer[] = "zorbin";
constexpr unsigned kPins = 16;  // the latch word covers GPIO0..GPIO15

constexpr unsigned kControlLinePin = 3;

thread_local Failure t_failure = Failure::None;
thread_local int t_failure_code = 0;
thread_local Gpio3Absence t_absence = Gpio3Absence::None;
ChipDriver g_chip_driver;
ChipDescriber g_chip_describer;

int Fail(Failure failure, int code) {
  t_failure = failure;
  t_failure_code = code;
  return code;
}

int FailNoGpio3(Gpio3Absence absence, int code) {
  t_absence = absence;
  return Fail(Failure::NoGpio3, code);
}

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// The serial port name (ttyUSB0) of the open port, found from its device
// numbers; "" when it is no character device known to sysfs (a
// pseudo-terminal has no bridge).
std::string TtyNameOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  return Devicesetupz::PortNameOfDevice(major(st.st_rdev), minor(st.st_rdev));
}

// v2 ABI (kernel 5.10 and later): one request sets direction and level.
int RequestV2(int chip_fd, const unsigned* offsets, unsigned count, std::uint64_t levels, int& line_fd) {
  gpio_v2_line_request req;
  std::memset(&req, 0, sizeof req);
  for (unsigned i = 0; i < count; ++i) req.offsets[i] = offsets[i];
  std::memcpy(req.consumer, kConsumer, sizeof kConsumer);
  req.num_lines = count;
  req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  req.config.num_attrs = 1;
  req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  req.config.attrs[0].attr.values = levels;
  req.config.attrs[0].mask = (count >= 64) ? ~0ULL : ((1ULL << count) - 1);
  if (::ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &req) != 0) return ErrnoOr(EIO);
  line_fd = req.fd;
  return 0;
}

// v1 ABI, for kernels older than the v2 interface.
int RequestV1(int chip_fd, const unsigned* offsets, unsigned count, std::uint64_t levels, int& line_fd) {
  gpiohandle_request req;
  std::memset(&req, 0, sizeof req);
  for (unsigned i = 0; i < count; ++i) {
    req.lineoffsets[i] = offsets[i];
    req.default_values[i] = static_cast<__u8>((levels >> i) & 1U);
  }
  std::memcpy(req.consumer_label, kConsumer, sizeof kConsumer);
  req.lines = count;
  req.flags = GPIOHANDLE_REQUEST_OUTPUT;
  if (::ioctl(chip_fd, GPIO_GET_LINEHANDLE_IOCTL, &req) != 0) return ErrnoOr(EIO);
  line_fd = req.fd;
  return 0;
}

// The chip's line count and the state of line 3, from the chip's own
// descriptor: v2 line info, or v1 on kernels older than 5.10.
int DescribeChip(int chip_fd, ChipLines& out) {
  gpiochip_info chip;
  std::memset(&chip, 0, sizeof chip);
  if (::ioctl(chip_fd, GPIO_GET_CHIPINFO_IOCTL, &chip) != 0) return ErrnoOr(EIO);
  out.lines = chip.lines;
  if (out.lines <= kControlLinePin) return 0;
  gpio_v2_line_info v2;
  std::memset(&v2, 0, sizeof v2);
  v2.offset = kControlLinePin;
  if (::ioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &v2) == 0) {
    out.line3_used = (v2.flags & GPIO_V2_LINE_FLAG_USED) != 0;
    out.line3_consumer.assign(v2.consumer, strnlen(v2.consumer, sizeof v2.consumer));
    return 0;
  }
  gpioline_info v1;
  std::memset(&v1, 0, sizeof v1);
  v1.line_offset = kControlLinePin;
  if (::ioctl(chip_fd, GPIO_GET_LINEINFO_IOCTL, &v1) == 0) {
    out.line3_used = (v1.flags & GPIOLINE_FLAG_KERNEL) != 0;
    out.line3_consumer.assign(v1.consumer, strnlen(v1.consumer, sizeof v1.consumer));
  }
  // A kernel that tells nothing of the line: the request below decides.
  return 0;
}

// Whether the chip offers a GPIO3 the latch can drive; 0 when it does.
int CheckLine3(const ChipLines& lines) {
  if (lines.lines <= kControlLinePin) return FailNoGpio3(Gpio3Absence::FewLines, EINVAL);
  // A pin the bridge's configuration gives to its alternate function is
  // masked: the kernel reports it used, by nobody, and yet grants a request
  // for it whose writes never reach the pin. A line held by a program has
  // that program's name and is busy, which the request reports itself.
  if (lines.line3_used && lines.line3_consumer.empty()) return FailNoGpio3(Gpio3Absence::Taken, EBUSY);
  return 0;
}

}  // namespace

int WriteLatch(Comport::ComHandle handle, std::uint16_t mask, std::uint16_t latch) {
  t_failure = Failure::None;
  t_failure_code = 0;
  t_absence = Gpio3Absence::None;
  if (handle < 0 || handle > INT_MAX) return Fail(Failure::Other, EBADF);
  const std::string tty = TtyNameOf(static_cast<int>(handle));
  // The cp210x driver registers a gpiochip only for the models whose GPIO it
  // supports (CP2102N, CP2104, CP2105, CP2108).
  if (tty.empty()) return FailNoGpio3(Gpio3Absence::NoChip, ENODEV);
  const std::string chip = Devicesetupz::GpioChipForPort(tty);
  if (chip.empty()) return FailNoGpio3(Gpio3Absence::NoChip, ENODEV);
  const std::string chip_path = Comport::DevicePath(chip);
  const bool drives_pin3 = (mask & (1U << kControlLinePin)) != 0;
  if (g_chip_driver) {
    ChipLines lines{7, false, {}};
    if (g_chip_describer) {
      if (const int rc = g_chip_describer(chip_path, lines); rc != 0) return Fail(Failure::Other, rc);
    }
    if (drives_pin3) {
      if (const int rc = CheckLine3(lines); rc != 0) return rc;
    }
    const int rc = g_chip_driver(chip_path, mask, latch);
    return rc == 0 ? 0 : Fail(Failure::Other, rc);
  }

  unsigned offsets[kPins];
  unsigned count = 0;
  std::uint64_t levels = 0;
  for (unsigned pin = 0; pin < kPins; ++pin) {
    if (!(mask & (1U << pin))) continue;
    if (latch & (1U << pin)) levels |= 1ULL << count;
    offsets[count++] = pin;
  }
  if (count == 0) return 0;

  errno = 0;
  Fd chip_fd(::open(chip_path.c_str(), O_RDWR | O_CLOEXEC));
  if (chip_fd.get() < 0) {
    // Mostly EACCES: stock udev rules give the gpiochip nodes to root alone
    // (the rule this tool ships gives them to the serial port's users). A
    // node that is missing (a container given the port alone) is no access
    // either.
    return Fail(Failure::NoAccess, ErrnoOr(ENODEV));
  }
  if (drives_pin3) {
    ChipLines lines;
    if (const int rc = DescribeChip(chip_fd.get(), lines); rc != 0) return Fail(Failure::Other, rc);
    if (const int rc = CheckLine3(lines); rc != 0) return rc;
  }
  int line_fd = -1;
  int rc = RequestV2(chip_fd.get(), offsets, count, levels, line_fd);
  if (rc == ENOTTY || rc == EINVAL) rc = RequestV1(chip_fd.get(), offsets, count, levels, line_fd);
  if (rc != 0) return Fail(Failure::Other, rc);
  // Releasing the line leaves the level latched in the bridge: gpiolib does
  // not touch the value on release and the cp210x driver has no free hook.
  // So the line is not held between scripts, and the level stays after the
  // port closes (it must, after a restart into the boot loader).
  ::close(line_fd);
  return 0;
}

Failure LastFailure() { return t_failure; }

Gpio3Absence LastGpio3Absence() { return t_absence; }

void SetChipDescriberForTest(ChipDescriber describe) { g_chip_describer = std::move(describe); }

int LastFailureCode() { return t_failure_code; }

void SetChipDriverForTest(ChipDriver drive) { g_chip_driver = std::move(drive); }

}  // namespace BridgeLatch
