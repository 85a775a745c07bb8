// The virtual converter's shared internals: the state behind Simulator, the
// armed faults, and the helpers its parts share. Private to the simulator's
// sources; simulator.h is the interface.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/zorbin-sim/simulator.h"

namespace zorbin_sim {
namespace sim_internal {

using Clock = std::chrono::steady_clock;

// One byte on a 19200-baud 8N1 line: ten bits.
inline constexpr std::chrono::nanoseconds kByteTime{520833};
// The host writes a request in one piece; bytes that stop arriving for this
// long are not the rest of a frame.
inline constexpr auto kResyncGap = std::chrono::milliseconds(10);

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

// The faults armed on the converter's answers, each for its next n replies
// (silence until it is switched off).
struct Faults {
  int drop = 0, corrupt = 0, truncate = 0, truncate_to = 0, noise = 0, noise_len = 3;
  int fragment = 0, fragment_len = 1;
  int late = 0, late_ms = 80;
  bool silenced = false;
  std::uint32_t noise_seed = 0x2545F491u;

  // Spoils one answer as armed and notes it in `e`. False when the answer is
  // dropped; `hold` is how much later than due it is to leave.
  bool Apply(std::vector<std::uint8_t>& bytes, FrameLogEntry& e, std::chrono::milliseconds& hold);
  // The fault commands of the control language; no value when `w` is none
  // of them.
  std::optional<std::string> Command(const std::vector<std::string>& w);
  std::string Describe() const;
  void Clear();
};

std::string HexSpaced(const std::vector<std::uint8_t>& bytes);
// A number in decimal or 0x-hex, all of `text`, within [lo, hi].
bool ParseLong(const std::string& text, long& value, long lo, long hi);
std::string Errno(const std::string& what);
void AddNote(FrameLogEntry& e, const std::string& note);

}  // namespace sim_internal

struct Simulator::Impl {
  using Clock = sim_internal::Clock;
  using Client = sim_internal::Client;

  explicit Impl(Options o) : options(std::move(o)), restart_silence_ms(options.restart_silence_ms), rng(options.seed) {}

  Options options;
  std::mutex mu;
  std::condition_variable log_cv;

  // Everything below is guarded by `mu`. The descriptors are used by the
  // worker only while it runs (and by Start/Stop while it does not).
  DeviceState state = DefaultState();
  std::vector<FrameLogEntry> log;
  std::optional<std::size_t> reader_entry;  // the entry of the last reader-on frame
  std::string last_error;

  sim_internal::Faults faults;
  std::uint64_t log_epoch = 0;  // counts the clearings of the log
  double restart_silence_ms;
  std::optional<std::array<std::uint8_t, 8>> held_key;
  std::uint8_t counter = 0;
  std::mt19937_64 rng;  // the free converter's choices (Options::freedom)

  Clock::time_point start_time, rx_free, tx_free;
  Clock::time_point last_packet;                  // when the last USB packet was handed over
  std::optional<Clock::time_point> restarted_at;  // end of the last restart's acknowledgement
  std::vector<std::uint8_t> rx;
  Clock::time_point rx_last;
  std::deque<sim_internal::TxByte> tx;

  int master = -1, keepalive = -1, closes = -1, wake = -1, listener = -1;
  std::string pts;
  std::uint64_t plug_generation = 0;
  std::map<std::uint64_t, Client> clients;
  std::uint64_t next_client = 1;
  std::set<std::uint64_t> resume;
  std::vector<sim_internal::Waiter> waiters;
  std::deque<std::shared_ptr<sim_internal::Job>> jobs;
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

  void Wake();

  // The pseudo-terminal (simulator_port.cpp).
  bool PlugLocked(std::string& error);
  void UnplugLocked();

  // The frame log, receiving, answering and delivery (simulator_wire.cpp).
  void AppendLog(FrameLogEntry entry);
  void OnBytes(const std::uint8_t* bytes, std::size_t count, Clock::time_point now);
  void Discard(const char* why);
  void HandleFrame(std::vector<std::uint8_t> frame, Clock::time_point done, Clock::time_point now);
  std::pair<bool, Clock::time_point> Transmit(std::vector<std::uint8_t> bytes, Clock::time_point ready,
                                              Clock::time_point now, FrameLogEntry& e, std::size_t entry);
  void SendKey(const std::array<std::uint8_t, 8>& key, Clock::time_point now);
  // The free converter's choices (simulator_wire.cpp): the bytes it may set
  // as it likes, and how long after `frame` it begins its answer.
  void FreeBytes(std::vector<std::uint8_t>& reply);
  std::chrono::nanoseconds FreeTurnaround(const std::vector<std::uint8_t>& frame, std::size_t reply_size);
  void FlushTx(Clock::time_point now);
  std::optional<Clock::time_point> NextDeadline() const;

  // The control language (simulator_commands.cpp).
  bool KeyReaderReady(Clock::time_point now) const;
  std::string SetField(const std::vector<std::string>& w, const std::string& line);
  bool DumpState(std::string& error);
  void Execute(const std::string& line, std::function<void(std::string)> answer);

  // The control socket (simulator_socket.cpp).
  bool OpenListener(std::string& error);
  void CloseListener();
  void AcceptClients();
  void ProcessClient(std::uint64_t id);
  void ReadClient(std::uint64_t id, Client& c);
  void WriteClient(Client& c);

  // The worker thread (simulator.cpp).
  void Run();
};

}  // namespace zorbin_sim
