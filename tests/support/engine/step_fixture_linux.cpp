// The step fixture on Linux: an empty fake sysfs stands for the system's
// ports, and the virtual ports are absolute paths in the environment.
#include <stdlib.h>

#include "link/devicesetupz.h"
#include "support/engine/step_fixture.h"
#include "support/ports/fake_sysfs.h"

namespace testsupport {

std::shared_ptr<void> HideSystemPorts() {
  auto sysfs = std::make_shared<FakeSysfs>();
  Devicesetupz::SetSysfsRootForTest(sysfs->Root());
  return std::shared_ptr<void>(sysfs.get(), [sysfs](void*) mutable {
    Devicesetupz::SetSysfsRootForTest("");
    sysfs.reset();
  });
}

void SetVirtualPortsVariable(const std::string& value) { ::setenv("ZORBIN_VIRTUAL_PORTS", value.c_str(), 1); }

void ClearVirtualPortsVariable() { ::unsetenv("ZORBIN_VIRTUAL_PORTS"); }

}  // namespace testsupport
