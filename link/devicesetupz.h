// Port discovery: the present serial ports of the accepted USB-serial bridges,
// known by their friendly names ("USB-SERIAL CH340 (ttyUSB0)").
#pragma once

#include <string>
#include <vector>

namespace Devicesetupz {

// Appends to `target` the friendly name of every present serial port whose
// name contains an entry of `bridge_names`; returns how many it appended.
int ListBridgePorts(const std::vector<std::string>& bridge_names, std::vector<std::string>& target);
// Orders by the number at the end of the port name, ascending.
void SortPortsByNumber(std::vector<std::string>& names);
// The decimal number at the end of the port name (COM12 -> 12, ttyUSB3 -> 3); 0 when none.
int PortNumberOf(const std::string& friendly_name);
// The text inside the last "(...)" of the name: COM12, ttyUSB0, or a path.
std::string PortNameOf(const std::string& friendly_name);
// Index of the first entry the name contains; 0 when none matches.
int BridgeIndexOf(const std::string& friendly_name, const std::vector<std::string>& bridge_names);
// True when a present port has exactly this friendly name.
bool PortPresent(const std::string& friendly_name);

// The present ports, in listing order: the USB-serial ports of the system
// (every driver), ordered by port number, then the virtual ports.
//
// On Windows: the present devices of the Ports class in the Setup API's
// order, by their friendly names in the ANSI code page, then the virtual
// ports, whose ZORBIN_VIRTUAL_PORTS entries are COM names (COM7) that the
// system knows as devices. GpioChipForPort and SetSysfsRootForTest are
// Linux's alone. What follows describes Linux.
//
// A USB-serial port is named after its kernel driver: cp210x gives
// "Silicon Labs CP210x USB to UART Bridge", ch341 / ch341-uart give
// "USB-SERIAL CH340", any other driver the USB product string (the driver's
// name when the device has none); then " (" + port name + ")", e.g.
// "USB-SERIAL CH340 (ttyUSB0)".
//
// Virtual ports come from ZORBIN_VIRTUAL_PORTS, a colon-separated list of
// absolute paths (pseudo-terminals or symlinks to them). Each path that
// exists is listed as "USB-SERIAL CH340 (<path>)" and opened by that path;
// relative paths, repeats and paths whose name would not give the same path
// back through PortNameOf (unbalanced parentheses) are skipped. A path's
// number is its trailing decimal digits like any port name (/dev/pts/7 -> 7,
// /tmp/zorbin-port -> 0), so sorting may move it ahead of real ports.
std::vector<std::string> ListPresentPorts();

// The friendly name of one present port: a bare USB-serial port name
// (ttyUSB0) or a listed virtual path; "" when no such port is present, its
// port has no driver bound, or the name is not a plain port name.
std::string ReadFriendlyName(const std::string& port_name);

// The kernel GPIO chip (gpiochipN, found under /dev) registered under the USB
// interface of the USB-serial port `port_name` (ttyUSB0); "" when the port
// has none (a CH340, a virtual port, an unknown name).
std::string GpioChipForPort(const std::string& port_name);

// The name of the serial port whose device node has these numbers (the
// numbers of an open port's node, from fstat); "" when no tty has them.
std::string PortNameOfDevice(unsigned major, unsigned minor);

// Test seam: the folder that stands for /sys ("" restores /sys). Set it
// only while no discovery call runs.
void SetSysfsRootForTest(const std::string& root);

}  // namespace Devicesetupz
