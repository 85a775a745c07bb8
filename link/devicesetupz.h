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

// Test seam: the folder that stands for /sys ("" restores /sys).
void SetSysfsRootForTest(const std::string& root);

}  // namespace Devicesetupz
