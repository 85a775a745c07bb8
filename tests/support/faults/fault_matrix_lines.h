// The modem lines and the GPIO latch of a USB-serial bridge as the kernel and
// the bridge would keep them, played from what the serial back end and the
// CP210x latch do through their test seams. A pseudo-terminal refuses the
// modem-line calls, so this is where tests see the levels a converter on a
// real bridge would see: DTR, RTS, the latch pin and the line settings saved
// with the port between its opens.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/comport_observer.h"

namespace testsupport {

enum class BridgeKind { Cp210x, Ch340 };
const char* BridgeKindName(BridgeKind kind);

class BridgeLines : public Comport::PortObserver {
 public:
  explicit BridgeLines(BridgeKind kind);
  ~BridgeLines() override;
  BridgeLines(const BridgeLines&) = delete;
  BridgeLines& operator=(const BridgeLines&) = delete;

  // Watches the serial back end and, on a CP210x, stands in for the kernel's
  // GPIO chip `chip_path` (the node the latch must find for the port).
  // Install while no port is open; Uninstall after the engine has stopped.
  void Install(const std::string& chip_path = {});
  void Uninstall();

  struct Levels {
    bool open = false;
    bool dtr = false;
    bool rts = false;
    bool latch = false;               // GPIO pin 3
    std::uint32_t saved_baud = 9600;  // what the next open starts from
    bool saved_hupcl = true;
  };
  Levels Now();
  // The converter's control line: RTS deasserted on a CH340, pin 3 high on a
  // CP210x.
  bool ControlLineActive();

  // Everything seen since the last ClearEvents, in order, as text:
  // "open", "lower DTR RTS", "raise RTS", "set DTR", "configure 19200",
  // "configure 19200 hupcl", "write 60 01 00 61", "latch 1", "close".
  std::vector<std::string> Events();
  // What was wrong at the moment it happened: a frame written while DTR (or a
  // CP210x's RTS) was raised or the control line not active, a latch driven on
  // another chip or with the port closed.
  std::vector<std::string> Violations();
  void ClearEvents();

  void OnPortEvent(const Comport::PortEvent& event) override;

 private:
  int DriveLatch(const std::string& chip_path, std::uint16_t mask, std::uint16_t latch);
  bool ActiveLocked() const;
  void Note(const std::string& event);
  void Violation(const std::string& what);

  const BridgeKind kind_;
  std::string chip_path_;
  bool installed_ = false;
  std::mutex mutex_;
  Levels levels_;
  std::vector<std::string> events_;
  std::vector<std::string> violations_;
};

// The events of one fault-free open-to-close session of the tool on `kind`:
// the lines dropped right after the open (again after the rate left B0), the
// control line driven active, `frames` written, the line released (or kept
// active), the close, which leaves the line settings alone. `saved_b0`:
// another program left the port at B0.
std::vector<std::string> SessionEvents(BridgeKind kind, bool saved_b0, const std::vector<std::string>& frames,
                                       bool keep_line);

}  // namespace testsupport
