/*
 * Presents an emulated USB serial chip to the Linux kernel through vhci-hcd and carries bytes
 * between it and one or two UART devices. Run() is one poll loop. Kernel commands arrive on a
 * socket pair and go through ReadUsbip() to Submit(), which answers them, writes them to a UART or
 * parks them; UART bytes gather in `pending` until Pump() fits them into parked IN transfers.
 * Clients of an optional Unix control socket can plug, unplug or arm an unplug at a chosen
 * transfer or byte. usbip_fd_ below 0 means unplugged, and since any Send() may end that way,
 * callers check it again afterwards.
 */
#include "tools/usb-bridge/bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace usbbridge {
namespace {

constexpr int kSpeedFull = 2;                 // enum usb_device_speed
// Counted for each UART on its own; 1 << 20 is 1048576 bytes.
constexpr std::size_t kMaxPending = 1 << 20;  // what a UART may send while the host reads nothing
constexpr double kUartRetryMs = 100;

// Reads errno when called, so it has to come before any call that may change it.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Makes a single write, because a kernel attribute file takes its value from one write call: a
// short write is a failure and is not continued. On failure both `error` and errno are set, and
// TryPlug() relies on errno.
bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = Errno("open " + path);
    return false;
  }
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int saved = errno;
  if (n != static_cast<ssize_t>(text.size())) error = Errno("write \"" + text + "\" to " + path);
  ::close(fd);
  // The caller tells a busy port from other failures by it.
  errno = saved;
  return n == static_cast<ssize_t>(text.size());
}

// Free ports of vhci's USB 2 hub ("hs"), where a full-speed device goes.
std::vector<int> FreePorts(const std::string& vhci) {
  std::vector<int> free;
  std::ifstream in(vhci + "/status");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string hub, port, status;
    // Skips the heading and the ports of the other hub. A line "hs 0003 004 ..." gives port 3:
    // atoi reads the zero-padded number as decimal.
    if (!(words >> hub >> port >> status) || hub != "hs") continue;
    // 004: VDEV_ST_NULL, nothing attached.
    if (status == "004") free.push_back(std::atoi(port.c_str()));
  }
  return free;
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writes all of `data` to a non-blocking descriptor, waiting for room at
// most `bound_ms` in all.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, int bound_ms, bool socket) {
  // One deadline for the whole buffer: partial writes do not extend it. On false, part of the data
  // may already have gone out.
  const double deadline = MonotonicMs() + bound_ms;
  while (size > 0) {
    // MSG_NOSIGNAL exists for sockets alone, and send() fails on a terminal, so the caller has to
    // say which kind of descriptor this is.
    const ssize_t n = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    const double left = deadline - MonotonicMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::ceil(left)));
  }
  return true;
}

}  // namespace

Bridge::Bridge(Options options) : options_(std::move(options)), chip_(options_.model, options_.serial, log_) {
  uarts_[0].path = options_.uart[0];
  uarts_[1].path = options_.uart[1];
  // The purge drops what was read from the UART but not yet sent to the host. The callback keeps
  // `this`, so the Bridge must stay where it was built.
  chip_.on_purge_receive = [this](int port) { uarts_[port].pending.clear(); };
}

Bridge::~Bridge() {
  for (Uart& u : uarts_)
    if (u.fd >= 0) ::close(u.fd);
  for (Client& c : clients_) ::close(c.fd);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(options_.control.c_str());
  }
  if (usbip_fd_ >= 0) ::close(usbip_fd_);
  if (signal_fd_ >= 0) ::close(signal_fd_);
}

// Also used by Run() to reopen a UART that went away. O_NONBLOCK keeps the open from waiting for a
// carrier and later reads from stalling the loop. A path that is no terminal fails tcgetattr and
// is used as it is.
bool Bridge::OpenUart(Uart& u, std::string& error) {
  u.fd = ::open(u.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (u.fd < 0) {
    error = Errno("open the UART " + u.path);
    return false;
  }
  termios tio{};
  if (::tcgetattr(u.fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem lines, CREAD switches the receiver on; raw mode keeps the terminal
    // layer from echoing or translating bytes.
    tio.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(u.fd, TCSANOW, &tio);
  }
  return true;
}

// Aligns the log with the converter's clock. Sent at 1000 ms, answered at 1004 ms with "ok 250",
// the offset is 1002 - 250 = 752 ms; the error is at most half the round trip, which is why that
// is logged too.
bool Bridge::AskSimClock(std::string& error) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, options_.sim_control.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = Errno("connect to the converter's control socket " + options_.sim_control);
    if (fd >= 0) ::close(fd);
    return false;
  }
  const double sent = MonotonicMs();
  std::string answer;
  bool ok = ::write(fd, "clock\n", 6) == 6;
  while (ok && answer.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    char buf[128];
    ssize_t n = 0;
    // Each wait may last 5 s. A timeout, an error or a close before the end of the line makes `ok`
    // false, and the answer is refused below.
    ok = ::poll(&p, 1, 5000) == 1 && (n = ::read(fd, buf, sizeof buf)) > 0;
    if (ok) answer.append(buf, static_cast<std::size_t>(n));
  }
  const double got = MonotonicMs();
  ::close(fd);
  double sim_ms = 0;
  const std::string line = answer.substr(0, answer.find('\n'));
  const char* b = line.c_str() + 3;
  const auto [end, ec] = std::from_chars(b, line.c_str() + line.size(), sim_ms);
  // The number must fill the rest of the line: "ok 12.5" passes, "ok 12.5x" does not.
  if (!ok || line.rfind("ok ", 0) != 0 || ec != std::errc() || end != line.c_str() + line.size()) {
    error = "the converter's control socket answered \"clock\" with \"" + line + "\"";
    return false;
  }
  // The converter read its clock about halfway through the round trip.
  log_.SetOffset((sent + got) / 2 - sim_ms);
  log_.Write("clock", Fields().Num("sim_ms", sim_ms).Num("round_trip_ms", got - sent));
  return true;
}

// The order matters: the log opens first because the later steps write to it, the clock offset is
// set before the first UART or plug event, and Plug() comes last because the kernel begins to talk
// to the device as soon as it is attached. What was opened before a failure is left to the
// destructor.
bool Bridge::Start(std::string& error) {
  if (!log_.Open(options_.log, error)) return false;
  if (!options_.sim_control.empty() && !AskSimClock(error)) return false;
  for (int i = 0; i < chip_.Ports(); ++i)
    if (!uarts_[i].path.empty() && !OpenUart(uarts_[i], error)) return false;

  // Blocked signals are delivered through signal_fd_, where the poll loop picks them up. With
  // SIGPIPE among them, a write to a closed peer fails with EPIPE instead of ending the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGPIPE);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    error = Errno("signalfd");
    return false;
  }

  if (!options_.control.empty()) {
    struct stat st {};
    // A socket left by a bridge that was killed; never anything else.
    if (::lstat(options_.control.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        error = options_.control + " exists and is not a socket";
        return false;
      }
      ::unlink(options_.control.c_str());
    }
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its final null byte as well; without this check strncpy would cut it
    // short and the socket would appear under another name.
    if (options_.control.size() >= sizeof addr.sun_path) {
      error = "the control socket's path is too long: " + options_.control;
      return false;
    }
    std::strncpy(addr.sun_path, options_.control.c_str(), sizeof addr.sun_path - 1);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
      error = Errno("control socket " + options_.control);
      return false;
    }
  }
  return Plug(error);
}

// Depends on the errno that TryPlug() leaves: EBUSY means try again, anything else ends the
// attempt. Twenty tries with 100 ms between them block the loop for about 1.9 s at worst.
bool Bridge::Plug(std::string& error) {
  // Ports another bridge takes meanwhile answer EBUSY: look again a few
  // times before giving up.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0) ::usleep(100000);
    if (TryPlug(error)) return true;
    if (errno != EBUSY) return false;
  }
  return false;
}

bool Bridge::TryPlug(std::string& error) {
  const std::vector<int> ports = FreePorts(options_.vhci);
  if (ports.empty()) {
    error = "no free port in " + options_.vhci + "/status (is vhci-hcd loaded?)";
    // A readable status file without a free port counts as busy, so Plug() looks again; without
    // the file there is no vhci to wait for.
    errno = ::access((options_.vhci + "/status").c_str(), R_OK) == 0 ? EBUSY : ENOENT;
    return false;
  }
  for (const int port : ports) {
    // One end is handed to the kernel, the other stays here; USB/IP messages run over this pair
    // without a network connection.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      error = Errno("socketpair");
      // Set after Errno() has used the real value; anything but EBUSY makes Plug() give up.
      errno = EMFILE;
      return false;
    }
    // Each attach starts from a freshly reset chip, and no half-read command of the last
    // connection may precede the new stream.
    chip_.Reset();
    rx_.clear();
    // USB/IP's device id has the bus number in the upper 16 bits and the device number in the
    // lower: port 3 gives bus 1, device 5, or 65541.
    const unsigned devid = 1u << 16 | static_cast<unsigned>(port + 2);
    // Port, descriptor, device id and speed, for example "3 7 65541 2". The kernel looks the
    // descriptor up in this process, so sv[1] must stay open until the write is done.
    const std::string attach = std::to_string(port) + " " + std::to_string(sv[1]) + " " + std::to_string(devid) + " " +
                               std::to_string(kSpeedFull);
    const bool ok = WriteFile(options_.vhci + "/attach", attach, error);
    const int err = errno;
    // vhci holds its own reference to its end.
    ::close(sv[1]);
    if (!ok) {
      ::close(sv[0]);
      // Taken meanwhile by another bridge, or just freed by a detach and
      // not yet ready: try the next.
      if (err == EBUSY) continue;
      errno = err;
      return false;
    }
    // Affects this end alone: the two ends of a pair have separate file flags, and the kernel's
    // end stays blocking.
    SetNonBlocking(sv[0]);
    usbip_fd_ = sv[0];
    vhci_port_ = port;
    ++plugs_;
    log_.Write("plug", Fields().Int("vhci_port", port).Str("model", ModelName(options_.model)));
    // Flushed because stdout is fully buffered on a pipe, and a program waiting for this line
    // would not see it.
    std::printf("attached %d\n", port);
    std::fflush(stdout);
    return true;
  }
  error = "every free port of " + options_.vhci + " was busy";
  errno = EBUSY;
  return false;
}

// Does nothing when already unplugged, so a second call is harmless. `tell_kernel` is false where
// the connection has already failed or closed. Parked transfers are dropped unanswered, and armed
// counts are cleared and must be set again after the next plug. The UARTs stay open. vhci_port_ is
// reset last because the detach and the log entry need it.
void Bridge::Unplug(const char* reason, bool tell_kernel) {
  if (usbip_fd_ < 0) return;
  std::string error;
  if (tell_kernel && !WriteFile(options_.vhci + "/detach", std::to_string(vhci_port_), error))
    std::fprintf(stderr, "zorbin-usb-bridge: %s\n", error.c_str());
  ::close(usbip_fd_);
  usbip_fd_ = -1;
  rx_.clear();
  for (auto& q : held_in_) q.clear();
  held_interrupt_.clear();
  // A chip without power keeps nothing it had not sent.
  for (Uart& u : uarts_) u.pending.clear();
  unplug_before_out_ = unplug_after_out_ = unplug_mid_in_ = 0;
  log_.Write("unplug", Fields().Int("vhci_port", vhci_port_).Str("reason", reason));
  vhci_port_ = -1;
}

// May block for up to 5 s. A failure unplugs, which empties the queues and rx_, so callers must
// not rely on references into them afterwards.
void Bridge::Send(const std::vector<std::uint8_t>& bytes) {
  if (usbip_fd_ < 0) return;
  if (!WriteAll(usbip_fd_, bytes.data(), bytes.size(), 5000, true)) {
    std::fprintf(stderr, "zorbin-usb-bridge: %s\n", Errno("USB/IP send").c_str());
    Unplug("host", false);
  }
}

void Bridge::ReadUsbip() {
  std::uint8_t buf[65536];
  const ssize_t n = ::read(usbip_fd_, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    // vhci let go of the device: detached from outside, or a fault.
    Unplug("host", false);
    return;
  }
  rx_.insert(rx_.end(), buf, buf + n);
  // One read can bring several commands or part of one; the loop runs until no complete command is
  // left.
  for (;;) {
    std::string error;
    std::optional<Command> c = TakeCommand(rx_, error);
    if (!error.empty()) {
      std::fprintf(stderr, "zorbin-usb-bridge: %s\n", error.c_str());
      Unplug("protocol");
      return;
    }
    if (!c) break;
    if (c->command == kCmdUnlink)
      Unlink(*c);
    else
      Submit(*c);
    // Handling the command may have unplugged the device and cleared rx_.
    if (usbip_fd_ < 0) return;
  }
}

// The endpoint number is in the low four bits; the direction comes separately. Control requests
// and OUT transfers are answered at once, while bulk IN and interrupt IN transfers are parked,
// which is how an idle device makes the host wait.
void Bridge::Submit(const Command& c) {
  const std::uint32_t ep = c.ep & 0x0F;
  if (ep == 0) {
    ++control_requests_;
    const ControlReply r = chip_.Control(c.setup, c.data);
    if (r.stall)
      Send(RetSubmit(c, kStatusStall, {}, 0));
    else
      Send(RetSubmit(c, 0, r.data, static_cast<std::uint32_t>(c.data.size())));
    return;
  }
  if (c.direction == kDirIn && chip_.IsInterruptIn(ep)) {
    // No modem input ever changes: held until the driver takes it back.
    held_interrupt_.push_back(c);
    return;
  }
  if (c.direction == kDirIn && chip_.PortOfBulkIn(ep) >= 0) {
    held_in_[chip_.PortOfBulkIn(ep)].push_back(c);
    Pump();
    return;
  }
  if (c.direction == kDirOut && chip_.PortOfBulkOut(ep) >= 0) {
    BulkOut(c, chip_.PortOfBulkOut(ep));
    return;
  }
  // Answered with a stall, since a host left without an answer would go on waiting.
  log_.Write("other", Fields().Int("endpoint", ep).Int("direction", c.direction).Str("note", "no such endpoint"));
  Send(RetSubmit(c, kStatusStall, {}, 0));
}

void Bridge::BulkOut(const Command& c, int port) {
  const bool cp2105 = options_.model == Model::Cp2105;
  // With a count of 3, transfers 1 and 2 pass as usual; the third reaches neither the UART nor the
  // counters, and the host gets no answer to it.
  if (unplug_before_out_ > 0 && --unplug_before_out_ == 0) {
    log_.Write("out-dropped", port, cp2105, Fields().Int("bytes", static_cast<long long>(c.data.size())));
    Unplug("unplug-before-out");
    return;
  }
  ++out_transfers_;
  out_bytes_ += static_cast<long long>(c.data.size());
  Uart& u = uarts_[port];
  Fields f;
  f.Int("bytes", static_cast<long long>(c.data.size())).Hex("hex", c.data.data(), c.data.size());
  // The host is told of success even when the bytes are lost, as a UART cannot tell whether anyone
  // receives; the log alone shows it. A UART that takes no data holds up the whole loop for up to
  // 2 s.
  if (u.fd < 0 || !WriteAll(u.fd, c.data.data(), c.data.size(), 2000, false)) f.Bool("lost", true);
  log_.Write("out", port, cp2105, f);
  Send(RetSubmit(c, 0, {}, static_cast<std::uint32_t>(c.data.size())));
  // Checked after the answer: the host knows that this transfer succeeded before the device
  // disappears.
  if (unplug_after_out_ > 0 && --unplug_after_out_ == 0) Unplug("unplug-after-out");
}

void Bridge::Unlink(const Command& c) {
  auto take = [&](std::deque<Command>& q) {
    const auto it = std::find_if(q.begin(), q.end(), [&](const Command& h) { return h.seqnum == c.unlink_seqnum; });
    if (it == q.end()) return false;
    // Removal keeps Pump() from answering the transfer later; the host then gets the answer to the
    // unlink and none to the transfer.
    q.erase(it);
    return true;
  };
  const bool found = take(held_in_[0]) || take(held_in_[1]) || take(held_interrupt_);
  // Not found: it was answered already, and the host has that answer.
  Send(RetUnlink(c, found ? kStatusUnlinked : 0));
}

// Reads before it checks whether anyone wants the bytes. Data that arrives while unplugged or
// disabled is thus discarded instead of waking poll() over and over or turning up after the next
// plug.
void Bridge::ReadUart(int port) {
  Uart& u = uarts_[port];
  std::uint8_t buf[4096];
  const ssize_t n = ::read(u.fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    // The converter's side went away (EIO on a pseudo-terminal whose other
    // side closed); look for it again shortly.
    log_.Write("uart", port, options_.model == Model::Cp2105, Fields().Bool("open", false).Str("path", u.path));
    ::close(u.fd);
    u.fd = -1;
    u.retry_ms = MonotonicMs() + kUartRetryMs;
    return;
  }
  if (usbip_fd_ < 0) return;  // nobody is listening
  if (!chip_.Receiving(port)) {
    log_.Write("in-dropped", port, options_.model == Model::Cp2105,
               Fields().Int("bytes", n).Str("why", "the UART is disabled"));
    return;
  }
  // The chunk is dropped whole and older bytes are kept: with 1048000 pending, 1000 more would
  // pass the limit and are lost.
  if (u.pending.size() + static_cast<std::size_t>(n) > kMaxPending) {
    log_.Write("overrun", port, options_.model == Model::Cp2105, Fields().Int("bytes", n));
    return;
  }
  // The latency wait counts from the oldest byte, so later chunks must not restart it.
  if (u.pending.empty()) u.first_ms = MonotonicMs();
  chip_.ToHost(port, buf, static_cast<std::size_t>(n), u.pending);
  Pump();
}

// Called when bytes or transfers arrive and once in each round of Run(), which covers waits that
// run out without any event. With a 512-byte transfer, 100 pending bytes and a latency of 16 ms,
// the bytes go 16 ms after the first came; 600 pending bytes send 512 at once, and the other 88
// keep the old start time.
void Bridge::Pump() {
  const double now = MonotonicMs();
  for (int port = 0; port < 2 && usbip_fd_ >= 0; ++port) {
    Uart& u = uarts_[port];
    std::deque<Command>& held = held_in_[port];
    while (usbip_fd_ >= 0 && !held.empty() && !u.pending.empty()) {
      const Command& urb = held.front();
      // Like the chip's latency timer: a transfer goes when it is full or
      // when its oldest byte has waited long enough.
      if (u.pending.size() < urb.length && now < u.first_ms + options_.latency_ms) break;
      std::size_t n = std::min<std::size_t>(u.pending.size(), urb.length);
      // Cuts the transfer at the armed byte: armed with 100 and 300 pending, the host gets 100
      // bytes, then the device goes and the other 200 are lost.
      if (unplug_mid_in_ > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(unplug_mid_in_));
      std::vector<std::uint8_t> data(u.pending.begin(), u.pending.begin() + static_cast<std::ptrdiff_t>(n));
      u.pending.erase(u.pending.begin(), u.pending.begin() + static_cast<std::ptrdiff_t>(n));
      // A copy, because `urb` refers to the queue entry that pop_front() destroys.
      const Command c = urb;
      held.pop_front();
      in_bytes_ += static_cast<long long>(n);
      log_.Write("in", port, options_.model == Model::Cp2105,
                 Fields().Int("bytes", static_cast<long long>(n)).Hex("hex", data.data(), data.size()));
      Send(RetSubmit(c, 0, data, 0));
      // Tested again because a failed Send() has already unplugged and set the count to 0.
      if (unplug_mid_in_ > 0) {
        unplug_mid_in_ -= static_cast<long>(n);
        if (unplug_mid_in_ == 0) Unplug("unplug-mid-in");
      }
    }
  }
}

// Rounds up so that poll() does not wake just before a deadline and spin: 5.6 ms becomes 6. A
// deadline already past gives 0, and 1000 ms is the longest wait.
int Bridge::TimeoutMs() const {
  const double now = MonotonicMs();
  double wait = 1000;
  for (int port = 0; port < 2; ++port) {
    const Uart& u = uarts_[port];
    // Bytes without a parked transfer set no deadline; the transfer's arrival wakes the loop by
    // itself.
    if (!u.pending.empty() && !held_in_[port].empty()) wait = std::min(wait, u.first_ms + options_.latency_ms - now);
    if (u.fd < 0 && !u.path.empty()) wait = std::min(wait, u.retry_ms - now);
  }
  return std::max(0, static_cast<int>(std::ceil(wait)));
}

void Bridge::Accept() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) clients_.push_back({fd, {}});
}

// The whole text must be a number from 1 to 100000000: "0", "-3" and "5x" are refused. `n` may
// have changed even when this returns false.
bool Bridge::ParseCount(const std::string& text, long& n) const {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && n >= 1 && n <= 100000000;
}

// The totals run on across unplugs; the armed counts show what is still left and appear only while
// set.
std::string Bridge::StatusText() const {
  std::string s = usbip_fd_ >= 0 ? "ok plugged port=" + std::to_string(vhci_port_) : std::string("ok unplugged");
  s += " model=" + std::string(ModelName(options_.model)) + " plugs=" + std::to_string(plugs_) +
       " control=" + std::to_string(control_requests_) + " out=" + std::to_string(out_transfers_) +
       " out_bytes=" + std::to_string(out_bytes_) + " in_bytes=" + std::to_string(in_bytes_);
  if (unplug_before_out_) s += " unplug-before-out=" + std::to_string(unplug_before_out_);
  if (unplug_after_out_) s += " unplug-after-out=" + std::to_string(unplug_after_out_);
  if (unplug_mid_in_) s += " unplug-mid-in=" + std::to_string(unplug_mid_in_);
  return s;
}

// Gives one answer without its line end, beginning with "ok" or "error". Extra words after status,
// quit, plug or unplug lead to the error at the end.
std::string Bridge::Execute(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  if (w.empty()) return "error empty command";
  const std::string& c = w[0];
  long n = 0;
  if (c == "status" && w.size() == 1) return StatusText();
  if (c == "quit" && w.size() == 1) {
    // Run() tests this at the top of its next round, so the "ok" still reaches the client.
    stop_ = true;
    return "ok";
  }
  if (c == "unplug" && w.size() == 1) {
    if (usbip_fd_ < 0) return "error not plugged";
    Unplug("unplug");
    return "ok";
  }
  if (c == "plug" && w.size() == 1) {
    if (usbip_fd_ >= 0) return "error plugged already";
    std::string error;
    if (!Plug(error)) return "error " + error;
    return "ok attached " + std::to_string(vhci_port_);
  }
  // The first two count OUT transfers, the third counts IN bytes. A new count replaces one already
  // armed, and the three can be armed side by side.
  if ((c == "unplug-before-out" || c == "unplug-after-out" || c == "unplug-mid-in") && w.size() == 2) {
    if (!ParseCount(w[1], n)) return "error usage: " + c + " N (N from 1)";
    if (usbip_fd_ < 0) return "error not plugged";
    (c == "unplug-before-out" ? unplug_before_out_ : c == "unplug-after-out" ? unplug_after_out_ : unplug_mid_in_) = n;
    log_.Write("armed", Fields().Str("command", c).Int("count", n));
    return "ok";
  }
  if (c == "help")
    return "ok commands: status | unplug | plug | unplug-before-out N | unplug-after-out N | unplug-mid-in N | quit";
  return "error unknown command or wrong arguments: " + line;
}

// Keeps an unfinished line in `input` for the next read and answers complete lines in order. A
// closed client is just marked with fd -1; Run() removes it later, so the vector does not shift
// while it is being walked.
void Bridge::ReadClient(Client& c) {
  char buf[1024];
  const ssize_t n = ::read(c.fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0 || c.input.size() > 65536) {
    ::close(c.fd);
    c.fd = -1;
    return;
  }
  c.input.append(buf, static_cast<std::size_t>(n));
  for (std::size_t nl; (nl = c.input.find('\n')) != std::string::npos;) {
    std::string line = c.input.substr(0, nl);
    c.input.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string answer = Execute(line) + "\n";
    if (!WriteAll(c.fd, reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size(), 2000, true)) {
      ::close(c.fd);
      c.fd = -1;
      return;
    }
  }
}

int Bridge::Run() {
  std::string error;
  if (!Start(error)) {
    std::fprintf(stderr, "zorbin-usb-bridge: %s\n", error.c_str());
    return 1;
  }
  while (!stop_) {
    std::vector<pollfd> fds;
    fds.push_back({signal_fd_, POLLIN, 0});
    // poll() ignores negative descriptors, so closed ones keep their places and the indexes 0 to 4
    // below stay fixed.
    fds.push_back({usbip_fd_, POLLIN, 0});
    fds.push_back({uarts_[0].fd, POLLIN, 0});
    fds.push_back({uarts_[1].fd, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
    const int rc = ::poll(fds.data(), fds.size(), TimeoutMs());
    // After EINTR all revents are still 0, so the round goes on and does just its timed work.
    if (rc < 0 && errno != EINTR) {
      std::fprintf(stderr, "zorbin-usb-bridge: %s\n", Errno("poll").c_str());
      break;
    }
    if (fds[0].revents) {
      signalfd_siginfo si{};
      // Reads until the non-blocking descriptor is empty; a pending SIGPIPE is taken off here and
      // otherwise ignored.
      while (::read(signal_fd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
        if (si.ssi_signo != SIGPIPE) stop_ = true;
    }
    if (usbip_fd_ >= 0 && fds[1].revents) ReadUsbip();
    for (int port = 0; port < 2; ++port)
      if (uarts_[port].fd >= 0 && fds[2 + static_cast<std::size_t>(port)].revents) ReadUart(port);
    if (listen_fd_ >= 0 && fds[4].revents) Accept();
    // A client accepted in this round was added at the back and has no entry in `fds` yet; the
    // second bound leaves it for the next round.
    for (std::size_t i = 0; i < clients_.size() && 5 + i < fds.size(); ++i)
      if (fds[5 + i].revents && clients_[i].fd >= 0) ReadClient(clients_[i]);
    // Done after the loop above, because erasing earlier would break the match between clients_
    // and `fds`.
    std::erase_if(clients_, [](const Client& c) { return c.fd < 0; });
    const double now = MonotonicMs();
    for (Uart& u : uarts_) {
      // Tries a lost UART again once its retry time has come; failures are not logged, they just
      // set the next time.
      if (u.fd >= 0 || u.path.empty() || now < u.retry_ms) continue;
      if (OpenUart(u, error)) {
        log_.Write("uart", static_cast<int>(&u - uarts_), options_.model == Model::Cp2105,
                   Fields().Bool("open", true).Str("path", u.path));
      } else {
        u.retry_ms = now + kUartRetryMs;
      }
    }
    Pump();
  }
  // Detaches so that the kernel's port does not stay occupied; does nothing if the device is
  // already unplugged.
  Unplug("quit");
  return 0;
}

}  // namespace usbbridge
