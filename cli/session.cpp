// The engine session of zorbin-cli: start, probe, select, run, stop.
#include "cli/session.h"

#include "cli/command_output.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/platform.h"
#include "cli/texts.h"
#include "device/step_ports.h"
#include "device/steps.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "link/comport.h"
#include "link/devicesetupz.h"

namespace zorbin_cli {
namespace {

// The number of the first stop request, 0 while there is none. It is never cleared, so once set it
// holds for the rest of the process.
std::atomic<int> g_signal{0};
std::atomic<int> g_requests{0};

namespace fs = std::filesystem;

// Both paths must exist: canonical() follows links and fails on a missing file. Either error gives
// false, so two paths that cannot be resolved do not count as equal.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  const fs::path ca = fs::canonical(a, ec1);
  const fs::path cb = fs::canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

Failure KindFailure(const std::string& port, Comport::OpenError kind, int os_error) {
  const int code = ExitStatusOf(kind);
  switch (kind) {
    case Comport::OpenError::Busy:
      return {code, port + ": port busy: another program has it open"};
    case Comport::OpenError::AccessDenied:
      return {code, port + ": no access to the port: " + AccessHint()};
    case Comport::OpenError::NotFound:
    case Comport::OpenError::HungUp:
      return {code, port + ": the port has gone"};
    case Comport::OpenError::None:
    case Comport::OpenError::NotSerialDevice:
    case Comport::OpenError::Other:
      break;
  }
  return {code, port + ": cannot open the port: " + OsErrorText(os_error)};
}

Failure OpenFailure(const std::string& port, int os_error) {
  return KindFailure(port, Comport::ClassifyOpenError(os_error), os_error);
}

// What the failed step was doing, in words; the trace keeps its name.
std::string StepText(const ScriptResult& r) { return StepActivity(r.step, r.argument); }

}  // namespace

void RequestInterrupt(int signal_number) {
  int none = 0;
  // Only the first request sets the number, and one that is not positive counts as 2. Ctrl-C
  // followed by SIGTERM leaves 2 here, so the exit status is 130, while the count below reaches 2.
  // The number is set before the count is raised, so a thread that sees a count also finds a
  // number.
  g_signal.compare_exchange_strong(none, signal_number > 0 ? signal_number : 2);
  g_requests.fetch_add(1);
}
int InterruptSignal() { return g_signal.load(); }
// The second request, whatever its signal, ends the patience that WaitIdle has with a group in
// progress.
bool StopAtOnce() { return g_requests.load() >= 2; }
int StopRequests() { return g_requests.load(); }

// ------------------------------------------------------------ OutcomeRecorder

void OutcomeRecorder::BeginScript() {
  std::lock_guard<std::mutex> lock(mutex_);
  aborted_ = false;
  hung_up_ = false;
  step_.clear();
  argument_ = 0;
  replies_since_good_ = 0;
  open_error_ = 0;
}

void OutcomeRecorder::OnEvent(const FrameTrace::Event& e) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (e.kind) {
      case FrameTrace::Kind::Open:
        if (!e.ok) open_error_ = e.os_error;
        line_active_ = false;
        break;
      case FrameTrace::Kind::ControlLine:
        if (e.ok) line_active_ = e.active;
        break;
      case FrameTrace::Kind::HangUp:
        line_active_ = false;  // the bridge has gone, and its line with it
        break;
      case FrameTrace::Kind::Close:
        line_left_active_ = line_active_;
        break;
      case FrameTrace::Kind::Reply:
        replies_since_good_ = 0;
        break;
      case FrameTrace::Kind::Broken:
        ++replies_since_good_;
        break;
      case FrameTrace::Kind::Abort:
        aborted_ = true;
        hung_up_ = e.gone;
        step_ = e.step;
        argument_ = e.argument;
        break;
      default:
        break;
    }
  }
  if (forward_) forward_->OnEvent(e);
}

bool OutcomeRecorder::LineLeftActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return line_left_active_;
}

ScriptResult OutcomeRecorder::Result() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ScriptResult r;
  r.outcome = hung_up_ ? Outcome::PortGone : aborted_ ? Outcome::Aborted : Outcome::Done;
  r.hung_up = hung_up_;
  r.step = step_;
  r.argument = argument_;
  r.broken = replies_since_good_;
  r.silent = aborted_ && replies_since_good_ == 0;
  r.open_error = open_error_;
  return r;
}

// -------------------------------------------------------------------- Session

Session::Session(bool trace, std::function<void(int)> countdown)
    : ops_(std::make_unique<CliWindowOps>(std::move(countdown))) {
  if (trace) {
    trace_ = std::make_unique<FrameTrace::TextTrace>(stderr);
  } else if (const char* path = std::getenv("ZORBIN_TRACE"); path && *path) {
    trace_ = std::make_unique<FrameTrace::TextTrace>(std::string(path));
    if (!trace_->ok()) {
      std::fprintf(stderr, "zorbin-cli: cannot write the frame trace to %s: %s\n", path, trace_->error().c_str());
      // The session goes on without a trace; the recorder then gets a null forward and keeps
      // events to itself.
      trace_.reset();
    }
  }
  if (trace_) trace_->WriteHeader("zorbin-cli");
  recorder_.SetForward(trace_.get());
}

Session::~Session() { Stop(); }

bool Session::Start() {
  if (running_) return true;
  Protocol::RegisterDeviceSteps();
  // Installed before the engine starts, so that the recorder misses none of its events, and taken
  // out again if the start fails.
  FrameTrace::Install(&recorder_);
  running_ = Threadhandler::StartEngine(ops_.get());
  if (!running_) FrameTrace::Install(nullptr);
  return running_;
}

void Session::Stop() {
  if (running_) {
    // The cooperative stop: the exchange thread ends at its next wait, and
    // a port it left open is closed with its control line released.
    Threadhandler::StopEngine();
    running_ = false;
  }
  // Only after the engine has stopped, so that events from its closing of the port still reach the
  // recorder. A sink that someone else has installed meanwhile is left in place. The whole
  // function may be called again without harm.
  if (FrameTrace::Installed() == &recorder_) FrameTrace::Install(nullptr);
  Threadhandler::InstallWindowOps(nullptr);
}

std::vector<std::string> Session::ListPorts() {
  std::vector<std::string> ports;
  if (Devicesetupz::ListBridgePorts(Protocol::BridgeNames(), ports) > 0) Devicesetupz::SortPortsByNumber(ports);
  return ports;
}

std::string Session::ResolvePort(const std::string& argument, const std::vector<std::string>& present) {
  // Names are compared for all ports first; the file system is asked only when none matches. The
  // result is the port's entry in `present`, or empty when nothing fits.
  for (const std::string& f : present) {
    const std::string name = Devicesetupz::PortNameOf(f);
    if (argument == f || SamePortName(argument, name) || SamePortName(argument, Comport::DevicePath(name))) return f;
  }
  // A link to the port (/dev/serial/by-id/...) or another spelling of its path.
  const fs::path wanted = ArgumentPath(argument);
  for (const std::string& f : present) {
    if (SameFile(wanted, Comport::DevicePath(Devicesetupz::PortNameOf(f)))) return f;
  }
  return {};
}

std::vector<Converter> Session::Probe(const std::vector<std::string>& friendly_names) {
  Protocol::PortList() = friendly_names;
  Protocol::LastPortList() = friendly_names;
  Protocol::PortModes().clear();
  ops_->ClearResults();
  ops_->SelectPort({}, -1);
  Run({{Comand_class::StepProbePorts, 0}});

  const std::vector<std::string>& kept = Protocol::PortList();
  const std::vector<std::string>& modes = Protocol::PortModes();
  const std::vector<PortProblemReport> problems = ops_->PortProblems();
  std::vector<Converter> out;
  for (const std::string& f : friendly_names) {
    Converter c;
    c.friendly_name = f;
    c.port = Devicesetupz::PortNameOf(f);
    for (std::size_t i = 0; i < kept.size() && i < modes.size(); ++i) {
      if (kept[i] != f) continue;
      c.index = static_cast<int>(i);
      c.state = modes[i] == "Boot" ? ProbeState::Boot : ProbeState::Main;
      break;
    }
    if (c.index < 0) {
      c.state = ProbeState::Silent;
      for (const PortProblemReport& p : problems) {
        if (p.friendly_name != f) continue;
        c.os_error = p.os_error;
        c.state = ProbeStateOf(p.problem);
        c.problem = p.problem;
      }
    }
    out.push_back(c);
  }
  return out;
}

void Session::Select(const Converter& c) {
  ops_->ClearResults();
  // The index refers to PortList as the last Probe left it, so a Converter from an earlier probe
  // must not be selected after a new one.
  ops_->SelectPort(Protocol::PortList(), c.index);
}

std::string Session::SelectedMode() { return Protocol::SelectedPortMode(); }

bool Session::WaitIdle(const char* group) {
  // The engine has no idle event; its idle test is one uncontended lock.
  using namespace std::chrono;
  const auto start = steady_clock::now();
  bool announced = false;
  while (!Threadhandler::EngineIsIdle()) {
    if (InterruptSignal() != 0) {
      // Without a group the first request ends the wait; with one, the wait goes on until the
      // engine is idle or a second request comes. False means the engine may still be working, and
      // Run then stops it.
      if (!group || StopAtOnce()) return false;
      if (!announced && announce_group_stops_) {
        std::fprintf(
            stderr,
            "zorbin-cli: stopping once the group in progress (%s) is stored; press Ctrl-C again to stop at once\n",
            group);
        std::fflush(stderr);
        announced = true;
      }
    }
    // Fine-grained while a short script is likely to end, coarser later.
    std::this_thread::sleep_for(steady_clock::now() - start < milliseconds(50) ? microseconds(100) : microseconds(500));
  }
  return true;
}

ScriptResult Session::Run(const ActionScripts::Script& script, const char* group) {
  ScriptResult interrupted;
  interrupted.outcome = Outcome::Interrupted;
  if (!running_) return interrupted;
  if (InterruptSignal() != 0 || !WaitIdle()) {
    Stop();
    return interrupted;
  }
  const auto started = std::chrono::steady_clock::now();
  recorder_.BeginScript();
  ops_->SelectPort(ops_->ComboBox1Items(), ops_->SelectedIndex());  // forgets an earlier deselection
  ops_->ClearPortProblems();
  Comand_class::WriteScript(script);
  Comand_class::BeginScript();
  Threadhandler::WakeEngine();
  if (!WaitIdle(group)) {
    Stop();
    return interrupted;
  }
  ScriptResult r = recorder_.Result();
  r.problems = ops_->PortProblems();
  if (r.outcome == Outcome::Done && ops_->PortDeselected()) r.outcome = Outcome::PortGone;
  if (CurrentVerbosity() == Verbosity::Verbose) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const char* outcome = r.outcome == Outcome::Done       ? "done"
                          : r.outcome == Outcome::PortGone ? "the port had gone"
                                                           : "given up";
    // The port scan's script runs before any port is selected.
    const std::string port =
        ops_->ComboBox1Text().empty() ? std::string("zorbin-cli") : Devicesetupz::PortNameOf(ops_->ComboBox1Text());
    std::fprintf(stderr, "%s: %s%s%zu step%s: %s in %.2f s\n", port.c_str(), group ? group : "", group ? ", " : "",
                 script.size(), script.size() == 1 ? "" : "s", outcome, seconds);
    std::fflush(stderr);
  }
  return r;
}

// ------------------------------------------------------------------- Failures

int ExitStatusOf(Comport::OpenError kind) {
  switch (kind) {
    case Comport::OpenError::Busy:
      return kExitPortBusy;
    case Comport::OpenError::AccessDenied:
      return kExitNoAccess;
    case Comport::OpenError::NotFound:
    case Comport::OpenError::HungUp:
      return kExitPortNotFound;
    case Comport::OpenError::None:
    case Comport::OpenError::NotSerialDevice:
    case Comport::OpenError::Other:
      break;
  }
  return kExitPortError;
}

ProbeState ProbeStateOf(Threadhandler::PortProblem problem) {
  switch (problem) {
    case Threadhandler::PortProblem::AccessDenied:
      return ProbeState::NoAccess;
    case Threadhandler::PortProblem::Busy:
      return ProbeState::Busy;
    case Threadhandler::PortProblem::Vanished:
      return ProbeState::Vanished;
    case Threadhandler::PortProblem::NoGpio3Chip:
    case Threadhandler::PortProblem::NoGpio3Lines:
    case Threadhandler::PortProblem::NoGpio3Taken:
      return ProbeState::NoGpio3;
    default:
      return ProbeState::OpenFailed;
  }
}

std::string NoGpio3Text(Threadhandler::PortProblem problem) {
  std::string why;
  switch (problem) {
    case Threadhandler::PortProblem::NoGpio3Lines:
      why = "its GPIO chip has no line 3 (each port of a CP2105 has 2 or 3 lines)";
      break;
    case Threadhandler::PortProblem::NoGpio3Taken:
      why = "the kernel marks GPIO3 used: the bridge's configuration gives the pin to its alternate function";
      break;
    default:
      why = "the kernel driver registers no GPIO chip for this model (a plain CP2102 has none)";
      break;
  }
  return "this CP210x offers no GPIO3 on Linux: " + why + "; the converter's control line cannot be driven";
}

Failure ProbeFailure(const Converter& c) {
  switch (c.state) {
    case ProbeState::Main:
    case ProbeState::Boot:
      return {};
    case ProbeState::Silent:
      return {kExitSilent, c.port +
                               ": converter silent after three tries (no answer to the main-firmware or "
                               "the boot-loader probe)"};
    case ProbeState::Busy:
      return KindFailure(c.port, Comport::OpenError::Busy, 0);
    case ProbeState::NoAccess:
      return KindFailure(c.port, Comport::OpenError::AccessDenied, 0);
    case ProbeState::Vanished:
      return {kExitPortNotFound, c.port +
                                     ": the port vanished as it was opened (a service such as brltty may "
                                     "have claimed the bridge)"};
    case ProbeState::OpenFailed:
      return OpenFailure(c.port, c.os_error);
    case ProbeState::NoGpio3:
      return {kExitNoControlLine, c.port + ": " + NoGpio3Text(c.problem)};
  }
  return {};
}

Failure ScriptFailure(const std::string& port, const ScriptResult& r) {
  switch (r.outcome) {
    case Outcome::Done:
      return {};
    case Outcome::Interrupted:
      return {kExitInterrupted + (InterruptSignal() ? InterruptSignal() : 2), "interrupted"};
    case Outcome::PortGone:
      return {kExitPortNotFound, port + ": the port has gone"};
    case Outcome::Aborted:
      break;
  }
  if (r.open_error != 0) return OpenFailure(port, r.open_error);
  if (r.step == Comand_class::StepName(Comand_class::StepOpenPort)) {
    // The port opened but its control line could not be driven (a CP210x's
    // GPIO latch); the step may have said why.
    std::string why;
    int code = kExitPortError;
    for (const PortProblemReport& p : r.problems) {
      if (Threadhandler::IsNoGpio3(p.problem)) return {kExitNoControlLine, port + ": " + NoGpio3Text(p.problem)};
    }
    for (const PortProblemReport& p : r.problems) {
      if (p.os_error != 0) why = ": " + OsErrorText(p.os_error);
      if (p.problem == Threadhandler::PortProblem::AccessDenied) {
        code = kExitNoAccess;
        why += "; " + AccessHint();
      } else if (p.problem == Threadhandler::PortProblem::Busy) {
        code = kExitPortBusy;
      }
    }
    return {code, port + ": cannot drive the converter's control line" + why};
  }
  if (r.silent) return {kExitSilent, port + ": converter silent after three tries while " + StepText(r)};
  return {kExitSilent, port + ": no valid answer after three tries while " + StepText(r) + " (" +
                           std::to_string(r.broken) + " broken replies)"};
}

}  // namespace zorbin_cli
