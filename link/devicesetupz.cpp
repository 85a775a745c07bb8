// Port discovery, portable part: the bridge ports among the present ports,
// the presence of one port, reading a friendly name (port name, port number,
// bridge kind) and ordering port lists. The platform back end enumerates the
// present ports (devicesetupz_linux.cpp, devicesetupz_win32.cpp).
#include "link/devicesetupz.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

#include "link/devicesetupz_ports.h"

namespace Devicesetupz {

std::string PortNameOf(const std::string& friendly_name) {
  // The port name is the last parenthesised group. Match the parentheses
  // from the end, so that a product name with its own "(…)" before the
  // port, or a path with balanced parentheses inside it, still yields the
  // whole port name.
  const std::size_t close = friendly_name.rfind(')');
  if (close == std::string::npos) return {};
  int depth = 1;
  for (std::size_t i = close; i-- > 0;) {
    const char c = friendly_name[i];
    if (c == ')') {
      ++depth;
    } else if (c == '(' && --depth == 0) {
      return friendly_name.substr(i + 1, close - i - 1);
    }
  }
  return {};
}

int PortNumberOf(const std::string& friendly_name) {
  const std::string port = PortNameOf(friendly_name);
  std::size_t start = port.size();
  while (start > 0 && port[start - 1] >= '0' && port[start - 1] <= '9') --start;
  long long value = 0;
  for (std::size_t i = start; i < port.size(); ++i) {
    value = value * 10 + (port[i] - '0');
    // Absurdly long numbers sort last instead of wrapping around.
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

int BridgeIndexOf(const std::string& friendly_name, const std::vector<std::string>& bridge_names) {
  for (std::size_t i = 0; i < bridge_names.size(); ++i) {
    if (friendly_name.find(bridge_names[i]) != std::string::npos) return static_cast<int>(i);
  }
  return 0;
}

void SortPortsByNumber(std::vector<std::string>& names) {
  if (names.size() < 2) return;
  std::vector<std::pair<int, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& name : names) keyed.emplace_back(PortNumberOf(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

int ListBridgePorts(const std::vector<std::string>& bridge_names, std::vector<std::string>& target) {
  int count = 0;
  VisitPresentPorts([&](std::string& name) {
    for (const auto& bridge : bridge_names) {
      if (name.find(bridge) != std::string::npos) {
        target.push_back(std::move(name));
        ++count;
        break;
      }
    }
    return false;
  });
  return count;
}

bool PortPresent(const std::string& friendly_name) {
  return VisitPresentPorts([&](const std::string& name) { return name == friendly_name; });
}

std::vector<std::string> ListPresentPorts() {
  std::vector<std::string> names;
  VisitPresentPorts([&](std::string& name) {
    names.push_back(std::move(name));
    return false;
  });
  return names;
}

}  // namespace Devicesetupz
