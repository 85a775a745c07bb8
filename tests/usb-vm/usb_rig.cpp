// The converter behind an emulated USB bridge inside the virtual machine.
#include "usb_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Starts simulated converters and the bridge program as child processes, waits for the kernel's
// serial nodes to appear, and turns the bridge's log into verdicts on line settings. Construction
// is strictly staged: each simulator must answer on its control socket before the bridge is
// launched on its link, and the rig is ready only once the ports exist; a failed stage leaves its
// reason in why_ and skips the rest. Teardown runs the other way, bridge before simulators. All
// waiting is by bounded polling, and the log judgements reread the file on each call, so entry
// indexes taken earlier still fit as it grows.
extern char** environ;

namespace usbvm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The kernel makes the nodes on its own time; sysfs has no event a test can
// wait on without udev, so these waits look every few ms, bounded.
bool Until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  // The condition is tested before the clock, so it runs at least once even with a zero bound. The
  // bound is not enforced inside done(), so a slow predicate can overrun it.
  const auto end = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An unset variable and an empty one both come back as "", so callers cannot tell them apart.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// One line to a Unix stream socket, one line back.
std::string AskSocket(const std::string& path, const std::string& line, std::chrono::milliseconds bound) {
  // A failed socket, connect or write gives "", the same as a peer that says nothing. The bound
  // covers only the wait for the answer.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and the copy stops one byte short of the field, so the path stays
  // null-terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
      const auto end = Clock::now() + bound;
      while (answer.find('\n') == std::string::npos && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // A 50 ms slice without data, or an interrupted poll, goes back to the loop condition,
        // which checks the overall bound.
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  // Only the first line is returned, without its newline. If the peer closes or time runs out
  // first, the partial text is returned as it is.
  const std::size_t nl = answer.find('\n');
  return nl == std::string::npos ? answer : answer.substr(0, nl);
}

// The tolerance is 1.5 %, or 288 baud, so 18912 to 19488 passes. NAN fails the comparison, so a
// rate that was never set counts as wrong.
bool Near19200(double baud) { return std::fabs(baud - 19200.0) <= 19200.0 * 0.015; }

}  // namespace

std::string BinaryDir() { return Env("ZORBIN_BINARY_DIR"); }
std::string SourceDir() { return Env("ZORBIN_SOURCE_DIR"); }

Child::Child(const std::vector<std::string>& argv) {
  int fds[2];
  // On failure pid_ and fd_ both stay -1, which the other methods take as a child that never
  // started.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies on 1 and 2 lose the close-on-exec flag, while the original pipe ends keep it and
  // vanish at exec. The child therefore holds the pipe only as its output and error.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // The pointers refer into argv's own strings, which stay alive through the spawn call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent has to give up its write end first: while it held one, the read end would never
  // report end of file and the drain in Wait would not finish.
  fd_ = fds[0];
}

Child::~Child() {
  // Stop comes before closing the pipe because Wait still reads from it while the child shuts
  // down.
  Stop();
  if (fd_ >= 0) ::close(fd_);
}

void Child::Pump(int timeout_ms) {
  if (fd_ < 0) {
    // With the pipe gone there is nothing to poll, so this sleeps instead and keeps the loop in
    // Wait from spinning.
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return;
  }
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n > 0) {
    output_.append(buf, static_cast<std::size_t>(n));
  } else {
    ::close(fd_);
    // End of file and a read error are treated alike: -1 marks the output as finished for
    // WaitOutput and Wait.
    fd_ = -1;
  }
}

bool Child::WaitOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  // Text collected earlier is tested first, so a match already in output_ succeeds without
  // reading.
  while (!done(output_)) {
    if (Clock::now() >= end || (fd_ < 0 && pid_ <= 0)) return false;
    Pump(20);
    if (fd_ < 0 && !done(output_)) {
      // The program has closed its output: nothing more will come.
      return false;
    }
  }
  return true;
}

int Child::Wait(std::chrono::milliseconds bound) {
  // Once the child is reaped, later calls return the stored status.
  if (pid_ <= 0) return status_;
  const auto end = Clock::now() + bound;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child ended by SIGTERM, signal 15, gives 128 + 15 = 143.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // Clearing pid_ keeps Stop from signalling a number the system may have reused. The pipe is
      // then read to its end, so output_ includes what the child wrote just before exiting.
      pid_ = -1;
      while (fd_ >= 0) Pump(100);
      return status_;
    }
    if (Clock::now() >= end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
      status_ = -1;
      return -1;
    }
    // This is both the pause between checks and the drain. A child that filled an unread pipe
    // would block in write and never exit.
    Pump(10);
  }
}

void Child::Stop(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  Wait(bound);
}

Run RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
  Child c(argv);
  Run r;
  // Wait has to return before the output is copied, since it is Wait that collects it. A run
  // killed at the bound has status -1 and whatever was read until then.
  r.status = c.Wait(bound);
  r.output = c.output();
  return r;
}

std::string LineProblems::Text() const {
  std::string t = std::to_string(outs) + " data transfers, " + std::to_string(latch_writes) + " latch writes";
  for (const std::string& p : problems) t += "\n  " + p;
  return t;
}

Rig::Rig(std::string model) : model_(std::move(model)) {
  char tmpl[] = "/tmp/zorbin-usbvm-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    why_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  const std::size_t converters = model_ == "cp2105" ? 2 : 1;
  // The simulators come first because the bridge is handed their link paths, and StartSim returns
  // only when the link exists.
  for (std::size_t i = 0; i < converters; ++i)
    if (!StartSim(i)) return;

  std::vector<std::string> args = {BinaryDir() + "/tools/usb-bridge/zorbin-usb-bridge",
                                   "--model",
                                   model_,
                                   "--uart",
                                   dir_ + "/link0",
                                   "--sim-control",
                                   SimControlPath(0),
                                   "--log",
                                   dir_ + "/bridge.log",
                                   "--control",
                                   dir_ + "/bridge.sock"};
  if (converters == 2) {
    args.push_back("--uart2");
    args.push_back(dir_ + "/link1");
  }
  bridge_ = std::make_unique<Child>(args);
  // The bridge keeps running after this, so its output is watched for the word rather than its
  // exit awaited. The nodes may still be missing at this point, hence WaitPorts below.
  if (!bridge_->WaitOutput([](const std::string& o) { return o.find("attached ") != std::string::npos; },
                           std::chrono::seconds(30))) {
    why_ = "zorbin-usb-bridge did not attach: " + bridge_->output();
    return;
  }
  if (!WaitPorts()) return;
  ready_ = true;
}

Rig::~Rig() {
  // Waiting for the nodes to go matters to the next rig: WaitPorts insists on an exact number of
  // ports, and leftovers would be counted.
  if (bridge_) {
    bridge_->Stop();
    WaitGone(std::chrono::seconds(10));
  }
  controls_.clear();
  for (auto& s : sims_) s->Stop();
  std::error_code ec;
  // A non-empty ZORBIN_USBVM_KEEP leaves the directory with its logs in place. Removal errors are
  // ignored through ec.
  if (!dir_.empty() && Env("ZORBIN_USBVM_KEEP").empty()) fs::remove_all(dir_, ec);
}

bool Rig::StartSim(std::size_t i) {
  const std::string n = std::to_string(i);
  sims_.push_back(std::make_unique<Child>(std::vector<std::string>{
      BinaryDir() + "/tools/zorbin-sim/zorbin-sim", "--link", dir_ + "/link" + n, "--control", SimControlPath(i),
      // A short silence after a restart keeps the restarts quick; the tool
      // waits for the answer, however long it takes within its bound.
      "--restart-silence", "300"}));
  const std::string control = SimControlPath(i);
  const bool up = Until(
      [&] {
        std::error_code ec;
        // The link alone is not enough: the control socket must also answer "ok", since a
        // SimControl is made on it next.
        return fs::exists(dir_ + "/link" + n, ec) && AskSocket(control, "ping", std::chrono::seconds(1)) == "ok";
      },
      std::chrono::seconds(30));
  if (!up) {
    why_ = "zorbin-sim did not start: " + sims_.back()->output();
    return false;
  }
  controls_.push_back(std::make_unique<testsupport::SimControl>(control));
  return true;
}

std::string Rig::SimControlPath(std::size_t converter) const {
  return dir_ + "/sim" + std::to_string(converter) + ".sock";
}

std::string Rig::Sim(const std::string& command, std::size_t converter) {
  // at() throws for a converter that was not started, for example index 1 on any model but cp2105.
  return controls_.at(converter)->Call(command, std::chrono::seconds(20));
}

json Rig::SimLog(std::size_t converter) {
  const std::string a = Sim("log", converter);
  // An answer without the "ok " prefix becomes an empty array. Text after the prefix that is not
  // JSON yields a discarded value rather than an exception.
  if (a.rfind("ok ", 0) != 0) return json::array();
  return json::parse(a.substr(3), nullptr, false);
}

double Rig::SimClock(std::size_t converter) {
  const std::string a = Sim("clock", converter);
  // An answer of "ok 1250.5" gives 1250.5; one without the prefix gives NAN.
  return a.rfind("ok ", 0) == 0 ? std::atof(a.c_str() + 3) : NAN;
}

std::string Rig::Bridge(const std::string& command) {
  return AskSocket(dir_ + "/bridge.sock", command, std::chrono::seconds(20));
}

bool Rig::WaitGone(std::chrono::milliseconds bound) {
  return Until(
      [] {
        std::error_code ec;
        // The first entry found means a port is still there. A directory that cannot be opened
        // yields no entries and so counts as gone.
        for (const auto& e : fs::directory_iterator("/sys/bus/usb-serial/devices", ec)) {
          (void)e;
          return false;
        }
        return true;
      },
      bound);
}

bool Rig::WaitPorts(std::chrono::milliseconds bound) {
  const std::size_t wanted = model_ == "cp2105" ? 2 : 1;
  const bool chip = model_ == "cp2102n" || model_ == "cp2102n-gpio3-alt" || model_ == "cp2105";
  // Results of an earlier plug-in are dropped first, because the node numbers can differ after a
  // replug.
  ports_.clear();
  gpiochip_.clear();
  std::string seen;
  const bool ok = Until(
      [&] {
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator("/sys/bus/usb-serial/devices", ec))
          names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        seen = std::to_string(names.size()) + " ports";
        if (names.size() != wanted) return false;
        // The sysfs entry can show up before its /dev node, and tests open the latter.
        for (const std::string& n : names)
          if (!fs::exists("/dev/" + n, ec)) return false;
        if (chip) {
          // The sysfs entry is a symlink. Resolving it leads to the port's real directory, whose
          // parent is the USB interface, where the driver also puts its gpiochip.
          const fs::path interface = fs::canonical("/sys/bus/usb-serial/devices/" + names[0], ec).parent_path();
          std::string found;
          for (const auto& e : fs::directory_iterator(interface, ec)) {
            const std::string f = e.path().filename().string();
            if (f.rfind("gpiochip", 0) == 0) found = f;
          }
          if (found.empty() || !fs::exists("/dev/" + found, ec)) {
            seen += ", no gpiochip yet";
            return false;
          }
          gpiochip_ = "/dev/" + found;
        }
        // Reached only when every check has passed in one round, so ports_ is never filled in part
        // or twice.
        for (const std::string& n : names) ports_.push_back("/dev/" + n);
        return true;
      },
      bound);
  if (!ok) why_ = "the driver made no node in time (" + seen + "); the bridge said: " + bridge_->output();
  return ok;
}

std::vector<json> Rig::BridgeLog() const {
  std::vector<json> out;
  std::ifstream in(dir_ + "/bridge.log");
  std::string line;
  while (std::getline(in, line)) {
    json j = json::parse(line, nullptr, false);
    // A line that does not parse, such as a last one still being written, is skipped. Entry
    // indexes therefore count parsed entries, not lines of the file.
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

std::string Rig::BridgeLogText(std::size_t from) const {
  std::string t;
  const std::vector<json> log = BridgeLog();
  for (std::size_t i = from; i < log.size(); ++i) t += log[i].dump() + "\n";
  return t;
}

LineProblems Rig::JudgeLines(std::size_t from, bool kept_active, int port, double until_ms) const {
  LineProblems r;
  const std::vector<json> log = BridgeLog();
  double baud = NAN;
  std::string format = "unknown";
  // -1 means not yet seen, and it matches neither level, so a line never reported counts as
  // neither up nor down.
  int dtr = -1, rts = -1, pin3 = -1;
  bool rate_set = false;  // in the judged stretch, before its first data transfer
  // The control line is GPIO3 high on a CP210x, but RTS at 0 on the ch340.
  auto control_active = [&] { return cp210x() ? pin3 == 1 : rts == 0; };
  auto lines = [&] {
    return "baud " + std::to_string(baud) + ", " + format + ", dtr " + std::to_string(dtr) + ", rts " +
           std::to_string(rts) + (cp210x() ? ", GPIO3 " + std::to_string(pin3) : "");
  };
  for (std::size_t i = 0; i < log.size(); ++i) {
    const json& e = log[i];
    // Entries of other ports are skipped but still counted in i, so `from` is an index into the
    // whole log.
    if (e.value("port", 0) != port) continue;
    if (e.value("t_ms", 0.0) >= until_ms) break;
    const std::string kind = e.value("kind", "");
    // Earlier entries still update the line state below; they just add no counts or problems.
    const bool judged = i >= from;
    if (kind == "baud") {
      baud = e.value("baud", 0.0);
      if (judged) rate_set = true;
    } else if (kind == "format") {
      // Eight data bits, a parity beginning with "n" and one stop bit give "8n1", the form
      // compared below.
      format = std::to_string(e.value("data_bits", 0)) + e.value("parity", std::string("?")).substr(0, 1) +
               std::to_string(e.value("stop_bits", 0));
    } else if (kind == "modem") {
      dtr = e.value("dtr", -1);
      rts = e.value("rts", -1);
    } else if (kind == "gpio") {
      const unsigned mask = e.value("mask", 0u), latch = e.value("latch", 0u);
      // Bit 3 of the mask says whether this write touches GPIO3. With mask 8 and latch 8 the pin
      // becomes 1, with mask 8 and latch 0 it becomes 0, and with mask 4 it keeps its state.
      if (mask & 8u) {
        pin3 = (latch & 8u) ? 1 : 0;
        if (judged) ++r.latch_writes;
      }
    } else if (kind == "out" && judged) {
      ++r.outs;
      const std::string at = "data transfer " + std::to_string(r.outs) + " (t_ms " +
                             std::to_string(e.value("t_ms", 0.0)) + ", " + e.value("hex", std::string()) + "): ";
      if (r.outs == 1 && !rate_set) r.problems.push_back(at + "the first, and no rate was set before it");
      if (!Near19200(baud) || format != "8n1") r.problems.push_back(at + "not at 19200 8N1: " + lines());
      if (dtr != 0) r.problems.push_back(at + "DTR not down: " + lines());
      // RTS is an idle line only on the CP210x; on the ch340 it is the control line, checked next.
      if (cp210x() && rts != 0) r.problems.push_back(at + "RTS not down: " + lines());
      if (!control_active()) r.problems.push_back(at + "control line not active: " + lines());
    } else if ((kind == "unplug") && judged) {
      // Line states keep their last values from before the unplug, and the closing checks use
      // those.
      break;
    }
  }
  if (kept_active && !control_active()) r.problems.push_back("at the end the control line is not active: " + lines());
  if (!kept_active && control_active()) r.problems.push_back("at the end the control line is still active: " + lines());
  if (r.outs == 0) r.problems.push_back("nothing reached the converter");
  // A level left over from before `from` would satisfy the active check, so a write inside the
  // stretch is required as well.
  if (cp210x() && r.outs > 0 && r.latch_writes == 0) r.problems.push_back("no GPIO3 latch write");
  return r;
}

std::vector<double> Rig::OpenPulses(std::size_t from, std::size_t to) const {
  std::vector<double> out;
  const std::vector<json> log = BridgeLog();
  int dtr = -1;
  double raised_at = NAN;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const json& e = log[i];
    if (e.value("port", 0) != 0 || e.value("kind", "") != "modem") continue;
    const int d = e.value("dtr", -1);
    const double t = e.value("t_ms", 0.0);
    // Only a change to 1 starts the timing; a repeated 1 does not restart it. DTR up at 100 ms,
    // again at 105 and down at 112 gives 12 ms.
    if (d == 1 && dtr != 1) raised_at = t;
    if (d == 0 && dtr == 1 && !std::isnan(raised_at)) {
      // The index of the falling entry decides whether the pulse counts, so one that rose before
      // `from` is included if it ends inside the range.
      if (i >= from && i < to) out.push_back(t - raised_at);
      raised_at = NAN;
    }
    dtr = d;
  }
  return out;
}

}  // namespace usbvm
