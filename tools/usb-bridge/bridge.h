// The bridge: one USB/IP connection to vhci_hcd, the chip behind it, the
// UARTs it relays to, the control socket and the log, in one poll() loop.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/usb-bridge/chips.h"
#include "tools/usb-bridge/event_log.h"
#include "tools/usb-bridge/usbip.h"

namespace usbbridge {

struct Options {
  Model model = Model::Ch340;
  std::string uart[2];
  std::string log;
  std::string control;
  std::string sim_control;
  std::string serial = "0001";
  double latency_ms = 1;
  std::string vhci = "/sys/devices/platform/vhci_hcd.0";
};

class Bridge {
 public:
  explicit Bridge(Options options);
  ~Bridge();
  // Runs until SIGTERM, SIGINT or `quit`; the exit status.
  int Run();

 private:
  struct Uart {
    std::string path;
    int fd = -1;
    std::deque<std::uint8_t> pending;  // on its way to bulk-IN
    double first_ms = 0;               // when the oldest pending byte came
    double retry_ms = 0;               // when to open a vanished UART again
  };
  struct Client {
    int fd = -1;
    std::string input;
  };

  bool Start(std::string& error);
  bool AskSimClock(std::string& error);
  bool OpenUart(Uart& u, std::string& error);
  bool Plug(std::string& error);
  bool TryPlug(std::string& error);  // errno EBUSY when worth trying again
  void Unplug(const char* reason, bool tell_kernel = true);
  void ReadUsbip();
  void Submit(const Command& c);
  void BulkOut(const Command& c, int port);
  void Unlink(const Command& c);
  void Send(const std::vector<std::uint8_t>& bytes);
  void ReadUart(int port);
  void Pump();
  int TimeoutMs() const;
  void Accept();
  void ReadClient(Client& c);
  std::string Execute(const std::string& line);
  std::string StatusText() const;
  bool ParseCount(const std::string& text, long& n) const;

  Options options_;
  EventLog log_;
  Chip chip_;
  Uart uarts_[2];
  int signal_fd_ = -1;
  int listen_fd_ = -1;
  std::vector<Client> clients_;
  int usbip_fd_ = -1;
  int vhci_port_ = -1;
  std::vector<std::uint8_t> rx_;
  std::deque<Command> held_in_[2];
  std::deque<Command> held_interrupt_;
  bool stop_ = false;
  // Armed unplugs: counts down to 0 (0 = not armed).
  long unplug_before_out_ = 0;
  long unplug_after_out_ = 0;
  long unplug_mid_in_ = 0;
  // Counts since start, for `status`.
  long plugs_ = 0;
  long out_transfers_ = 0;
  long long out_bytes_ = 0;
  long long in_bytes_ = 0;
  long control_requests_ = 0;
};

}  // namespace usbbridge
