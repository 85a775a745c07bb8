// What each bridge chip shows the kernel's drivers: its descriptors and its
// answers to their control requests, with every request logged.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/usb-bridge/event_log.h"
#include "tools/usb-bridge/usbip.h"

namespace usbbridge {

enum class Model { Ch340, Cp2102n, Cp2102nGpio3Alt, Cp2102, Cp2105 };

std::optional<Model> ParseModel(const std::string& name);
const char* ModelName(Model m);

struct ControlReply {
  bool stall = false;
  std::vector<std::uint8_t> data;  // IN requests only
};

class Chip {
 public:
  Chip(Model model, std::string serial, EventLog& log);

  Model model() const { return model_; }
  int Ports() const { return model_ == Model::Cp2105 ? 2 : 1; }
  bool IsCp210x() const { return model_ != Model::Ch340; }
  // Endpoint numbers (without the direction bit) of each port; -1 if none.
  int PortOfBulkOut(std::uint32_t ep) const;
  int PortOfBulkIn(std::uint32_t ep) const;
  bool IsInterruptIn(std::uint32_t ep) const { return model_ == Model::Ch340 && ep == 1; }

  ControlReply Control(const Setup& s, const std::vector<std::uint8_t>& out);

  // UART bytes on their way to bulk-IN, escaped as the chip does when the
  // driver has asked for events in the data (cp210x, INPCK).
  void ToHost(int port, const std::uint8_t* data, std::size_t size, std::deque<std::uint8_t>& queue) const;

  // Whether the port's UART receives: a CP210x's is off until the driver
  // enables the interface (at open) and again after it disables it (at
  // close); a CH340 has no such switch.
  bool Receiving(int port) const { return !IsCp210x() || ports_[static_cast<std::size_t>(port)].enabled; }

  // Called when the driver purges a port's receive queue.
  std::function<void(int port)> on_purge_receive;

  // Forgets what the driver set, as a power cycle does (at every plug).
  void Reset();

 private:
  struct PortState {
    bool enabled = false;
    std::uint32_t baud = 9600;
    std::uint16_t line_ctl = 0x0800;  // cp210x: 8 data bits, no parity, 1 stop bit
    bool dtr = false;
    bool rts = false;
    std::array<std::uint8_t, 16> flow{};
    std::array<std::uint8_t, 6> chars{};
    std::uint8_t event_char = 0;  // 0: events not embedded
    std::uint16_t event_mask = 0;
    std::uint16_t latch = 0;
  };

  std::vector<std::uint8_t> DeviceDescriptor() const;
  std::vector<std::uint8_t> ConfigDescriptor() const;
  std::optional<std::vector<std::uint8_t>> StringDescriptor(int index) const;
  ControlReply Standard(const Setup& s);
  ControlReply Ch341Vendor(const Setup& s);
  ControlReply Cp210xVendor(const Setup& s, const std::vector<std::uint8_t>& out);
  ControlReply Cp210xSpecific(const Setup& s, const std::vector<std::uint8_t>& out, int port);
  std::vector<std::uint8_t> Cp2102nConfig() const;
  void LogCh341Register(std::uint8_t reg);
  void LogModem(int port);
  void LogOther(const Setup& s, int port, const char* why = nullptr);
  void Log(const char* kind, int port, const Fields& f = Fields());

  Model model_;
  std::string serial_;
  EventLog& log_;
  std::array<PortState, 2> ports_{};
  std::array<std::uint8_t, 256> ch341_regs_{};
  std::uint8_t configuration_ = 0;
};

}  // namespace usbbridge
