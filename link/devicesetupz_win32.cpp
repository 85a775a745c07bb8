// Port discovery on Win32: the present devices of the Ports class through the
// Setup API, known by their friendly names in the ANSI code page, plus the
// virtual ports named in ZORBIN_VIRTUAL_PORTS (COM names).
//
// The listing runs up to ten times a second while the tool is idle: one
// device set per listing, one property buffer per device, no registry key.
#include <windows.h>
// The Setup API after windows.h.
#include <setupapi.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "link/devicesetupz.h"
#include "link/devicesetupz_ports.h"

namespace Devicesetupz {
namespace {

// The Ports device class {4D36E978-E325-11CE-BFC1-08002BE10318}.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr const char* kCh340Product = "USB-SERIAL CH340";
constexpr const wchar_t* kVirtualPortsVariable = L"ZORBIN_VIRTUAL_PORTS";

// The set of present Ports-class devices, released on every path out.
class DeviceSet {
 public:
  DeviceSet() : set_(::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT)) {}
  ~DeviceSet() {
    if (set_ != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(set_);
  }
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  explicit operator bool() const { return set_ != INVALID_HANDLE_VALUE; }
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

// The device's friendly name as an 8-bit string in the ANSI code page; ""
// when it has none of type REG_SZ.
std::string FriendlyNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  DWORD type = 0;
  DWORD size = 0;
  // The wide form's size is always enough for the 8-bit form.
  if (::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type, nullptr, 0, &size) ||
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || type != REG_SZ || size == 0)
    return {};
  std::vector<char> buffer(size + 1, '\0');
  if (!::SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), size, nullptr) ||
      type != REG_SZ)
    return {};
  return std::string(buffer.data());
}

template <typename Visit>
bool VisitSystemPorts(Visit&& visit) {
  DeviceSet set;
  if (!set) return false;  // no device set: no ports
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set.get(), i, &device); ++i) {
    std::string name = FriendlyNameOf(set.get(), device);
    if (!name.empty() && visit(name)) return true;
  }
  return false;
}

std::string VirtualPortName(const std::string& port) { return std::string(kCh340Product) + " (" + port + ")"; }

// A listed name gives a port when it is a plain device name (no path, no
// parenthesis) that the system knows as a DOS device, such as COM7.
bool VirtualPortUsable(const std::string& port) {
  if (port.empty() || port.size() > 64) return false;
  if (port.find_first_of("\\/:()") != std::string::npos) return false;
  if (PortNameOf(VirtualPortName(port)) != port) return false;
  for (char c : port)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  const std::wstring wide(port.begin(), port.end());  // plain ASCII by the test above
  wchar_t target[1024];
  return ::QueryDosDeviceW(wide.c_str(), target, static_cast<DWORD>(std::size(target))) != 0;
}

std::string VirtualPortsList() {
  const DWORD n = ::GetEnvironmentVariableW(kVirtualPortsVariable, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(kVirtualPortsVariable, value.data(), n);
  if (got == 0 || got >= n) return {};
  value.resize(got);
  std::string out;
  for (wchar_t c : value) out += c < 0x80 ? static_cast<char>(c) : '?';  // non-ASCII never names a port
  return out;
}

template <typename Visit>
bool VisitVirtualPorts(Visit&& visit) {
  const std::string list = VirtualPortsList();
  if (list.empty()) return false;
  std::vector<std::string_view> seen;
  std::string_view rest(list);
  for (;;) {
    // Colon-separated as everywhere; a semicolon, the usual list separator
    // of Windows, is taken too.
    const std::size_t sep = rest.find_first_of(":;");
    const std::string_view item = rest.substr(0, sep);
    if (std::find(seen.begin(), seen.end(), item) == seen.end()) {
      seen.push_back(item);
      const std::string port(item);
      if (VirtualPortUsable(port)) {
        std::string name = VirtualPortName(port);
        if (visit(name)) return true;
      }
    }
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return false;
}

}  // namespace

bool VisitPresentPorts(PortVisitor visit) { return VisitSystemPorts(visit) || VisitVirtualPorts(visit); }

std::string ReadFriendlyName(const std::string& port_name) {
  if (port_name.empty()) return {};
  std::string found;
  VisitPresentPorts([&](std::string& name) {
    if (PortNameOf(name) != port_name) return false;
    found = std::move(name);
    return true;
  });
  return found;
}

}  // namespace Devicesetupz
