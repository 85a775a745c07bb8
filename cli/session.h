// One run of the exchange engine for zorbin-cli: the engine started with the
// tool's window operations, the converters found and probed by the port
// steps, one converter selected at a time, and the action scripts run to
// their end with what became of them. Ctrl-C (RequestInterrupt) stops the
// engine cooperatively at the next wait; the port is left closed with its
// control line released. A script that writes one group of blocks (the
// modes, the keys, the baud rates) is the exception: the first request lets
// it finish, a second one stops it at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_window_ops.h"
#include "device/action_scripts.h"
#include "engine/window_ops.h"
#include "link/comport.h"
#include "link/frame_trace.h"

namespace zorbin_cli {

// Asks the running command to stop (a signal handler's thread may call it).
// Each call is one request; the exit status carries the first one's signal.
void RequestInterrupt(int signal_number);
// The signal of the first request, 0 when none.
int InterruptSignal();
// True from the second request on: even a group in progress stops at once.
bool StopAtOnce();
// How many requests have come so far.
int StopRequests();

// What became of a script.
enum class Outcome {
  Done,         // ran to its end
  Aborted,      // a step failed three times; the port was closed
  PortGone,     // the selected port had gone when the script started, or hung up during it
  Interrupted,  // the engine was stopped by Ctrl-C
};

struct ScriptResult {
  Outcome outcome = Outcome::Done;
  std::string step;  // the failed step (Aborted)
  std::uint8_t argument = 0;
  bool silent = false;                      // Aborted: nothing at all came back during its tries
  int broken = 0;                           // Aborted: broken replies during its tries
  bool hung_up = false;                     // PortGone: the port hung up during the script
  int open_error = 0;                       // OS error of a port open that failed during the script
  std::vector<PortProblemReport> problems;  // port problems the steps reported during the script
};

// Why a port did not become a converter in the probe.
enum class ProbeState { Main, Boot, Silent, Busy, NoAccess, Vanished, OpenFailed, NoGpio3 };

struct Converter {
  std::string friendly_name;  // "USB-SERIAL CH340 (ttyUSB0)"
  std::string port;           // "ttyUSB0", or a path
  ProbeState state = ProbeState::Silent;
  int os_error = 0;
  int index = -1;  // position in the probed port list (Main, Boot)
  // NoGpio3: why, as the steps reported it.
  Threadhandler::PortProblem problem = Threadhandler::PortProblem::Other;
};

// Records the outcome of each script from the frame-trace events and passes
// them on to a text trace when one is asked for.
class OutcomeRecorder : public FrameTrace::Observer {
 public:
  void SetForward(FrameTrace::Observer* forward) { forward_ = forward; }
  void BeginScript();
  void OnEvent(const FrameTrace::Event& event) override;
  ScriptResult Result() const;
  // Whether the port's last close left the control line active.
  bool LineLeftActive() const;

 private:
  mutable std::mutex mutex_;
  FrameTrace::Observer* forward_ = nullptr;
  bool line_active_ = false;
  bool line_left_active_ = false;
  bool aborted_ = false;
  bool hung_up_ = false;  // the abort was the port hanging up
  std::string step_;
  std::uint8_t argument_ = 0;
  int replies_since_good_ = 0;  // broken replies since the last good one
  int open_error_ = 0;
};

class Session {
 public:
  // `trace`: every frame as text on standard error. Otherwise the file named
  // by ZORBIN_TRACE, as the window does, when it is set.
  // `countdown` receives the polls left while the reader waits for a key.
  explicit Session(bool trace, std::function<void(int polls_left)> countdown = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Start();
  void Stop();
  bool running() const { return running_; }
  // Whether the port's last close, the engine stop's included, left the
  // converter's control line active.
  bool LineLeftActive() const { return recorder_.LineLeftActive(); }
  CliWindowOps& ops() { return *ops_; }
  // Whether a first stop request during a group is announced on standard
  // error (a worker leaves that to its parent, which says it once for all).
  void AnnounceGroupStops(bool on) { announce_group_stops_ = on; }

  // The ports of the accepted bridges (and ZORBIN_VIRTUAL_PORTS), in the
  // order of the window's port list.
  std::vector<std::string> ListPorts();
  // The friendly name of the port the user named (ttyUSB0, /dev/ttyUSB0, a
  // link to it, a virtual path or the friendly name); "" when none.
  std::string ResolvePort(const std::string& argument, const std::vector<std::string>& present);
  // Probes the ports with the scan's probe step, as the window's scan does
  // after a port set changed, without its 4000 ms wait for a new port: the
  // converters named here are already there. Afterwards the converters in
  // main firmware or boot loader are the window's port list, in this order.
  std::vector<Converter> Probe(const std::vector<std::string>& friendly_names);
  // Makes `c` the selected converter (ComboBox1).
  void Select(const Converter& c);
  // "Main", "Boot" or "" for the selected converter, as the steps last left it.
  std::string SelectedMode();

  // Writes, starts and waits for one script, as an action of the window does
  // with the engine idle. With `group` (its name), the script writes a group
  // of blocks that the converter must receive whole: a first stop request
  // while it runs is announced and lets it finish; only a second one stops
  // it. No script starts once a stop was requested.
  ScriptResult Run(const ActionScripts::Script& script, const char* group = nullptr);

 private:
  bool WaitIdle(const char* group = nullptr);

  std::unique_ptr<CliWindowOps> ops_;
  std::unique_ptr<FrameTrace::TextTrace> trace_;
  OutcomeRecorder recorder_;
  bool running_ = false;
  bool announce_group_stops_ = true;
};

// The one-line message of a failed probe or script, and its exit code.
struct Failure {
  int code = 0;
  std::string message;
};
Failure ProbeFailure(const Converter& c);
// The exit status of a port that would not open, by why; the window's message
// for the same port starts from the same kind.
int ExitStatusOf(Comport::OpenError kind);
// What the probe made of a port the steps reported a problem with.
ProbeState ProbeStateOf(Threadhandler::PortProblem problem);
Failure ScriptFailure(const std::string& port, const ScriptResult& r);
// "this CP210x offers no GPIO3 on Linux: ..." for one of the NoGpio3 problems.
std::string NoGpio3Text(Threadhandler::PortProblem problem);

}  // namespace zorbin_cli
