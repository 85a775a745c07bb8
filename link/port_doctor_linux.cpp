// The doctor's view of the system on Linux. sysfs as port discovery lays it
// out (the usb-serial bus folder, the port under its USB interface under its
// USB device), the device nodes under /dev, udev's database under
// /run/udev/data and the processes under /proc.
#include "link/port_doctor.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/devicesetupz.h"

namespace PortDoctor {
namespace {

namespace fs = std::filesystem;

// UsbSerialPorts, BridgesClaimedThroughUsbfs, UdevRecordOf and InstalledUdevRule build their paths
// from these roots, which SetRootsForTest replaces for the whole process. The walks of /proc and
// the checks of device nodes do not use them and see the real system.
std::string g_sysfs = "/sys";
std::string g_udev_data = "/run/udev/data";
std::string g_rules_root;  // "" = the system's own folders

// A small sysfs attribute without its line end; "" when unreadable.
std::string Attribute(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  // getline takes the newline off; when the open failed it leaves the string empty, so callers
  // need no error path.
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Only the last part of the link's target is kept: a driver link to
// ../../bus/usb-serial/drivers/cp210x gives "cp210x". No link gives "".
std::string LinkName(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

}  // namespace

std::vector<PortFacts> UsbSerialPorts() {
  std::vector<PortFacts> out;
  const fs::path devices = fs::path(g_sysfs) / "bus/usb-serial/devices";
  std::error_code ec;
  // With the error code passed in, a missing folder (no usb-serial driver loaded) is an empty
  // range and not an exception.
  for (const auto& entry : fs::directory_iterator(devices, ec)) {
    PortFacts f;
    f.port = entry.path().filename().string();
    const fs::path port = entry.path();
    f.driver = LinkName(port / "driver");
    // The port sits under its USB interface, under the USB device.
    const fs::path device = port / ".." / "..";
    // The entry is a symlink, and the kernel applies ".." to where it leads, so the path must not
    // be normalised as text: that would end up in bus/usb-serial instead of at the USB device.
    f.product = Attribute(device / "product");
    const std::string vid = Attribute(device / "idVendor"), pid = Attribute(device / "idProduct");
    if (!vid.empty() && !pid.empty()) f.vid_pid = vid + ":" + pid;
    f.cp210x = f.driver == "cp210x";
    f.converter_bridge = f.cp210x || f.driver == "ch341-uart" || f.driver == "ch341";
    f.gpiochip = Devicesetupz::GpioChipForPort(f.port);
    const std::string dev = Attribute(port / "tty" / f.port / "dev");
    // The attribute reads "188:0" for ttyUSB0: strtoul stops at the colon for the major, and the
    // minor starts one past it.
    if (const std::size_t colon = dev.find(':'); colon != std::string::npos) {
      f.major = static_cast<unsigned>(std::strtoul(dev.c_str(), nullptr, 10));
      f.minor = static_cast<unsigned>(std::strtoul(dev.c_str() + colon + 1, nullptr, 10));
      f.has_numbers = true;
    }
    out.push_back(f);
  }
  std::sort(out.begin(), out.end(), [](const PortFacts& a, const PortFacts& b) {
    const int x = Devicesetupz::PortNumberOf("(" + a.port + ")"), y = Devicesetupz::PortNumberOf("(" + b.port + ")");
    return x != y ? x < y : a.port < b.port;
  });
  return out;
}

std::vector<ClaimedBridge> BridgesClaimedThroughUsbfs() {
  std::vector<ClaimedBridge> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(g_sysfs) / "bus/usb/drivers/usbfs", ec)) {
    const std::string name = entry.path().filename().string();
    // Interfaces bound to the driver are the entries with a colon in their name.
    if (name.find(':') == std::string::npos) continue;  // bind, unbind, module, …
    const fs::path device = entry.path() / "..";
    // Unreadable IDs leave ":", which matches neither bridge below.
    const std::string vid_pid = Attribute(device / "idVendor") + ":" + Attribute(device / "idProduct");
    // The bridges the converters sit on, by the IDs their drivers bind.
    if (vid_pid == "10c4:ea60" || vid_pid == "1a86:7523") out.push_back({name, vid_pid});
  }
  return out;
}

Access AccessOf(const std::string& node) {
  Access a;
  a.node = node;
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0) return a;
  a.exists = true;
  // Drops the file type and keeps the permission bits: 020660 for a character device becomes 0660.
  a.mode = st.st_mode & 07777;
  if (const passwd* pw = ::getpwuid(st.st_uid)) a.owner = pw->pw_name;
  if (const group* gr = ::getgrgid(st.st_gid)) a.group = gr->gr_name;
  // The kernel decides here, ACLs included, so this can be true although neither owner nor group
  // grants access.
  a.may_open = ::access(node.c_str(), R_OK | W_OK) == 0;
  // Both bits are needed: 0660 grants, 0640 does not.
  a.group_grants = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  // The extra element keeps the size above zero, since getgroups with size 0 only reports the
  // count. A failed count (-1) is taken as 0.
  std::vector<gid_t> now(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
  const int n = ::getgroups(static_cast<int>(now.size()), now.data());
  for (int i = 0; i < n; ++i) a.in_group_now = a.in_group_now || now[static_cast<std::size_t>(i)] == st.st_gid;
  // getgroups need not list the effective group, so it is compared separately.
  a.in_group_now = a.in_group_now || ::getegid() == st.st_gid;
  // The database can be ahead of the login: a user just added to the group is listed here, but
  // in_group_now stays false until the next login.
  if (const passwd* me = ::getpwuid(::geteuid())) {
    int count = 64;
    std::vector<gid_t> listed(static_cast<std::size_t>(count));
    // When 64 entries are too few the call fails and puts the needed number in count, so a second
    // call with the grown list succeeds.
    if (::getgrouplist(me->pw_name, me->pw_gid, listed.data(), &count) < 0) {
      listed.resize(static_cast<std::size_t>(count));
      ::getgrouplist(me->pw_name, me->pw_gid, listed.data(), &count);
    }
    for (int i = 0; i < count && i < static_cast<int>(listed.size()); ++i)
      a.in_group_database = a.in_group_database || listed[static_cast<std::size_t>(i)] == st.st_gid;
  }
  return a;
}

bool MayOpen(const std::string& node) { return ::access(node.c_str(), R_OK | W_OK) == 0; }

std::vector<Holder> HoldersOf(const std::string& node) {
  std::vector<Holder> out;
  std::error_code ec;
  // The links under /proc/PID/fd hold resolved paths, so a node given through a symlink must be
  // resolved before comparing.
  const fs::path wanted = fs::weakly_canonical(node, ec);
  const pid_t self = ::getpid();
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const int pid = std::atoi(name.c_str());
    if (pid == self) continue;
    std::error_code fd_ec;
    // Another user's fd folder is usually unreadable; the range is then empty and that process
    // goes unreported.
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      // A failed read returns an empty path, which could equal an empty `wanted`; hence the check
      // of link_ec after the call.
      if (fs::read_symlink(fd.path(), link_ec) == wanted && !link_ec) {
        out.push_back({pid, Attribute(proc.path() / "comm")});
        // One entry per process, however many descriptors it has on the node.
        break;
      }
    }
  }
  return out;
}

bool ProgramRunning(const std::string& name) {
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.empty() || pid[0] < '0' || pid[0] > '9') continue;
    // The kernel cuts comm to 15 characters, so a longer name never matches.
    if (Attribute(proc.path() / "comm") == name) return true;
  }
  return false;
}

std::string InstalledUdevRule() {
  // The package's folder, then the administrator's, which override it.
  for (const char* folder : {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"}) {
    // The root is joined as a string because the path operator / would drop it in front of an
    // absolute folder.
    const fs::path rule = fs::path(g_rules_root + folder) / "60-zorbin.rules";
    std::error_code ec;
    // The first folder in the list that has the file wins.
    if (fs::exists(rule, ec)) return rule.string();
  }
  return {};
}

UdevRecord UdevRecordOf(unsigned major, unsigned minor) {
  UdevRecord r;
  // udev names a character device's record by its numbers, such as c188:0.
  std::ifstream in(fs::path(g_udev_data) / ("c" + std::to_string(major) + ":" + std::to_string(minor)));
  if (!in) return r;
  r.known = true;
  for (std::string line; std::getline(in, line);)
    if (line == "E:ID_MM_DEVICE_IGNORE=1") r.modem_manager_ignores = true;
  return r;
}

bool Cp210xRuntimeFound() { return false; }

void SetRootsForTest(const std::string& sysfs, const std::string& udev_data, const std::string& rules_root) {
  g_sysfs = sysfs.empty() ? "/sys" : sysfs;
  g_udev_data = udev_data.empty() ? "/run/udev/data" : udev_data;
  g_rules_root = rules_root;
  // The GPIO chip lookup in UsbSerialPorts goes through Devicesetupz, so it must be pointed at the
  // same tree.
  Devicesetupz::SetSysfsRootForTest(sysfs);
}

}  // namespace PortDoctor
