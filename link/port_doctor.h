// What the system says about its serial ports and the user's access to them,
// for zorbin-cli doctor: a thin layer over sysfs, the device nodes, the group
// database, udev's records and /proc on Linux, and over the Setup API and
// the vendor runtime's presence on Windows. Reads only; opens no port.
#pragma once

#include <string>
#include <vector>

namespace PortDoctor {

// One USB-serial port as the kernel (or the Setup API) presents it.
struct PortFacts {
  std::string port;               // ttyUSB0, COM3
  std::string driver;             // the kernel driver (cp210x, ch341-uart, ftdi_sio); Windows: ""
  std::string vid_pid;            // "10c4:ea60"; "" when not known
  std::string product;            // the USB product string (Windows: the friendly name)
  bool converter_bridge = false;  // a CP210x or a CH340, the bridges converters sit on
  bool cp210x = false;
  std::string gpiochip;  // gpiochipN under the port's USB interface; "" when none
  unsigned major = 0, minor = 0;
  bool has_numbers = false;  // major and minor are known
};

// Every USB-serial port present, by port number.
std::vector<PortFacts> UsbSerialPorts();

// A CP210x or CH340 bridge whose USB interface a program has taken through
// usbfs (brltty does so for the braille displays that use these bridges):
// the kernel's serial driver is not bound, so the converter has no port.
struct ClaimedBridge {
  std::string interface;  // 1-2:1.0
  std::string vid_pid;
};
std::vector<ClaimedBridge> BridgesClaimedThroughUsbfs();

// The device node of a port and what this user may do with it.
struct Access {
  std::string node;  // /dev/ttyUSB0
  bool exists = false;
  std::string owner, group;
  unsigned mode = 0;  // permission bits
  bool may_open = false;
  // When not: the node's group gives read and write to its members.
  bool group_grants = false;
  bool in_group_now = false;       // this login has the group
  bool in_group_database = false;  // the group database lists the user in it
};
Access AccessOf(const std::string& node);

// Whether this user may open a gpiochip's node (/dev/gpiochipN).
bool MayOpen(const std::string& node);

// A process holding a file open.
struct Holder {
  int pid = 0;
  std::string program;
};
// The processes (that this user may look into) holding `node` open.
std::vector<Holder> HoldersOf(const std::string& node);
// Whether a process of this name runs (ModemManager, brltty).
bool ProgramRunning(const std::string& name);

// The tool's udev rule where udev reads rules; "" when none is installed.
std::string InstalledUdevRule();
// What udev recorded for the device node (major:minor): the ignore mark for
// ModemManager and whether udev knows the device at all.
struct UdevRecord {
  bool known = false;
  bool modem_manager_ignores = false;
};
UdevRecord UdevRecordOf(unsigned major, unsigned minor);

// Windows: whether the CP210x vendor runtime library can be found; on Linux
// always false (not used: the kernel driver drives the GPIO).
bool Cp210xRuntimeFound();

// Test seam: the folders that stand for /sys, /run/udev/data and the rule
// folders ("" restores them).
void SetRootsForTest(const std::string& sysfs, const std::string& udev_data, const std::string& rules_root);

}  // namespace PortDoctor
