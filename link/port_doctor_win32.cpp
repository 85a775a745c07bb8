// The doctor's view of the system on Windows: the COM ports of the Setup API
// with their friendly names, and whether the CP210x vendor runtime can be
// found. Access, holders and udev are Linux's questions; the exclusive open
// of the probe answers them here.
#include "link/port_doctor.h"

#include <windows.h>

#include <string>
#include <vector>

#include "link/devicesetupz.h"

namespace PortDoctor {

std::vector<PortFacts> UsbSerialPorts() {
  std::vector<PortFacts> out;
  for (const std::string& friendly : Devicesetupz::ListPresentPorts()) {
    PortFacts f;
    f.port = Devicesetupz::PortNameOf(friendly);
    const std::size_t open = friendly.rfind(" (");
    f.product = open == std::string::npos ? friendly : friendly.substr(0, open);
    f.cp210x = friendly.find("CP210x") != std::string::npos;
    f.converter_bridge = f.cp210x || friendly.find("CH340") != std::string::npos;
    out.push_back(f);
  }
  return out;
}

Access AccessOf(const std::string& node) {
  Access a;
  a.node = node;
  a.exists = true;
  a.may_open = true;  // the probe's open tells
  return a;
}

std::vector<ClaimedBridge> BridgesClaimedThroughUsbfs() { return {}; }
bool MayOpen(const std::string&) { return true; }
std::vector<Holder> HoldersOf(const std::string&) { return {}; }
bool ProgramRunning(const std::string&) { return false; }
std::string InstalledUdevRule() { return {}; }
UdevRecord UdevRecordOf(unsigned, unsigned) { return {}; }

bool Cp210xRuntimeFound() {
  // Located as data only: the vendor's code is not run for the question.
  const HMODULE module =
      ::LoadLibraryExW(L"CP210xRuntime.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!module) return false;
  ::FreeLibrary(module);
  return true;
}

void SetRootsForTest(const std::string&, const std::string&, const std::string&) {}

}  // namespace PortDoctor
