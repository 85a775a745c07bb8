// The bridge's own check, run as root inside a guest with vhci-hcd, ch341
// and cp210x loaded: every model enumerates, binds its driver with the
// right ports and gpiochips, carries data both ways, logs what the driver
// set, and hangs up its holder when unplugged.
//
//   zorbin-usb-bridge-selftest --bridge PATH --work DIR
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// What one run of the bridge should look like from the guest: `name` is passed as --model and
// names the log and sockets, while `driver` is compared with the target of the port's driver link
// in sysfs.
struct Model {
  const char* name;
  const char* driver;
  int ports;
  int gpio_lines[2];  // per port; 0: no gpiochip
  int line3;          // -1: not judged, 0: free, 1: used by the kernel
};

const Model kModels[] = {
    {"ch340", "ch341-uart", 1, {0, 0}, -1},        {"cp2102n", "cp210x", 1, {7, 0}, 0},
    {"cp2102n-gpio3-alt", "cp210x", 1, {7, 0}, 1}, {"cp2102", "cp210x", 1, {0, 0}, -1},
    {"cp2105", "cp210x", 2, {2, 3}, -1},
};

int failures = 0;
std::string current;

// Counts a failure and lets the caller go on, so that one run reports as much as it can. `current`
// names the model under test. Callers use `return Fail(...)` where the later steps would make no
// sense.
void Fail(const std::string& what) {
  ++failures;
  std::printf("FAIL %s: %s\n", current.c_str(), what.c_str());
  std::fflush(stdout);
}

// Tests `done` before it looks at the clock, so a condition that already holds succeeds whatever
// `ms` is. `done` runs about every 20 ms and may have effects of its own, as in Connect and Wait.
bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back; an
// empty path stays empty.
std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string LinkTarget(const std::string& path) {
  char buf[512];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  // readlink does not end its result with a NUL, so the length has to come from its return value.
  // A missing link gives an empty string, which matches no driver name.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::vector<std::string> List(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    ::closedir(d);
  }
  // readdir promises no order. Sorting makes ttyUSB0 the first entry and ttyUSB1 the second, which
  // is how RunModel pairs ports with UARTs. A directory that cannot be opened gives an empty list.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> UsbTtys() { return List("/sys/class/tty", "ttyUSB"); }

// Reads from `fd` until `want` has come, or `ms` passed.
bool ReadExpect(int fd, const std::string& want, int ms, std::string& got) {
  // `got` grows across reads, since a serial port or socket may deliver the text in pieces. It can
  // end up holding more than `want`, and after a failure it still holds what did come, for the
  // message.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (got.find(want) == std::string::npos) {
    // Each poll gets only the time that is left, so a slow trickle of bytes cannot stretch the
    // wait beyond `ms`.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

std::string Hex(const std::string& s) {
  std::string out;
  char b[4];
  for (const unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

// Owns one bridge process, the read end of its stdout and the connection to its control socket.
// The order is Start, Attached, Connect, any number of Ask, then Wait; the destructor cleans up
// after a run that stopped early.
class Bridge {
 public:
  bool Start(const std::string& exe, const std::vector<std::string>& args) {
    int out[2];
    // Both ends close on exec, so the child keeps only the copy that the dup2 action makes as its
    // stdout.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The parent's write end is closed by now, so a bridge that dies without printing gives end of
    // file, and Attached returns at once rather than after 30 seconds.
    stdout_ = out[0];
    return rc == 0;
  }
  // The line it prints when attached.
  std::string Attached() {
    std::string got;
    // The result is not needed: without a newline, find gives npos and the line below returns
    // whatever came, which the caller then fails to recognise as "attached ".
    ReadExpect(stdout_, "\n", 30000, got);
    return got.substr(0, got.find('\n'));
  }
  bool Connect(const std::string& path) {
    return WaitFor(
        [&] {
          // Each attempt takes a new socket, as the bridge may not be listening yet; a failed one
          // is closed and control_ goes back to -1, so that the destructor does not close it
          // twice.
          control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un a{};
          a.sun_family = AF_UNIX;
          std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
          if (::connect(control_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
          ::close(control_);
          control_ = -1;
          return false;
        },
        10000);
  }
  // One command, one line of answer. Failures come back as text in angle brackets, which no
  // caller's comparison with "ok" accepts, so they show up in the failure message.
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(control_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "<write failed>";
    std::string got;
    if (!ReadExpect(control_, "\n", 20000, got)) return "<no answer>";
    return got.substr(0, got.find('\n'));
  }
  // Its exit status, waiting at most `ms`; -1 if it had to be killed.
  int Wait(int ms) {
    int status = 0;
    // WNOHANG lets WaitFor poll for the exit; the process is reaped by the same call that reports
    // it, and `status` is valid from then on.
    const bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, ms);
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    // The process has been reaped, so its number may be used again; clearing it keeps the
    // destructor from signalling a stranger.
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Bridge() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Gives the bridge ten seconds to end on SIGTERM, after which Wait kills it. Every early
      // return in RunModel relies on this to leave no process behind for the next model.
      Wait(10000);
    }
    if (control_ >= 0) ::close(control_);
    if (stdout_ >= 0) ::close(stdout_);
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  int control_ = -1;
};

// A converter's control socket that answers `clock` once, as zorbin-sim
// does, so that the bridge's log is on that clock.
class FakeClock {
 public:
  // Has to stay equal to the number in the answer text below; RunModel compares the log's times
  // with it.
  static constexpr double kMs = 100000.0;
  explicit FakeClock(const std::string& path) : path_(path) {
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // Without a socket no thread is started, which is why the destructor asks whether it can be
    // joined. The failure then appears in RunModel's check of the log's clock.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) return;
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      // The limit matters to the destructor, which joins this thread: if the bridge never
      // connects, the wait still ends after 30 seconds.
      if (::poll(&p, 1, 30000) != 1) return;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      if (ReadExpect(c, "\n", 10000, got) && got == "clock\n") {
        const std::string answer = "ok 100000.000\n";
        // A bridge that hung up early fails its own check of the log.
        const ssize_t sent = ::write(c, answer.data(), answer.size());
        (void)sent;
      }
      ::close(c);
    });
  }
  ~FakeClock() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
};

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A log line of `kind` holding every one of `parts`.
bool Logged(const std::string& log, const std::string& kind, const std::vector<std::string>& parts) {
  // Rereads the file on each call, because the bridge is still adding to it. The parts may stand
  // in any order but must share one line; with no parts, any line of the kind will do.
  for (const std::string& l : ReadLines(log)) {
    if (l.find("\"kind\":\"" + kind + "\"") == std::string::npos) continue;
    if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return l.find(p) != std::string::npos; }))
      return true;
  }
  return false;
}

void ExpectLogged(const std::string& log, const std::string& kind, const std::vector<std::string>& parts) {
  if (Logged(log, kind, parts)) return;
  std::string what = "no \"" + kind + "\" in the log with";
  for (const std::string& p : parts) what += " " + p;
  Fail(what);
}

bool Raw(int fd, speed_t speed) {
  // Raw mode turns off echo and newline translation, which would alter the bytes compared here,
  // and CLOCAL ignores the carrier line. RunModel uses it on the pty slaves as well as on the USB
  // ports.
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  ::cfsetspeed(&t, speed);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// The gpiochip of a ttyUSB port: beside the port, under its interface.
std::vector<std::string> GpioChips(const std::string& tty) {
  // The kernel resolves ".." after following the `device` link, so this is the directory above the
  // port itself, not /sys/class/tty.
  return List("/sys/class/tty/" + tty + "/device/..", "gpiochip");
}

// Checks the gpiochip of one port from sysfs, then its line count and label through the device
// node, and last that writes to a line appear in the log as latch writes. A port that should have
// no gpiochip ends after the first step.
void CheckGpio(const Model& m, int port, const std::string& tty, const std::string& log) {
  const std::vector<std::string> chips = GpioChips(tty);
  const int want = m.gpio_lines[port];
  if (want == 0) {
    if (!chips.empty()) Fail(tty + " has a gpiochip (" + chips[0] + "), none expected");
    return;
  }
  if (chips.size() != 1) {
    Fail(tty + ": " + std::to_string(chips.size()) + " gpiochips beside it, one expected");
    return;
  }
  const std::string dev = "/dev/" + chips[0];
  // The sysfs entry can be there before udev or devtmpfs has made the node, so the node gets up to
  // five seconds.
  if (!WaitFor([&] { return Exists(dev); }, 5000)) return Fail(dev + " did not appear");
  const int fd = ::open(dev.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail("open " + dev + ": " + std::strerror(errno));
  gpiochip_info info{};
  if (::ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
    ::close(fd);
    return Fail("chip info of " + dev + ": " + std::strerror(errno));
  }
  if (static_cast<int>(info.lines) != want)
    Fail(dev + " has " + std::to_string(info.lines) + " lines, " + std::to_string(want) + " expected");
  if (std::string(info.label) != "cp210x") Fail(dev + " is labelled " + info.label);
  if (m.line3 >= 0) {
    gpio_v2_line_info li{};
    li.offset = 3;
    if (::ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &li) != 0) {
      Fail("line 3 info: " + std::string(std::strerror(errno)));
    } else {
      const bool used = (li.flags & GPIO_V2_LINE_FLAG_USED) != 0;
      if (used != (m.line3 == 1)) Fail(std::string("line 3 is ") + (used ? "used" : "free"));
    }
  }
  // A write on a line the chip drives reaches it as a latch write: line 3
  // on a CP2102N (the control line), line 0 on each CP2105 port.
  if (m.line3 != 1) {
    const unsigned line = m.line3 == 0 ? 3 : 0;
    gpio_v2_line_request req{};
    req.offsets[0] = line;
    req.num_lines = 1;
    std::strcpy(req.consumer, "selftest");
    req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    req.config.num_attrs = 1;
    req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    req.config.attrs[0].attr.values = 0;
    req.config.attrs[0].mask = 1;
    if (::ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &req) != 0) {
      Fail("line request: " + std::string(std::strerror(errno)));
    } else {
      // Bit 0 set, with bit 0 in the mask, drives the requested line high and causes the second
      // write.
      gpio_v2_line_values v{1, 1};
      if (::ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v) != 0) Fail("line set: " + std::string(strerror(errno)));
      ::close(req.fd);
      const std::string mask = "\"mask\":" + std::to_string(1u << line);
      std::vector<std::string> low{mask, "\"state\":0"}, high{mask, "\"state\":" + std::to_string(1u << line)};
      if (m.ports > 1) {
        low.push_back("\"port\":" + std::to_string(port));
        high.push_back("\"port\":" + std::to_string(port));
      }
      if (m.line3 == 0) {
        low.push_back("\"latch\":119");  // every pin high after reset, less GPIO3
        high.push_back("\"latch\":127");
      }
      ExpectLogged(log, "gpio", low);
      ExpectLogged(log, "gpio", high);
    }
  }
  ::close(fd);
}

// The armed unplugs, each on a fresh enumeration: before a bulk-OUT
// transfer (nothing reaches the UART), after one (all of it does), and in
// the middle of the data going to the host (exactly N bytes do).
void CheckUnplugPoints(Bridge& bridge, int master, const std::string& log, const std::function<bool()>& bound) {
  // `arm` is the command sent to the bridge, `reason` what its log gives for the unplug, and
  // `uart_gets_it` whether the written data must come out at the pty.
  const struct {
    const char* arm;
    const char* reason;
    bool uart_gets_it;
  } points[] = {
      {"unplug-before-out 1", "unplug-before-out", false},
      {"unplug-after-out 1", "unplug-after-out", true},
      {"unplug-mid-in 5", "unplug-mid-in", false},
  };
  const std::string data = "0123456789ABCDEF";
  for (const auto& point : points) {
    const std::vector<std::string> ttys = UsbTtys();
    if (ttys.empty()) return Fail(std::string(point.arm) + ": no port to start from");
    const std::string dev = "/dev/" + ttys[0];
    const int fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail("open " + dev + ": " + std::strerror(errno));
    Raw(fd, B19200);
    const std::string answer = bridge.Ask(point.arm);
    if (answer != "ok") Fail(std::string(point.arm) + " answered \"" + answer + "\"");
    // The trigger has to match the direction: data for the host is written to the pty's master,
    // the other two points are set off by a write to the USB port.
    const bool mid_in = std::string(point.reason) == "unplug-mid-in";
    if (mid_in) {
      if (::write(master, data.data(), data.size()) != static_cast<ssize_t>(data.size())) Fail("write the UART");
    } else if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      Fail(std::string(point.arm) + ": write " + dev + ": " + std::strerror(errno));
    }
    // No events are asked for, because poll reports a hang-up or an error regardless; data waiting
    // in the port therefore does not count as a result.
    pollfd pf{fd, 0, 0};
    const bool hung_up = WaitFor(
        [&] {
          pf.revents = 0;
          return ::poll(&pf, 1, 0) == 1 && (pf.revents & (POLLHUP | POLLERR));
        },
        5000);
    if (!hung_up) Fail(std::string(point.arm) + ": the holder of the port saw no hang-up");
    ::close(fd);
    if (!mid_in) {
      std::string got;
      // When nothing should arrive, running into the time limit is the good outcome, so the wait
      // is a short 300 ms. The comparison below judges `got`, not the return value.
      ReadExpect(master, data, point.uart_gets_it ? 5000 : 300, got);
      if ((got == data) != point.uart_gets_it) Fail(std::string(point.arm) + ": the UART got \"" + got + "\"");
    } else {
      // Exactly the first five bytes went to the host, in one transfer or
      // more; the rest never left the chip.
      std::string handed;
      // The log still holds the data of the earlier tests, so only "in" lines after the arming
      // command count.
      bool armed = false;
      for (const std::string& l : ReadLines(log)) {
        if (l.find("\"command\":\"unplug-mid-in\"") != std::string::npos) armed = true;
        const std::size_t at = l.find("\"kind\":\"in\"");
        // The 7 added below skips "hex":" up to the first digit. Pieces from several lines are
        // joined, so the five bytes 01234 must make 3031323334 however they were split.
        const std::size_t hex = l.find("\"hex\":\"");
        if (armed && at != std::string::npos && hex != std::string::npos)
          handed += l.substr(hex + 7, l.find('"', hex + 7) - hex - 7);
      }
      if (handed != Hex(data.substr(0, 5))) Fail("unplug-mid-in 5: the host was handed " + handed);
    }
    ExpectLogged(log, "unplug", {std::string("\"reason\":\"") + point.reason + "\""});
    if (!WaitFor([] { return UsbTtys().empty(); }, 10000)) Fail(std::string(point.arm) + ": the port stayed");
    const std::string plugged = bridge.Ask("plug");
    if (plugged.rfind("ok attached ", 0) != 0) Fail("plug answered \"" + plugged + "\"");
    // The next round starts from a port that is bound again, and so does whatever the caller does
    // after this function. `bound` also refreshes the caller's list of ports.
    if (!WaitFor(bound, 20000)) return Fail(std::string(point.arm) + ": the port did not come back after plug");
  }
}

// Runs one model from start to quit. The test holds the pty masters and plays the converter, the
// bridge opens the slaves by name, and the kernel's driver sits between the bridge and the ttyUSB
// ports. Data written at one end is expected at the other, and the log is checked for what
// happened in between.
void RunModel(const Model& m, const std::string& exe, const std::string& work) {
  current = m.name;
  const auto started = Clock::now();
  // UsbTtys sees every USB serial port in the guest, so the counts below are only right if none
  // was there before, whether from other hardware or from the previous model.
  if (!UsbTtys().empty()) return Fail("a ttyUSB is there before the bridge starts");
  int master[2] = {-1, -1};
  std::string uart[2];
  for (int p = 0; p < m.ports; ++p) {
    int slave = -1;
    char name[128];
    if (::openpty(&master[p], &slave, name, nullptr, nullptr) != 0) return Fail("openpty");
    // Set before the bridge starts, so that the pty does not echo the converter's bytes back or
    // turn newlines into something else.
    Raw(slave, B19200);
    ::close(slave);
    uart[p] = name;
  }
  // The socket in the guest's own /tmp: a 9p share takes no sockets.
  const std::string log = work + "/" + m.name + ".log", control = std::string("/tmp/") + m.name + ".sock";
  const std::string clock = std::string("/tmp/") + m.name + ".clock";
  // Must be listening before the bridge starts, as its path is passed as --sim-control. Being
  // declared before `bridge`, it is also destroyed after it.
  FakeClock fake_clock(clock);
  std::vector<std::string> args{"--model", m.name,      "--uart", uart[0],         "--log",
                                log,       "--control", control,  "--sim-control", clock};
  if (m.ports > 1) args.insert(args.end(), {"--uart2", uart[1]});
  Bridge bridge;
  if (!bridge.Start(exe, args)) return Fail("cannot start " + exe);
  const std::string attached = bridge.Attached();
  if (attached.rfind("attached ", 0) != 0) return Fail("the bridge printed \"" + attached + "\"");
  if (!bridge.Connect(control)) return Fail("no control socket");
  // On the converter's clock: it said 100 s when asked, a moment ago.
  const std::vector<std::string> first = ReadLines(log);
  double first_ms = -1;
  // The first line must be the clock event. The second must carry a time from 100000 to 130000 ms:
  // no earlier than the answer given, and at most 30 seconds later.
  if (first.size() < 2 || first[0].find("\"kind\":\"clock\"") == std::string::npos ||
      std::sscanf(first[1].c_str(), "{\"t_ms\":%lf", &first_ms) != 1 || first_ms < FakeClock::kMs ||
      first_ms > FakeClock::kMs + 30000)
    Fail("the log is not on the converter's clock: " + (first.size() > 1 ? first[1] : std::string("(empty)")));

  std::vector<std::string> ttys;
  auto bound = [&] {
    ttys = UsbTtys();
    // The count must match exactly. On a chip with two ports the second may appear later, and a
    // port may be in sysfs before its driver link and device node are, hence the tests for each
    // one.
    if (static_cast<int>(ttys.size()) != m.ports) return false;
    for (const std::string& t : ttys)
      if (Base(LinkTarget("/sys/class/tty/" + t + "/device/driver")) != m.driver || !Exists("/dev/" + t)) return false;
    return true;
  };
  if (!WaitFor(bound, 20000)) {
    std::string seen;
    for (const std::string& t : ttys)
      seen += " " + t + "(" + Base(LinkTarget("/sys/class/tty/" + t + "/device/driver")) + ")";
    return Fail("expected " + std::to_string(m.ports) + " port(s) bound to " + m.driver + ", found:" + seen);
  }

  // A CP210x's UART receives only while the port is open: what the
  // converter sends before must not reach the host at the next open.
  const bool cp210x = std::string(m.driver) == "cp210x";
  const std::string stale = "stale";
  for (int p = 0; cp210x && p < m.ports; ++p)
    if (::write(master[p], stale.data(), stale.size()) != static_cast<ssize_t>(stale.size())) Fail("write the UART");
  // The ports may only be opened once the bridge has read and dropped the stale bytes. Opened
  // earlier, the UART would be on when they are read, and they would rightly reach the host.
  if (cp210x && !WaitFor([&] { return Logged(log, "in-dropped", {}); }, 5000)) Fail("nothing logged as in-dropped");
  int tty[2] = {-1, -1};
  for (int p = 0; p < m.ports; ++p) {
    const std::string dev = "/dev/" + ttys[static_cast<std::size_t>(p)];
    tty[p] = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty[p] < 0) return Fail("open " + dev + ": " + std::strerror(errno));
    // Sets the rate through the driver, which is what produces the "baud" and "format" lines
    // expected below.
    if (!Raw(tty[p], B19200)) Fail("termios on " + dev + ": " + std::strerror(errno));
    const std::string out = std::string("to-uart-") + m.name + "-" + std::to_string(p) + "\n";
    const std::string back = std::string("to-host-") + m.name + "-" + std::to_string(p) + "\n";
    if (::write(tty[p], out.data(), out.size()) != static_cast<ssize_t>(out.size()))
      Fail("write " + dev + ": " + std::strerror(errno));
    std::string got;
    if (!ReadExpect(master[p], out, 5000, got)) Fail(dev + ": the UART side got \"" + got + "\"");
    if (::write(master[p], back.data(), back.size()) != static_cast<ssize_t>(back.size())) Fail("write the UART");
    got.clear();
    // Finding the text is not enough: the stale bytes could have come in front of it, so `got`
    // must not contain them.
    if (!ReadExpect(tty[p], back, 5000, got) || got.find(stale) != std::string::npos)
      Fail(dev + ": the host got \"" + got + "\"");
    // Raises both lines and then drops DTR, so that the two end up different. The log line with
    // dtr 0 and rts 1, and the reading back, then show that they are not swapped.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(tty[p], TIOCMBIS, &lines) != 0) Fail("TIOCMBIS: " + std::string(std::strerror(errno)));
    lines = TIOCM_DTR;
    if (::ioctl(tty[p], TIOCMBIC, &lines) != 0) Fail("TIOCMBIC: " + std::string(std::strerror(errno)));
    int now = 0;
    if (::ioctl(tty[p], TIOCMGET, &now) != 0) Fail("TIOCMGET: " + std::string(std::strerror(errno)));
    // cp210x asks the chip (GET_MDMSTS), ch341 answers from what it set.
    if ((now & (TIOCM_DTR | TIOCM_RTS)) != TIOCM_RTS) Fail("TIOCMGET says " + std::to_string(now));
    std::vector<std::string> port;
    // Left empty for chips with one port, whose checks do not ask for a port number; on the CP2105
    // it ties each line to the port under test.
    if (m.ports > 1) port.push_back("\"port\":" + std::to_string(p));
    auto with = [&](std::vector<std::string> parts) {
      parts.insert(parts.end(), port.begin(), port.end());
      return parts;
    };
    ExpectLogged(log, "baud", with({"\"baud\":19200"}));
    ExpectLogged(log, "format", with({"\"data_bits\":8", "\"parity\":\"none\"", "\"stop_bits\":1"}));
    ExpectLogged(log, "modem", with({"\"dtr\":0,\"rts\":1"}));
    ExpectLogged(log, "out", with({"\"hex\":\"" + Hex(out) + "\""}));
    ExpectLogged(log, "in", with({"\"hex\":\"" + Hex(back) + "\""}));
    CheckGpio(m, p, ttys[static_cast<std::size_t>(p)], log);
  }

  // Pulled: the holder of the port sees a hang-up, and the port goes.
  const std::string reply = bridge.Ask("unplug");
  if (reply != "ok") Fail("unplug answered \"" + reply + "\"");
  pollfd pf{tty[0], POLLIN, 0};
  const int ready = ::poll(&pf, 1, 5000);
  if (ready != 1 || !(pf.revents & (POLLHUP | POLLERR)))
    Fail("the holder of the port saw no hang-up (poll " + std::to_string(ready) + ", revents " +
         std::to_string(pf.revents) + ")");
  for (int p = 0; p < m.ports; ++p) ::close(tty[p]);
  if (!WaitFor([] { return UsbTtys().empty(); }, 10000)) Fail("the ttyUSB port(s) stayed after unplug");
  ExpectLogged(log, "unplug", {"\"reason\":\"unplug\""});
  // Plugged again: a new enumeration.
  const std::string plugged = bridge.Ask("plug");
  if (plugged.rfind("ok attached ", 0) != 0) Fail("plug answered \"" + plugged + "\"");
  if (!WaitFor(bound, 20000)) Fail("the port(s) did not come back after plug");
  if (m.line3 == 0 || std::string(m.name) == "ch340") CheckUnplugPoints(bridge, master[0], log, bound);
  if (bridge.Ask("quit") != "ok") Fail("quit not answered");
  const int status = bridge.Wait(10000);
  if (status != 0) Fail("the bridge ended with status " + std::to_string(status));
  // The bridge has ended by now, so this shows that quitting also detached the device, and it
  // leaves the next model the empty list it requires.
  if (!WaitFor([] { return UsbTtys().empty(); }, 10000)) Fail("the ttyUSB port(s) stayed after quit");
  for (int p = 0; p < m.ports; ++p) ::close(master[p]);
  const double s = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("done %s in %.1f s\n", m.name, s);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe, work;
  // Options are read in pairs. An unknown name is passed over with its value, and a name without a
  // value is left out, so the check below is what reports a missing one.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--bridge") exe = argv[i + 1];
    if (a == "--work") work = argv[i + 1];
  }
  if (exe.empty() || work.empty()) {
    std::fprintf(stderr, "usage: zorbin-usb-bridge-selftest --bridge PATH --work DIR\n");
    return 2;
  }
  // Without this file there is no virtual USB port to attach to, and every model would fail;
  // status 2 sets a wrong setup apart from failed checks, which give 1.
  if (!Exists("/sys/devices/platform/vhci_hcd.0/attach")) {
    std::fprintf(stderr, "zorbin-usb-bridge-selftest: vhci-hcd is not loaded (run in the guest)\n");
    return 2;
  }
  ::mkdir(work.c_str(), 0755);
  // One model after the other, since each needs a guest without other ttyUSB ports. A failed model
  // does not stop the rest; `failures` adds up over all of them.
  for (const Model& m : kModels) RunModel(m, exe, work);
  std::printf("%s: %d failure(s)\n", failures ? "FAILED" : "passed", failures);
  return failures ? 1 : 0;
}
