// The virtual converter's runtime: the pseudo-terminal and its symlink, the
// frame splitter, 19200-baud pacing, faults, the frame log, the control
// language and its Unix socket, all driven by one worker thread.
#include "tools/zorbin-sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "link/crc8.h"
#include "tools/zorbin-sim/device.h"

namespace zorbin_sim {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// One byte on a 19200-baud 8N1 line: ten bits.
constexpr std::chrono::nanoseconds kByteTime{520833};
// The host writes a request in one piece; bytes that stop arriving for this
// long are not the rest of a frame.
constexpr auto kResyncGap = std::chrono::milliseconds(10);
// The longest request is 36 bytes; a larger count can only be garbage.
constexpr std::uint8_t kMaxCount = 64;
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::size_t kMaxClientOutput = 16 * 1024 * 1024;
constexpr std::size_t kMaxClients = 16;
constexpr int kMaxNoise = 64;
constexpr long kMaxWaitMs = 600000;
// Poll slots of the worker: wake-up, device side, listener, port closes, clients.
constexpr std::size_t kFirstClient = 4;

std::string HexSpaced(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The line after its first `words` blank-separated words, leading blanks removed.
std::string RestAfter(const std::string& line, int words) {
  std::size_t at = 0;
  for (int i = 0; i < words; ++i) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return {};
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return {};
  }
  at = line.find_first_not_of(" \t", at);
  return at == std::string::npos ? std::string() : line.substr(at);
}

bool ParseLong(const std::string& text, long& value, long lo, long hi) {
  int base = 10;
  const char* b = text.data();
  const char* e = text.data() + text.size();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    b += 2;
  }
  long v = 0;
  auto [p, ec] = std::from_chars(b, e, v, base);
  if (ec != std::errc() || p != e || v < lo || v > hi) return false;
  value = v;
  return true;
}

bool ParseDouble(const std::string& text, double& value, double lo, double hi) {
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || !(v >= lo && v <= hi)) return false;
  value = v;
  return true;
}

bool ParseKey(const std::string& text, std::array<std::uint8_t, 8>& key) {
  // Reuse the state parser so that the key text means the same everywhere.
  DeviceState s;
  std::string error;
  if (!StateFromJson(json{{"sent_key", text}}.dump(), s, error)) return false;
  key = s.sent_key;
  return true;
}

void MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Job {
  std::string line;
  std::promise<std::string> answer;
};

struct Client {
  int fd = -1;
  std::string in;
  std::string out;
  bool waiting = false;  // a deferred answer is outstanding; later lines wait
  bool closing = false;
};

struct Waiter {
  std::size_t count;
  Clock::time_point deadline;
  std::function<void(std::string)> done;
};

struct TxByte {
  Clock::time_point due;
  std::uint8_t byte;
  std::size_t entry;    // the log entry whose reply it belongs to
  std::uint64_t epoch;  // of the log that entry was in
};

const char kHelp[] =
    "ok commands: ping | state | set-state JSON | set FIELD VALUE | set keyN HEX16 | "
    "set speedN KOEF BAUD | log | log-count | clear-log | wait-log N [MS] | drop N | corrupt N | "
    "truncate N K | fragment N [K] | noise N [BYTES] | late N [MS] | silence on|off | clear-faults | faults | "
    "restart-silence MS | "
    "key HEX16|none | unplug | plug | port | dump";

}  // namespace

struct Simulator::Impl {
  explicit Impl(Options o) : options(std::move(o)), restart_silence_ms(options.restart_silence_ms) {}

  Options options;
  std::mutex mu;
  std::condition_variable log_cv;

  // Everything below is guarded by `mu`. The descriptors are used by the
  // worker only while it runs (and by Start/Stop while it does not).
  DeviceState state = DefaultState();
  std::vector<FrameLogEntry> log;
  std::optional<std::size_t> reader_entry;  // the entry of the last reader-on frame
  std::string last_error;

  int drop = 0, corrupt = 0, truncate = 0, truncate_to = 0, noise = 0, noise_len = 3;
  int fragment = 0, fragment_len = 1;
  int late = 0, late_ms = 80;
  std::uint64_t log_epoch = 0;  // counts the clearings of the log
  bool silenced = false;
  double restart_silence_ms;
  std::optional<std::array<std::uint8_t, 8>> held_key;
  std::uint8_t counter = 0;
  std::uint32_t noise_seed = 0x2545F491u;

  Clock::time_point start_time, rx_free, tx_free;
  Clock::time_point last_packet;                  // when the last USB packet was handed over
  std::optional<Clock::time_point> restarted_at;  // end of the last restart's acknowledgement
  std::vector<std::uint8_t> rx;
  Clock::time_point rx_last;
  std::deque<TxByte> tx;

  int master = -1, keepalive = -1, closes = -1, wake = -1, listener = -1;
  std::string pts;
  std::uint64_t plug_generation = 0;
  std::map<std::uint64_t, Client> clients;
  std::uint64_t next_client = 1;
  std::set<std::uint64_t> resume;
  std::vector<Waiter> waiters;
  std::deque<std::shared_ptr<Job>> jobs;
  std::thread worker;
  bool running = false;
  bool stop_requested = false;

  double Ms(Clock::time_point t) const { return std::chrono::duration<double, std::milli>(t - start_time).count(); }
  std::chrono::nanoseconds Turnaround() const {
    return std::chrono::nanoseconds(static_cast<long long>(options.turnaround_ms * 1e6));
  }
  bool Packets() const { return options.packet_bytes > 0 && options.packet_ms > 0; }
  std::chrono::nanoseconds PacketInterval() const {
    return std::chrono::nanoseconds(static_cast<long long>(options.packet_ms * 1e6));
  }
  // The packet ticks run from Start() on: the last one at or before `t`,
  // and the first one at or after it.
  Clock::time_point TickAtOrBefore(Clock::time_point t) const {
    const auto interval = PacketInterval();
    return start_time + interval * ((t - start_time) / interval);
  }
  Clock::time_point TickAtOrAfter(Clock::time_point t) const {
    const Clock::time_point before = TickAtOrBefore(t);
    return before == t ? t : before + PacketInterval();
  }
  void ClearLogLocked() {
    log.clear();
    reader_entry.reset();
    ++log_epoch;
  }

  // The silence after a restart follows the current setting, so that a
  // test can end it at once with restart-silence 0.
  bool Restarting(Clock::time_point t) const {
    return restarted_at &&
           t < *restarted_at + std::chrono::nanoseconds(static_cast<long long>(restart_silence_ms * 1e6));
  }

  void Wake() {
    if (wake < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }

  // ---- the port ----------------------------------------------------------

  bool PlugLocked(std::string& error) {
    if (master >= 0) return true;
    struct stat st {};
    if (::lstat(options.link_path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      error = options.link_path + " exists and is not a symlink";
      return false;
    }
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m < 0) {
      error = Errno("posix_openpt");
      return false;
    }
    char name[128];
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
      error = Errno("pseudo-terminal");
      ::close(m);
      return false;
    }
    MakeRaw(m);
    // Our own descriptor of the port side: without it the device side sees a
    // hang-up whenever the host has the port closed, and poll() spins.
    const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (s < 0) {
      error = Errno(std::string("open ") + name);
      ::close(m);
      return false;
    }
    MakeRaw(s);
    // The host opens the port exclusively. Our own descriptor keeps the tty
    // alive across its closes, so the kernel never clears that flag and the
    // host's next open would fail with EBUSY (for everyone but root). We
    // watch the port side for closes and clear the flag ourselves, as the
    // last close of a real port would.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
      error = Errno("inotify");
      if (watch >= 0) ::close(watch);
      ::close(s);
      ::close(m);
      return false;
    }
    const std::string tmp = options.link_path + ".new";
    ::unlink(tmp.c_str());
    if (::symlink(name, tmp.c_str()) != 0 || ::rename(tmp.c_str(), options.link_path.c_str()) != 0) {
      error = Errno("symlink " + options.link_path);
      ::unlink(tmp.c_str());
      ::close(watch);
      ::close(s);
      ::close(m);
      return false;
    }
    master = m;
    keepalive = s;
    closes = watch;
    pts = name;
    ++plug_generation;
    rx.clear();
    tx.clear();
    return true;
  }

  void UnplugLocked() {
    if (master < 0) return;
    char target[256];
    const ssize_t n = ::readlink(options.link_path.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == pts) ::unlink(options.link_path.c_str());
    ::close(closes);
    ::close(keepalive);
    ::close(master);
    closes = keepalive = master = -1;
    pts.clear();
    ++plug_generation;
    rx.clear();
    tx.clear();
  }

  // ---- the log -----------------------------------------------------------

  void AppendLog(FrameLogEntry entry) {
    log.push_back(std::move(entry));
    log_cv.notify_all();
    std::vector<Waiter> ready;
    for (auto it = waiters.begin(); it != waiters.end();) {
      if (log.size() >= it->count) {
        ready.push_back(std::move(*it));
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
    for (Waiter& w : ready) w.done("ok " + std::to_string(log.size()));
  }

  static void AddNote(FrameLogEntry& e, const std::string& note) {
    if (!e.note.empty()) e.note += ", ";
    e.note += note;
  }

  // ---- receiving ---------------------------------------------------------

  void OnBytes(const std::uint8_t* bytes, std::size_t count, Clock::time_point now) {
    if (!rx.empty() && now - rx_last > kResyncGap) Discard("incomplete");
    rx_last = now;
    for (std::size_t i = 0; i < count; ++i) {
      Clock::time_point done = now;
      if (options.pacing) {
        done = std::max(now, rx_free) + kByteTime;
        rx_free = done;
      }
      rx.push_back(bytes[i]);
      if (rx.size() == 2 && rx[1] > kMaxCount) {
        Discard("garbage");
        continue;
      }
      if (rx.size() >= 2 && rx.size() == static_cast<std::size_t>(rx[1]) + 3u) {
        std::vector<std::uint8_t> frame;
        frame.swap(rx);
        HandleFrame(std::move(frame), done, now);
      }
    }
  }

  void Discard(const char* why) {
    FrameLogEntry e;
    e.t_ms = Ms(rx_last);
    e.frame.swap(rx);
    e.note = why;
    AppendLog(std::move(e));
  }

  void HandleFrame(std::vector<std::uint8_t> frame, Clock::time_point done, Clock::time_point now) {
    FrameLogEntry e;
    e.t_ms = Ms(done);
    e.frame = std::move(frame);
    const auto& f = e.frame;
    e.crc_ok = Crc8::Crc8(f.data(), static_cast<std::uint8_t>(f.size() - 1)) == f.back();
    if (!e.crc_ok) {
      e.note = "bad check byte";
    } else if (silenced) {
      e.note = "silenced";
    } else if (Restarting(done)) {
      e.note = "restarting";
    } else {
      device::Outcome o = device::Respond(state, f, counter);
      if (o.reply.empty()) {
        e.note = "no answer: " + o.note;
      } else {
        ++counter;
        const Clock::time_point ready = options.pacing ? done + Turnaround() : now;
        const auto [sent, end] = Transmit(std::move(o.reply), ready, now, e, log.size());
        if (o.restart != device::Restart::None) {
          device::ApplyRestart(state, o.restart == device::Restart::IntoBoot ? Firmware::Boot : Firmware::Main);
          restarted_at = std::max(end, now);
        }
        AppendLog(std::move(e));
        if (o.reader_switched_on) reader_entry = log.size() - 1;
        if (o.reader_switched_on && sent && held_key) {
          SendKey(*held_key, now);
          held_key.reset();
        }
        return;
      }
    }
    AppendLog(std::move(e));
  }

  // ---- sending -----------------------------------------------------------

  // Queues a transmission after everything already on the line, with the
  // armed faults applied. Returns whether anything went out, and when the
  // untouched transmission would have ended.
  std::pair<bool, Clock::time_point> Transmit(std::vector<std::uint8_t> bytes, Clock::time_point ready,
                                              Clock::time_point now, FrameLogEntry& e, std::size_t entry) {
    Clock::time_point start = options.pacing ? std::max(ready, tx_free) : now;
    const Clock::time_point untouched_end = options.pacing ? start + kByteTime * static_cast<long>(bytes.size()) : now;
    if (drop > 0) {
      --drop;
      AddNote(e, "dropped");
      return {false, untouched_end};
    }
    if (corrupt > 0) {
      --corrupt;
      bytes.back() ^= 0xFF;
      AddNote(e, "corrupted");
    }
    if (truncate > 0) {
      --truncate;
      if (static_cast<std::size_t>(truncate_to) < bytes.size()) bytes.resize(static_cast<std::size_t>(truncate_to));
      AddNote(e, "truncated");
    }
    if (fragment > 0) {
      --fragment;
      // What a break or a framing glitch leaves: short, yet its last byte is
      // the check byte of the ones before it.
      bytes.resize(std::min(bytes.size(), static_cast<std::size_t>(fragment_len - 1)));
      device::AppendCrc(bytes);
      AddNote(e, "fragment");
    }
    if (noise > 0) {
      --noise;
      std::vector<std::uint8_t> junk;
      for (int i = 0; i < noise_len; ++i) {
        noise_seed = noise_seed * 1103515245u + 12345u;
        junk.push_back(static_cast<std::uint8_t>(noise_seed >> 16));
      }
      bytes.insert(bytes.begin(), junk.begin(), junk.end());
      AddNote(e, "noise");
    }
    if (late > 0) {
      --late;
      // Whatever is sent after it waits behind it: the line carries one
      // answer after the other.
      start += std::chrono::milliseconds(late_ms);
      e.held_ms = late_ms;
      AddNote(e, "late");
    }
    e.reply = bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const Clock::time_point due = options.pacing ? start + kByteTime * static_cast<long>(i + 1) : start;
      tx.push_back({due, bytes[i], entry, log_epoch});
    }
    if (options.pacing) tx_free = start + kByteTime * static_cast<long>(bytes.size());
    return {true, untouched_end};
  }

  // The log holds received frames only; a key message is recorded with the
  // reader-on frame that made the reader listen.
  void SendKey(const std::array<std::uint8_t, 8>& key, Clock::time_point now) {
    FrameLogEntry e;
    // Not timed with the reader-on answer: the key comes when it is touched.
    Transmit(device::KeyMessage(key, counter++), now, now, e, SIZE_MAX);
    if (!reader_entry || *reader_entry >= log.size()) return;
    FrameLogEntry& r = log[*reader_entry];
    r.reply.insert(r.reply.end(), e.reply.begin(), e.reply.end());
    AddNote(r, e.note.empty() ? "key message" : "key message " + e.note);
  }

  void FlushTx(Clock::time_point now) {
    Clock::time_point cutoff = now;
    std::size_t limit = SIZE_MAX;
    if (Packets()) {
      // One packet per tick, of what had arrived by the tick.
      cutoff = TickAtOrBefore(now);
      if (cutoff <= last_packet) return;
      limit = options.packet_bytes;
    }
    std::vector<std::uint8_t> out;
    std::vector<std::pair<std::size_t, std::uint64_t>> owners;
    while (!tx.empty() && tx.front().due <= cutoff && out.size() < limit) {
      out.push_back(tx.front().byte);
      if (owners.empty() || owners.back() != std::make_pair(tx.front().entry, tx.front().epoch))
        owners.emplace_back(tx.front().entry, tx.front().epoch);
      tx.pop_front();
    }
    if (out.empty()) return;
    if (Packets()) last_packet = cutoff;
    if (tx.empty()) log_cv.notify_all();
    if (master < 0) return;
    // A full queue means nobody reads the port; the line loses the bytes.
    [[maybe_unused]] ssize_t n = ::write(master, out.data(), out.size());
    const double at = Ms(Clock::now());
    for (const auto& [entry, epoch] : owners)
      if (epoch == log_epoch && entry < log.size()) log[entry].delivered_ms.push_back(at);
  }

  std::optional<Clock::time_point> NextDeadline() const {
    std::optional<Clock::time_point> d;
    auto take = [&](Clock::time_point t) {
      if (!d || t < *d) d = t;
    };
    if (!tx.empty()) {
      take(Packets() ? TickAtOrAfter(std::max(tx.front().due, last_packet + std::chrono::nanoseconds(1)))
                     : tx.front().due);
    }
    if (!rx.empty()) take(rx_last + kResyncGap + std::chrono::milliseconds(1));
    for (const Waiter& w : waiters) take(w.deadline);
    return d;
  }

  // ---- the control language ------------------------------------------------

  bool KeyReaderReady(Clock::time_point now) const {
    return state.reader_on && !silenced && !Restarting(now) && master >= 0;
  }

  std::string SetField(const std::vector<std::string>& w, const std::string& line) {
    if (w.size() < 3) return "error usage: set FIELD VALUE";
    const std::string& field = w[1];
    if (field.size() == 4 && field.compare(0, 3, "key") == 0 && field[3] >= '0' && field[3] <= '7') {
      std::array<std::uint8_t, 8> k;
      if (w.size() != 3 || !ParseKey(w[2], k)) return "error usage: set keyN HEX16 (byte 7 first)";
      state.keys[field[3] - '0'] = k;
      return "ok";
    }
    if (field.size() == 6 && field.compare(0, 5, "speed") == 0 && field[5] >= '0' && field[5] <= '7') {
      long baud = 0;
      if (w.size() != 4 || !ParseLong(w[3], baud, 0, 0xFFFF)) return "error usage: set speedN KOEF BAUD";
      std::string error;
      DeviceState s = state;
      json speeds = json::parse(StateToJson(s))["speeds"];
      speeds[field[5] - '0'] = {{"koef", w[2]}, {"baud", baud}};
      if (!StateFromJson(json{{"speeds", speeds}}.dump(), s, error)) return "error " + error;
      state = s;
      return "ok";
    }
    // The value is the rest of the line: JSON when it parses, else a word;
    // hex-text fields always take it as text.
    const std::string text = RestAfter(line, 2);
    json value;
    long number = 0;
    if (field == "main_info" || field == "boot_info" || field == "device_id" || field == "sent_key" ||
        field == "firmware") {
      value = text;
    } else if (ParseLong(text, number, 0, 0xFFFF)) {
      value = number;
    } else {
      try {
        value = json::parse(text);
      } catch (const json::exception&) {
        value = text;
      }
    }
    std::string error;
    if (!StateFromJson(json{{field, value}}.dump(), state, error)) return "error " + error;
    return "ok";
  }

  bool DumpState(std::string& error) {
    if (options.state_file.empty()) {
      error = "no state file";
      return false;
    }
    const std::string tmp = options.state_file + ".new";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << json::parse(StateToJson(state)).dump(2) << '\n';
      out.flush();
      if (!out) {
        error = "cannot write " + tmp;
        return false;
      }
    }
    if (::rename(tmp.c_str(), options.state_file.c_str()) != 0) {
      error = Errno("rename " + tmp);
      return false;
    }
    return true;
  }

  void Execute(const std::string& line, std::function<void(std::string)> answer) {
    const std::vector<std::string> w = Split(line);
    if (w.empty()) return answer("error empty command");
    const std::string& c = w[0];
    const Clock::time_point now = Clock::now();
    long a = 0, b = 0;
    auto count_arg = [&](std::size_t i, long& v) { return w.size() > i && ParseLong(w[i], v, 0, 1000000); };

    if (c == "help") return answer(kHelp);
    if (c == "ping" && w.size() == 1) return answer("ok");
    if (c == "state" && w.size() == 1) return answer("ok " + StateToJson(state));
    if (c == "set-state") {
      std::string error;
      if (!StateFromJson(RestAfter(line, 1), state, error)) return answer("error " + error);
      return answer("ok");
    }
    if (c == "set") return answer(SetField(w, line));
    if (c == "log" && w.size() == 1) {
      json arr = json::array();
      for (const FrameLogEntry& e : log)
        arr.push_back({{"t_ms", e.t_ms},
                       {"frame", HexSpaced(e.frame)},
                       {"crc_ok", e.crc_ok},
                       {"reply", HexSpaced(e.reply)},
                       {"delivered_ms", e.delivered_ms},
                       {"held_ms", e.held_ms},
                       {"note", e.note}});
      return answer("ok " + arr.dump());
    }
    if (c == "log-count" && w.size() == 1) return answer("ok " + std::to_string(log.size()));
    if (c == "clear-log" && w.size() == 1) {
      ClearLogLocked();
      return answer("ok");
    }
    if (c == "wait-log" && (w.size() == 2 || w.size() == 3) && count_arg(1, a)) {
      long ms = 5000;
      if (w.size() == 3 && !ParseLong(w[2], ms, 0, kMaxWaitMs)) return answer("error usage: wait-log N [MS]");
      if (log.size() >= static_cast<std::size_t>(a)) return answer("ok " + std::to_string(log.size()));
      if (!running) return answer("error timeout");
      waiters.push_back({static_cast<std::size_t>(a), now + std::chrono::milliseconds(ms), std::move(answer)});
      return;
    }
    if (c == "drop" && w.size() == 2 && count_arg(1, a)) {
      drop = static_cast<int>(a);
      return answer("ok");
    }
    if (c == "corrupt" && w.size() == 2 && count_arg(1, a)) {
      corrupt = static_cast<int>(a);
      return answer("ok");
    }
    if (c == "truncate" && w.size() == 3 && count_arg(1, a) && ParseLong(w[2], b, 0, 255)) {
      truncate = static_cast<int>(a);
      truncate_to = static_cast<int>(b);
      return answer("ok");
    }
    if (c == "fragment" && (w.size() == 2 || w.size() == 3) && count_arg(1, a)) {
      long len = 1;
      if (w.size() == 3 && !ParseLong(w[2], len, 1, 255)) return answer("error usage: fragment N [K 1-255]");
      fragment = static_cast<int>(a);
      fragment_len = static_cast<int>(len);
      return answer("ok");
    }
    if (c == "noise" && (w.size() == 2 || w.size() == 3) && count_arg(1, a)) {
      long len = 3;
      if (w.size() == 3 && !ParseLong(w[2], len, 1, kMaxNoise)) return answer("error usage: noise N [BYTES 1-64]");
      noise = static_cast<int>(a);
      noise_len = static_cast<int>(len);
      return answer("ok");
    }
    if (c == "late" && (w.size() == 2 || w.size() == 3) && count_arg(1, a)) {
      long ms = 80;
      if (w.size() == 3 && !ParseLong(w[2], ms, 1, 60000)) return answer("error usage: late N [MS 1-60000]");
      late = static_cast<int>(a);
      late_ms = static_cast<int>(ms);
      return answer("ok");
    }
    if (c == "silence" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
      silenced = w[1] == "on";
      return answer("ok");
    }
    if (c == "clear-faults" && w.size() == 1) {
      drop = corrupt = truncate = noise = fragment = late = 0;
      silenced = false;
      return answer("ok");
    }
    if (c == "faults" && w.size() == 1) {
      return answer("ok drop=" + std::to_string(drop) + " corrupt=" + std::to_string(corrupt) +
                    " truncate=" + std::to_string(truncate) + "/" + std::to_string(truncate_to) + " fragment=" +
                    std::to_string(fragment) + "/" + std::to_string(fragment_len) + " noise=" + std::to_string(noise) +
                    "/" + std::to_string(noise_len) + " late=" + std::to_string(late) + "/" + std::to_string(late_ms) +
                    " silence=" + (silenced ? "on" : "off"));
    }
    if (c == "restart-silence" && w.size() == 2) {
      double ms = 0;
      if (!ParseDouble(w[1], ms, 0, 600000)) return answer("error usage: restart-silence MS");
      restart_silence_ms = ms;
      return answer("ok");
    }
    if (c == "key" && w.size() == 2) {
      if (w[1] == "none") {
        held_key.reset();
        return answer("ok");
      }
      std::array<std::uint8_t, 8> k;
      if (!ParseKey(w[1], k)) return answer("error usage: key HEX16 (byte 7 first) | key none");
      if (KeyReaderReady(now)) {
        SendKey(k, now);
        return answer("ok sent");
      }
      // Touched while the reader is off: read when it is next switched on.
      held_key = k;
      return answer("ok held");
    }
    if ((c == "unplug" || c == "plug") && w.size() == 1) {
      if (!running) return answer("error not running");
      if (c == "unplug") {
        UnplugLocked();
        return answer("ok");
      }
      std::string error;
      if (!PlugLocked(error)) return answer("error " + error);
      return answer("ok " + pts);
    }
    if (c == "port" && w.size() == 1) return answer(pts.empty() ? "ok" : "ok " + pts);
    if (c == "dump" && w.size() == 1) {
      std::string error;
      if (!DumpState(error)) return answer("error " + error);
      return answer("ok " + options.state_file);
    }
    return answer("error unknown command or wrong arguments: " + line);
  }

  // ---- the control socket -------------------------------------------------

  bool OpenListener(std::string& error) {
    const std::string& path = options.control_path;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
      error = "control socket path too long: " + path;
      return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
      }
      // A socket nobody answers on is left over from a run that died.
      const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      if (probe >= 0) ::close(probe);
      if (alive) {
        error = path + " is in use by another simulator";
        return false;
      }
      ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      error = Errno("socket");
      return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      error = Errno("bind " + path);
      ::close(fd);
      return false;
    }
    // The socket changes the device at will: its owner only.
    ::chmod(path.c_str(), 0600);
    if (::listen(fd, 8) != 0) {
      error = Errno("listen " + path);
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    listener = fd;
    return true;
  }

  void CloseListener() {
    for (auto& [id, c] : clients) ::close(c.fd);
    clients.clear();
    if (listener >= 0) {
      ::close(listener);
      listener = -1;
      ::unlink(options.control_path.c_str());
    }
  }

  void AcceptClients() {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      if (clients.size() >= kMaxClients) {
        ::close(fd);
        continue;
      }
      clients[next_client++].fd = fd;
    }
  }

  void ProcessClient(std::uint64_t id) {
    for (;;) {
      auto it = clients.find(id);
      if (it == clients.end()) return;
      Client& c = it->second;
      if (c.waiting || c.closing) return;
      const std::size_t pos = c.in.find('\n');
      if (pos == std::string::npos) {
        if (c.in.size() > kMaxLine) {
          c.out += "error line too long\n";
          c.closing = true;
        }
        return;
      }
      std::string line = c.in.substr(0, pos);
      c.in.erase(0, pos + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      c.waiting = true;
      Execute(line, [this, id](std::string a) {
        auto client = clients.find(id);
        if (client == clients.end()) return;
        client->second.out += a + "\n";
        client->second.waiting = false;
        resume.insert(id);
      });
    }
  }

  void ReadClient(std::uint64_t id, Client& c) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(c.fd, buf, sizeof buf);
      if (n > 0) {
        c.in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      c.closing = true;  // end of file or error
      break;
    }
    resume.insert(id);
  }

  void WriteClient(Client& c) {
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        c.out.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      c.out.clear();
      c.closing = true;
      break;
    }
    if (c.out.size() > kMaxClientOutput) c.closing = true;
  }

  // ---- the worker -------------------------------------------------------

  void Run() {
    std::unique_lock<std::mutex> lock(mu);
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!stop_requested) {
      fds.clear();
      ids.clear();
      fds.push_back({wake, POLLIN, 0});
      const int polled_master = master;
      const std::uint64_t generation = plug_generation;
      fds.push_back({master, POLLIN, 0});  // a negative descriptor is ignored
      fds.push_back({listener, POLLIN, 0});
      fds.push_back({closes, POLLIN, 0});
      for (auto& [id, c] : clients) {
        fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        ids.push_back(id);
      }
      timespec ts{};
      timespec* timeout = nullptr;
      if (const auto deadline = NextDeadline()) {
        const auto left = std::max<std::chrono::nanoseconds>(*deadline - Clock::now(), std::chrono::nanoseconds(0));
        ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
        timeout = &ts;
      }
      lock.unlock();
      const int r = ::ppoll(fds.data(), fds.size(), timeout, nullptr);
      lock.lock();
      if (stop_requested) break;
      if (r < 0 && errno != EINTR) break;
      Clock::time_point now = Clock::now();

      if (fds[0].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(wake, &v, sizeof v);
      }
      if (polled_master >= 0 && generation == plug_generation && (fds[1].revents & POLLIN)) {
        std::uint8_t buf[512];
        for (;;) {
          const ssize_t n = ::read(master, buf, sizeof buf);
          if (n <= 0) break;
          OnBytes(buf, static_cast<std::size_t>(n), now);
        }
      }
      if (polled_master >= 0 && generation == plug_generation && (fds[3].revents & POLLIN)) {
        alignas(inotify_event) char events[1024];
        while (::read(closes, events, sizeof events) > 0) {
        }
        ::ioctl(keepalive, TIOCNXCL);
      }
      while (!jobs.empty()) {
        std::shared_ptr<Job> job = jobs.front();
        jobs.pop_front();
        Execute(job->line, [job](std::string a) { job->answer.set_value(std::move(a)); });
      }
      if (fds[2].revents & POLLIN) AcceptClients();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        auto it = clients.find(ids[i]);
        if (it == clients.end()) continue;
        if (fds[kFirstClient + i].revents & (POLLIN | POLLHUP | POLLERR)) ReadClient(ids[i], it->second);
      }

      now = Clock::now();
      if (!rx.empty() && now - rx_last > kResyncGap) Discard("incomplete");
      FlushTx(now);
      std::vector<Waiter> expired;
      for (auto it = waiters.begin(); it != waiters.end();) {
        if (it->deadline <= now) {
          expired.push_back(std::move(*it));
          it = waiters.erase(it);
        } else {
          ++it;
        }
      }
      for (Waiter& w : expired) w.done("error timeout");
      while (!resume.empty()) {
        const std::uint64_t id = *resume.begin();
        resume.erase(resume.begin());
        ProcessClient(id);
      }
      for (auto it = clients.begin(); it != clients.end();) {
        WriteClient(it->second);
        if (it->second.closing) {
          ::close(it->second.fd);
          it = clients.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start() {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mu);
  if (d.running) return true;
  d.last_error.clear();
  if (d.options.link_path.empty()) {
    d.last_error = "no link path";
    return false;
  }
  if (!d.options.state_file.empty()) {
    std::ifstream in(d.options.state_file);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      DeviceState s = DefaultState();
      std::string error;
      // A state file that does not load is never overwritten at exit.
      if (!StateFromJson(text.str(), s, error)) {
        d.last_error = d.options.state_file + ": " + error;
        return false;
      }
      d.state = s;
    }
  }
  if (d.options.boot) d.state.firmware = Firmware::Boot;
  d.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (d.wake < 0) {
    d.last_error = Errno("eventfd");
    return false;
  }
  std::string error;
  if (!d.options.control_path.empty() && !d.OpenListener(error)) {
    d.last_error = error;
    ::close(d.wake);
    d.wake = -1;
    return false;
  }
  if (!d.PlugLocked(error)) {
    d.last_error = error;
    d.CloseListener();
    ::close(d.wake);
    d.wake = -1;
    return false;
  }
  d.start_time = d.rx_free = d.tx_free = d.rx_last = Clock::now();
  d.last_packet = d.start_time - std::chrono::hours(1);
  d.restarted_at.reset();
  d.running = true;
  d.stop_requested = false;
  d.worker = std::thread([&d] { d.Run(); });
  if (d.options.realtime) {
    sched_param param{};
    param.sched_priority = 1;
    // EPERM without the right to it: the thread keeps its normal priority.
    ::pthread_setschedparam(d.worker.native_handle(), SCHED_FIFO, &param);
  }
  return true;
}

void Simulator::Stop() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.running) return;
    d.stop_requested = true;
    d.Wake();
  }
  d.worker.join();
  std::lock_guard<std::mutex> lock(d.mu);
  d.running = false;
  d.UnplugLocked();
  d.CloseListener();
  ::close(d.wake);
  d.wake = -1;
  for (auto& job : d.jobs) job->answer.set_value("error stopped");
  d.jobs.clear();
  std::vector<Waiter> waiters;
  waiters.swap(d.waiters);
  for (Waiter& w : waiters) w.done("error stopped");
  d.resume.clear();
  if (!d.options.state_file.empty()) {
    std::string error;
    if (!d.DumpState(error)) d.last_error = error;
  }
  d.log_cv.notify_all();
}

std::string Simulator::LastError() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->last_error;
}

std::string Simulator::Command(const std::string& line) {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.mu);
  if (!d.running) {
    std::string result = "error no answer";
    d.Execute(line, [&result](std::string a) { result = std::move(a); });
    return result;
  }
  auto job = std::make_shared<Job>();
  job->line = line;
  std::future<std::string> answer = job->answer.get_future();
  d.jobs.push_back(job);
  d.Wake();
  lock.unlock();
  return answer.get();
}

DeviceState Simulator::State() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->state;
}

void Simulator::SetState(const DeviceState& state) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->state = state;
}

std::vector<FrameLogEntry> Simulator::Log() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

void Simulator::ClearLog() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->ClearLogLocked();
}

bool Simulator::WaitForLog(std::size_t count, std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.mu);
  d.log_cv.wait_for(lock, timeout, [&] { return d.log.size() >= count || !d.running; });
  return d.log.size() >= count;
}

bool Simulator::WaitDrained(std::size_t count, std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.mu);
  auto drained = [&] { return d.log.size() >= count && d.tx.empty(); };
  d.log_cv.wait_for(lock, timeout, [&] { return drained() || !d.running; });
  return drained();
}

void Simulator::Unplug() { Command("unplug"); }
void Simulator::Plug() { Command("plug"); }

void Simulator::ApplyKey(const std::array<std::uint8_t, 8>& key) {
  char text[17];
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", key[7 - i]);
  Command(std::string("key ") + text);
}

void Simulator::DropNext(int n) { Command("drop " + std::to_string(n)); }
void Simulator::CorruptNext(int n) { Command("corrupt " + std::to_string(n)); }
void Simulator::TruncateNext(int n, int k) { Command("truncate " + std::to_string(n) + " " + std::to_string(k)); }
void Simulator::FragmentNext(int n, int k) { Command("fragment " + std::to_string(n) + " " + std::to_string(k)); }
void Simulator::NoiseNext(int n) { Command("noise " + std::to_string(n)); }
void Simulator::LateNext(int n, int ms) { Command("late " + std::to_string(n) + " " + std::to_string(ms)); }
void Simulator::Silence(bool on) { Command(on ? "silence on" : "silence off"); }
void Simulator::SetRestartSilence(double ms) { Command("restart-silence " + std::to_string(ms)); }

const Options& Simulator::options() const { return impl_->options; }

bool CleanlyAnswered(const FrameLogEntry& e) {
  // The key message a reader-on answer carries along is no fault.
  return !e.delivered_ms.empty() && (e.note.empty() || e.note == "key message");
}

bool ConverterLate(const std::vector<FrameLogEntry>& log, double window_ms, std::string* why) {
  const double half = window_ms / 2;
  auto late = [&](std::size_t i, const std::string& what) {
    if (why) *why = "frame " + std::to_string(i + 1) + " (" + HexSpaced(log[i].frame) + "): " + what;
    return true;
  };
  for (std::size_t i = 0; i < log.size(); ++i) {
    const FrameLogEntry& e = log[i];
    // After a request that got no good answer the host waits out its window
    // (or the quiet after a broken answer) before it sends again; two such
    // requests that reached the converter together were held back on their
    // way to it.
    if (e.crc_ok && !CleanlyAnswered(e) && i + 1 < log.size() && log[i + 1].crc_ok && log[i + 1].t_ms - e.t_ms < half)
      return late(i, "the next request came " + std::to_string(log[i + 1].t_ms - e.t_ms) + " ms after it");
    if (e.delivered_ms.empty()) continue;
    if (e.delivered_ms.front() - e.t_ms - e.held_ms > half)
      return late(i, "answer began " + std::to_string(e.delivered_ms.front() - e.t_ms) + " ms after the request");
    for (std::size_t k = 1; k < e.delivered_ms.size(); ++k)
      if (e.delivered_ms[k] - e.delivered_ms[k - 1] > half) return late(i, "answer paused inside");
    // A clean answer taken by the host is followed by another request; one
    // that is the same request again came from a host that waited in vain.
    if (i + 1 < log.size() && CleanlyAnswered(e) && log[i + 1].frame == e.frame &&
        log[i + 1].t_ms - e.delivered_ms.back() < half)
      return late(i,
                  "repeated " + std::to_string(log[i + 1].t_ms - e.delivered_ms.back()) + " ms after its answer left");
  }
  return false;
}

std::string Simulator::PortPath() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->pts;
}

}  // namespace zorbin_sim
