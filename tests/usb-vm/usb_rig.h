// The converter behind an emulated USB bridge, inside the virtual machine:
// zorbin-sim on a pseudo-terminal, zorbin-usb-bridge relaying that UART to
// the kernel's ch341 or cp210x driver through vhci_hcd, the ttyUSB nodes
// (and gpiochip) the driver makes, and the two logs the tests judge by: the
// converter's frame log and the bridge's log of every control request.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/converter/sim_control.h"

namespace usbvm {

using json = nlohmann::json;

std::string BinaryDir();  // $ZORBIN_BINARY_DIR
std::string SourceDir();  // $ZORBIN_SOURCE_DIR

// A child process; standard output and error together in one pipe.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Reads output until `done(output)` holds or `bound` passes.
  bool WaitOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds bound);
  // Exit status (128 + signal when killed by one); -1 when still running
  // after `bound` (then killed).
  int Wait(std::chrono::milliseconds bound);
  // SIGTERM, then SIGKILL when it does not end within `bound`.
  void Stop(std::chrono::milliseconds bound = std::chrono::seconds(5));
  const std::string& output() const { return output_; }

 private:
  void Pump(int timeout_ms);
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  std::string output_;
};

// Runs a program to its end.
struct Run {
  int status = -1;
  std::string output;
};
Run RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds bound = std::chrono::seconds(60));

// What the emulated bridge's control line looked like through one stretch
// of its log.
struct LineProblems {
  std::vector<std::string> problems;
  int outs = 0;  // data transfers relayed to the converter
  int latch_writes = 0;
  bool ok() const { return problems.empty() && outs > 0; }
  std::string Text() const;
};

class Rig {
 public:
  // MODEL as zorbin-usb-bridge takes it; a CP2105 gets a converter on each
  // of its UARTs.
  explicit Rig(std::string model);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  const std::string& model() const { return model_; }
  bool cp210x() const { return model_ != "ch340"; }
  const std::string& dir() const { return dir_; }
  bool ready() const { return ready_; }
  const std::string& why_not_ready() const { return why_; }

  // /dev/ttyUSBn of the bridge's ports, in interface order.
  const std::vector<std::string>& ports() const { return ports_; }
  const std::string& port(std::size_t i = 0) const { return ports_.at(i); }
  // /dev/gpiochipN beside the first port ("" when the driver made none).
  const std::string& gpiochip() const { return gpiochip_; }

  std::string Sim(const std::string& command, std::size_t converter = 0);
  std::string SimControlPath(std::size_t converter = 0) const;
  json SimLog(std::size_t converter = 0);
  double SimClock(std::size_t converter = 0);
  std::string Bridge(const std::string& command);

  // Unplugged: waits until the kernel has removed the nodes. Plugged: until
  // the driver has bound and made them again.
  bool WaitGone(std::chrono::milliseconds bound = std::chrono::seconds(30));
  bool WaitPorts(std::chrono::milliseconds bound = std::chrono::seconds(60));

  std::vector<json> BridgeLog() const;
  std::size_t BridgeLogSize() const { return BridgeLog().size(); }
  std::string BridgeLogText(std::size_t from = 0) const;

  // Judges the bridge's log from entry `from` on (the state of the lines is
  // followed from the start): the rate is set before the first data
  // transfer, and every data transfer to the converter goes out at 19200 8N1
  // (as the chip computes it), with DTR down, the idle lines down and the
  // control line active (on a CP210x written to the GPIO latch within the
  // stretch); at the end the control line is
  // released, or active when `kept_active`. Entries from `until_ms` on (the
  // converter's clock) are left out.
  LineProblems JudgeLines(std::size_t from, bool kept_active = false, int port = 0, double until_ms = INFINITY) const;

  // The delays from the kernel raising DTR and RTS at an open to the tool
  // lowering DTR again, in ms of the converter's clock.
  // Opens between entries `from` and `to` count.
  std::vector<double> OpenPulses(std::size_t from = 0, std::size_t to = SIZE_MAX) const;

 private:
  bool StartSim(std::size_t i);
  std::string model_, dir_, why_;
  bool ready_ = false;
  std::vector<std::unique_ptr<Child>> sims_;
  std::vector<std::unique_ptr<testsupport::SimControl>> controls_;
  std::unique_ptr<Child> bridge_;
  std::vector<std::string> ports_;
  std::string gpiochip_;
};

}  // namespace usbvm
