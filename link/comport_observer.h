// What the serial back end does to a port, as an outsider would see it on a
// real bridge: the opens and closes, the modem-line calls, the line settings
// and the frames written. A pseudo-terminal refuses modem-line calls and
// hides what a USB-serial bridge does with them, so tests install an
// observer here and play the bridge's lines themselves. Null by default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Comport {

// Modem lines, as the events name them.
inline constexpr unsigned kLineDtr = 1;
inline constexpr unsigned kLineRts = 2;

struct PortEvent {
  enum class Kind {
    Open,         // `path` was opened as `handle`
    RaiseLines,   // assert the `lines`
    LowerLines,   // deassert the `lines`
    AssignLines,  // assert exactly the `lines`, deassert the others
    Configure,    // line settings applied: `baud` (0: the hang-up rate), `hupcl`
    Write,        // `bytes` written
    Close,
  };
  Kind kind = Kind::Open;
  std::intptr_t handle = -1;
  std::string path;
  unsigned lines = 0;
  std::uint32_t baud = 0;
  bool hupcl = false;
  std::vector<std::uint8_t> bytes;
};

class PortObserver {
 public:
  virtual ~PortObserver() = default;
  // Called on the thread that makes the call, just before it is made; the
  // call is made whatever the observer does.
  virtual void OnPortEvent(const PortEvent& event) = 0;
};

// Test seam: `observer` sees every later call of the back end (nullptr:
// none). Not owned; install it while no port is open.
void SetPortObserverForTest(PortObserver* observer);

// Test seam: the folder that stands for /dev for bare port names and device
// nodes ("" restores /dev). Set it only while no port operation runs.
void SetDeviceDirForTest(const std::string& dir);

}  // namespace Comport
