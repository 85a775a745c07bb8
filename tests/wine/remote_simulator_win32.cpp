// The virtual converter for the Windows tests and benchmarks under wine: the same Simulator
// interface as the in-process one, carried out by a Linux zorbin-sim that the
// broker (tests/wine/sim_broker.cpp) starts for each Start(). The converter's
// port is a COM port of the wine prefix; its state, frame log and faults
// travel over the broker's connection in the converter's control language.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tools/zorbin-sim/simulator.h"

namespace zorbin_sim {
namespace {

// Turns each Simulator call into one text line sent over a loopback TCP connection and reads one
// line back. Start finds the port and token in the file this variable names, greets the broker,
// asks for a converter and receives its COM port name. Later calls go through Command, which holds
// the mutex for the whole exchange, so that threads cannot take each other's answers. Closing the
// socket, by Stop or the destructor, ends the session; without one, a command is answered locally
// with an error.
constexpr const char* kBrokerVariable = "ZORBIN_SIM_BROKER";

struct WinsockUp {
  WinsockUp() {
    WSADATA data;
    ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  bool ok = false;
};

bool Winsock() {
  // Winsock is started on first use and once only; later calls, from any thread, get the result of
  // that first attempt, even if it failed.
  static WinsockUp up;
  return up.ok;
}

std::string Number(double v) {
  char buf[32];
  // Always three decimals, so 2.5 becomes "2.500". In a start request the broker takes at most
  // nine characters of digits and dots, so 99999.999 passes while 100000 or a negative value is
  // refused.
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Expects hex bytes parted by blanks: "01 0A" gives two bytes. Without the blank, "010A" would be
// one value cut to its low byte, 0x0A. Empty text gives no bytes.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  std::istringstream in(hex);
  std::string b;
  while (in >> b) out.push_back(static_cast<std::uint8_t>(std::strtoul(b.c_str(), nullptr, 16)));
  return out;
}

}  // namespace

// An invalid socket is the mark of "not running"; Start, Call and Close all go by it.
struct Simulator::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  // One request line and its answer line. Caller holds `mu`.
  std::string Call(const std::string& line) {
    if (socket == INVALID_SOCKET) return "error not running";
    // The line must hold no newline of its own: it would count as a second request, and its extra
    // answer would be taken for the reply to the next call.
    const std::string out = line + "\n";
    if (::send(socket, out.data(), static_cast<int>(out.size()), 0) != static_cast<int>(out.size()))
      return "error send";
    std::string answer;
    if (!ReadLine(answer)) return "error no answer";
    return answer;
  }

  // TCP keeps no line borders, so bytes after the newline stay in pending for the next call. From
  // "ok 1\nok" it returns "ok 1" and keeps "ok". A closed connection or an error gives false.
  bool ReadLine(std::string& line) {
    for (;;) {
      const std::size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return true;
      }
      char buf[65536];
      const int n = ::recv(socket, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  bool Connect() {
    const char* file = std::getenv(kBrokerVariable);
    if (!file || !*file) {
      last_error = std::string(kBrokerVariable) + " is not set";
      return false;
    }
    std::ifstream in(file);
    int port = 0;
    std::string token;
    if (!(in >> port >> token)) {
      last_error = std::string("no broker at ") + file;
      return false;
    }
    if (!Winsock()) {
      last_error = "winsock";
      return false;
    }
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    // The invalid socket is tested first, so connect is never tried on it; Close copes with both
    // cases.
    if (socket == INVALID_SOCKET || ::connect(socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      last_error = "cannot reach the broker";
      Close();
      return false;
    }
    // Requests are short lines that each wait for an answer, so they should go out at once instead
    // of being gathered into larger packets.
    BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    std::string start = "start";
    // Only departures from the defaults are named. The broker refuses the whole request if it
    // meets a word it does not know.
    if (!options.pacing) start += " --no-pacing";
    if (options.boot) start += " --firmware boot";
    start += " --turnaround " + Number(options.turnaround_ms);
    start += " --restart-silence " + Number(options.restart_silence_ms);
    // Both lines go in one send; the broker answers only the second when the token is right, so a
    // single line is read back.
    const std::string hello = "hello " + token + "\n" + start + "\n";
    std::string answer;
    if (::send(socket, hello.data(), static_cast<int>(hello.size()), 0) != static_cast<int>(hello.size()) ||
        !ReadLine(answer) || answer.rfind("ok ", 0) != 0) {
      last_error = "broker: " + answer;
      Close();
      return false;
    }
    // Drops the three characters of "ok ", so "ok COM21" leaves "COM21", which callers then see
    // through options().
    options.link_path = answer.substr(3);
    return true;
  }

  void Close() {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    socket = INVALID_SOCKET;
    // Leftover bytes of an ended session would otherwise be read as the first answer of the next
    // one.
    pending.clear();
  }

  std::mutex mu;
  Options options;
  SOCKET socket = INVALID_SOCKET;
  std::string pending;
  std::string last_error;
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A second Start keeps the running converter and its state instead of asking for another.
  if (impl_->socket != INVALID_SOCKET) return true;
  impl_->last_error.clear();
  return impl_->Connect();
}

void Simulator::Stop() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->Close();  // the broker stops the converter
}

std::string Simulator::LastError() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->last_error;
}

std::string Simulator::Command(const std::string& line) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->Call(line);
}

DeviceState Simulator::State() {
  DeviceState state = DefaultState();
  const std::string answer = Command("state");
  std::string error;
  if (answer.rfind("ok ", 0) != 0 || !StateFromJson(answer.substr(3), state, error)) {
    // Command has already released the mutex, which is not recursive, so it is taken afresh just
    // to record the error. If the answer is not "ok", the caller gets the default state.
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->last_error = "state: " + answer + " " + error;
  }
  return state;
}

void Simulator::SetState(const DeviceState& state) { Command("set-state " + StateToJson(state)); }

std::vector<FrameLogEntry> Simulator::Log() {
  std::vector<FrameLogEntry> out;
  const std::string answer = Command("log");
  if (answer.rfind("ok ", 0) != 0) return out;
  // Exceptions are switched off, so malformed text yields a discarded value, which is not an array
  // and ends in an empty log.
  const nlohmann::json entries = nlohmann::json::parse(answer.substr(3), nullptr, false);
  if (!entries.is_array()) return out;
  for (const auto& e : entries) {
    FrameLogEntry entry;
    entry.t_ms = e.value("t_ms", 0.0);
    entry.frame = Bytes(e.value("frame", std::string()));
    entry.crc_ok = e.value("crc_ok", false);
    entry.reply = Bytes(e.value("reply", std::string()));
    entry.note = e.value("note", std::string());
    out.push_back(std::move(entry));
  }
  return out;
}

void Simulator::ClearLog() { Command("clear-log"); }

// The mutex stays held until the answer arrives, so calls from other threads queue behind this
// wait.
bool Simulator::WaitForLog(std::size_t count, std::chrono::milliseconds timeout) {
  return Command("wait-log " + std::to_string(count) + " " + std::to_string(timeout.count())).rfind("ok", 0) == 0;
}

// The control language has no word for "answers handed over"; the converter
// answers a frame as soon as it has logged it, so the log's count stands in.
bool Simulator::WaitDrained(std::size_t count, std::chrono::milliseconds timeout) { return WaitForLog(count, timeout); }

void Simulator::Unplug() { Command("unplug"); }
void Simulator::Plug() { Command("plug"); }

void Simulator::ApplyKey(const std::array<std::uint8_t, 8>& key) {
  char text[17];
  // The last byte goes first: 00 to 07 are sent as "0706050403020100". Size 3 is two digits and a
  // terminator, which the next round overwrites; the last one fills text[16].
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", key[7 - i]);
  Command(std::string("key ") + text);
}

void Simulator::DropNext(int n) { Command("drop " + std::to_string(n)); }
void Simulator::CorruptNext(int n) { Command("corrupt " + std::to_string(n)); }
void Simulator::TruncateNext(int n, int k) { Command("truncate " + std::to_string(n) + " " + std::to_string(k)); }
void Simulator::NoiseNext(int n) { Command("noise " + std::to_string(n)); }
void Simulator::Silence(bool on) { Command(on ? "silence on" : "silence off"); }
void Simulator::SetRestartSilence(double ms) { Command("restart-silence " + Number(ms)); }

const Options& Simulator::options() const { return impl_->options; }

// Asks over the connection, so it is empty when nothing runs, while options().link_path keeps the
// last COM name after Stop.
std::string Simulator::PortPath() {
  const std::string answer = Command("port");
  return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : std::string();
}

}  // namespace zorbin_sim
