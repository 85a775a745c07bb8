// Port discovery on Linux: the USB-serial ports in sysfs, named after their
// kernel driver, plus the virtual ports named in ZORBIN_VIRTUAL_PORTS.
//
// The listing runs up to ten times a second while the tool is idle, so it
// reads the usb-serial bus folder (a handful of entries, usually none) and
// one driver link per port instead of walking every tty of the system, and
// it runs no process.
#include "link/devicesetupz.h"
#include "link/devicesetupz_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace Devicesetupz {
namespace {

constexpr const char* kDefaultSysfsRoot = "/sys";
constexpr const char* kCp210xProduct = "Silicon Labs CP210x USB to UART Bridge";
constexpr const char* kCh340Product = "USB-SERIAL CH340";
constexpr const char* kVirtualPortsVariable = "ZORBIN_VIRTUAL_PORTS";

std::string g_sysfs_root = kDefaultSysfsRoot;

std::string UsbSerialDevicesDir() { return g_sysfs_root + "/bus/usb-serial/devices"; }

// A name that stays inside the folder it is looked up in.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// An open directory, closed on every path out.
class Dir {
 public:
  explicit Dir(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~Dir() {
    if (dir_) ::closedir(dir_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  explicit operator bool() const { return dir_ != nullptr; }
  int Fd() const { return ::dirfd(dir_); }
  const char* Next() {
    while (const dirent* e = ::readdir(dir_)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return e->d_name;
    }
    return nullptr;
  }

 private:
  DIR* dir_;
};

// The last path component of the link `rel` below `dir_fd`; "" when there is
// no such link.
std::string LinkTargetName(int dir_fd, const std::string& rel) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(dir_fd, rel.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  std::string_view target(buf, static_cast<std::size_t>(n));
  const std::size_t slash = target.rfind('/');
  return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
}

// A small sysfs attribute below `dir_fd`, without its line end; "" when it
// cannot be read.
std::string ReadAttribute(int dir_fd, const std::string& rel) {
  const int fd = ::openat(dir_fd, rel.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[256];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return {};
  std::string text(buf, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
  return text;
}

// The friendly name of the usb-serial port `port` in the bus folder
// `devices_fd`; "" when no driver is bound (then the kernel has no tty for it).
std::string FriendlyNameAt(int devices_fd, const std::string& port) {
  const std::string driver = LinkTargetName(devices_fd, port + "/driver");
  if (driver.empty()) return {};
  std::string product;
  if (driver == "cp210x") {
    product = kCp210xProduct;
  } else if (driver == "ch341-uart" || driver == "ch341") {
    product = kCh340Product;
  } else {
    // The port sits under its USB interface, which sits under the USB
    // device that carries the product string.
    product = ReadAttribute(devices_fd, port + "/../../product");
    if (product.empty()) product = driver;
  }
  return product + " (" + port + ")";
}

template <typename Visit>
bool VisitUsbSerialPorts(Visit&& visit) {
  Dir devices(UsbSerialDevicesDir());
  if (!devices) return false;  // no usb-serial bus: no ports
  // Directory order is the kernel's; list by number, then text (ttyUSB2
  // before ttyUSB10), so that an unchanged set always gives the same list.
  std::vector<std::pair<int, std::string>> ports;
  while (const char* name = devices.Next()) {
    std::string port(name);
    ports.emplace_back(PortNumberOf("(" + port + ")"), std::move(port));
  }
  std::sort(ports.begin(), ports.end());
  for (const auto& [number, port] : ports) {
    std::string friendly = FriendlyNameAt(devices.Fd(), port);
    if (!friendly.empty() && visit(friendly)) return true;
  }
  return false;
}

std::string VirtualPortName(const std::string& path) { return std::string(kCh340Product) + " (" + path + ")"; }

// A listed path gives a port when it is absolute, exists (a dangling
// symlink does not) and reads back unchanged from its friendly name.
bool VirtualPortUsable(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  if (PortNameOf(VirtualPortName(path)) != path) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

template <typename Visit>
bool VisitVirtualPorts(Visit&& visit) {
  const char* list = std::getenv(kVirtualPortsVariable);
  if (!list) return false;
  std::vector<std::string_view> seen;
  std::string_view rest(list);
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view item = rest.substr(0, colon);
    if (std::find(seen.begin(), seen.end(), item) == seen.end()) {
      seen.push_back(item);
      const std::string path(item);
      if (VirtualPortUsable(path)) {
        std::string name = VirtualPortName(path);
        if (visit(name)) return true;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

bool VisitPresentPorts(PortVisitor visit) { return VisitUsbSerialPorts(visit) || VisitVirtualPorts(visit); }

std::string ReadFriendlyName(const std::string& port_name) {
  if (!port_name.empty() && port_name.front() == '/') {
    std::string found;
    VisitVirtualPorts([&](std::string& name) {
      if (PortNameOf(name) != port_name) return false;
      found = std::move(name);
      return true;
    });
    return found;
  }
  if (!IsPlainName(port_name)) return {};
  Dir devices(UsbSerialDevicesDir());
  if (!devices) return {};
  return FriendlyNameAt(devices.Fd(), port_name);
}

std::string GpioChipForPort(const std::string& port_name) {
  if (!IsPlainName(port_name)) return {};
  // The cp210x driver registers its gpiochip beside the port, under the
  // USB interface.
  Dir interface(UsbSerialDevicesDir() + "/" + port_name + "/..");
  if (!interface) return {};
  std::string best;
  long best_number = LONG_MAX;
  while (const char* entry = interface.Next()) {
    const std::string_view name(entry);
    constexpr std::string_view kPrefix = "gpiochip";
    if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) continue;
    const std::string_view digits = name.substr(kPrefix.size());
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const long number = std::strtol(std::string(digits).c_str(), nullptr, 10);
    if (number < best_number) {
      best_number = number;
      best = std::string(name);
    }
  }
  return best;
}

std::string PortNameOfDevice(unsigned major, unsigned minor) {
  // /sys/dev/char/M:m leads to the tty class device, …/ttyUSB0/tty/ttyUSB0,
  // however the node was reached (a by-id link, another name in a container).
  const std::string link = g_sysfs_root + "/dev/char/" + std::to_string(major) + ":" + std::to_string(minor);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  std::string_view path(buf, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view name = path.substr(slash + 1);
  const std::string_view parent = path.substr(0, slash);
  constexpr std::string_view kTtyClass = "/tty";
  if (!IsPlainName(name) || parent.size() < kTtyClass.size() ||
      parent.substr(parent.size() - kTtyClass.size()) != kTtyClass)
    return {};
  return std::string(name);
}

void SetSysfsRootForTest(const std::string& root) { g_sysfs_root = root.empty() ? kDefaultSysfsRoot : root; }

}  // namespace Devicesetupz
