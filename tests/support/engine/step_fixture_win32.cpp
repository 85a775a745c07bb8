// The step fixture on Windows: the converters are COM ports of the broker,
// listed through the environment. The system's own serial ports stay
// visible to discovery; none of them carries a bridge's name, so none is
// ever listed or opened.
#include <windows.h>

#include "support/engine/step_fixture.h"

namespace testsupport {

std::shared_ptr<void> HideSystemPorts() { return nullptr; }

void SetVirtualPortsVariable(const std::string& value) {
  const std::wstring wide(value.begin(), value.end());  // COM names: ASCII
  ::SetEnvironmentVariableW(L"ZORBIN_VIRTUAL_PORTS", wide.c_str());
}

void ClearVirtualPortsVariable() { ::SetEnvironmentVariableW(L"ZORBIN_VIRTUAL_PORTS", nullptr); }

}  // namespace testsupport
