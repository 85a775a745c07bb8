// The virtual converter: plays the device side of the wire protocol (main
// firmware and boot loader) on a pseudo-terminal published as a symlink, with
// faults on command, a frame log and a control-line language shared by the
// in-process API and the control socket of the zorbin-sim executable.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorbin_sim {

enum class Firmware { Main, Boot };

// The device's contents. Multi-byte values are stored as they travel.
struct DeviceState {
  Firmware firmware = Firmware::Main;
  // Identification of the main firmware as CmdIdentify 0 sends it (the
  // 40-byte InfoBlock; bytes 2-3 are the type code 0x02 0x18).
  std::array<std::uint8_t, 40> main_info{};
  // Identification of the boot loader as the host rebuilds it from the
  // 56-byte CmdBootIdentify payload (see BootPayload()).
  std::array<std::uint8_t, 40> boot_info{};
  std::array<std::uint8_t, 4> device_id{};  // CmdIdentify 1, in printing order
  std::uint8_t mode = 0;                    // active mode 0-5
  std::uint8_t key = 0;                     // index of the active key
  std::uint8_t speed = 0;                   // index of the active baud entry
  std::uint8_t active_options = 0;          // options of the active mode, status-block layout
  std::uint8_t saved_mode = 0;
  std::uint8_t output_voltage = 0;  // tenths of a volt
  std::array<std::uint8_t, 6> mode_options{};
  std::array<std::array<std::uint8_t, 8>, 8> keys{};    // byte 0 travels first
  std::array<std::array<std::uint8_t, 4>, 8> speeds{};  // Koef LE, Baud/100 LE
  bool key_sending = false;                             // SelectorSendKey until SelectorStopKey
  std::array<std::uint8_t, 8> sent_key{};               // the key being sent
  bool reader_on = false;                               // the touch-memory reader
};

// A plausible converter: name "Zorbin", the default baud table, erased keys, mode 0.
DeviceState DefaultState();
// The 56-byte CmdBootIdentify payload for a boot-loader InfoBlock; the bytes
// the host skips carry filler.
std::array<std::uint8_t, 56> BootPayload(const std::array<std::uint8_t, 40>& boot_info);

std::string StateToJson(const DeviceState& state);  // one line
// False (and `error` set) when the text is not a valid state; missing fields
// keep the values `state` already has.
bool StateFromJson(const std::string& text, DeviceState& state, std::string& error);

struct FrameLogEntry {
  double t_ms = 0;                  // since Start(), when the frame was complete
  std::vector<std::uint8_t> frame;  // as received, check byte included
  bool crc_ok = false;
  // Bytes written in answer (noise included; a key message read after a
  // reader-on frame is appended to its entry); empty when unanswered.
  std::vector<std::uint8_t> reply;
  std::string note;  // why it was not answered normally ("", "dropped", "silenced", ...)
  // How long the answer was held back on purpose (the late fault), in ms.
  double held_ms = 0;
  // The turnaround a free converter chose beyond the usual one, in ms: the
  // answer still ends inside the host's read timeout.
  double chosen_ms = 0;
  // When bytes of `reply` were handed to the port (since Start(), one entry
  // per hand-over); empty while none has gone out.
  std::vector<double> delivered_ms;
};

// True when the log shows the converter itself too slow for a host that waits
// `window_ms` for each reply: it began an answer (beyond any hold of the late
// fault), or paused inside one, for longer than half the window; the host repeated an answered request less
// than half the window after the answer left, i.e. it had given up before the
// answer could reach it; or a request that got no good answer and the next
// one reached the converter less than half the window apart, which a host
// that waits out its window never sends them. Tests that depend on the reply window use it to tell
// a scheduling stall of their own converter from a fault of the tool; `why`
// (when given) names the exchange.
bool ConverterLate(const std::vector<FrameLogEntry>& log, double window_ms, std::string* why = nullptr);
// The request was answered and its answer left unspoiled.
bool CleanlyAnswered(const FrameLogEntry& e);

struct Options {
  std::string link_path;              // symlink to the pseudo-terminal's port side
  std::string control_path;           // Unix stream socket; empty: none
  std::string state_file;             // JSON; loaded by Start() when it exists, written at Stop()
  bool boot = false;                  // start in the boot loader (overrides the state file)
  bool pacing = true;                 // 19200 baud 8N1 on the wire
  double turnaround_ms = 1.0;         // from the last request byte to the first reply byte
  double restart_silence_ms = 500.0;  // how long a restarting device answers nothing
  // Delivery like a USB bridge: what has arrived on the line is handed over
  // in packets of up to `packet_bytes` bytes, one every `packet_ms` ms (the
  // bridge's latency timer). 0 for either: every byte as soon as it is due.
  unsigned packet_bytes = 0;
  double packet_ms = 0;
  // Run the converter's thread at real-time priority where the system
  // allows it (silently not otherwise): a converter is hardware that a busy
  // host never holds back, and tests that judge the host's reply window want
  // one that behaves so.
  bool realtime = false;
  // A converter that takes every freedom its description leaves, chosen at
  // random per reply from `seed`: bytes 0 and 1 of a data reply and byte 1
  // of an acknowledgement (whose code byte stays), a turnaround anywhere
  // that still ends the reply inside the host's read timeout (50 ms, 500 ms
  // for a stored block's write; needs pacing), and the reply handed over in
  // pieces split at random points.
  bool freedom = false;
  std::uint64_t seed = 0;
};

class Simulator {
 public:
  explicit Simulator(Options options);
  ~Simulator();  // Stop()
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Loads the state file, creates the pseudo-terminal, the symlink and the
  // control socket, starts the worker thread. False with LastError() set.
  bool Start();
  // Dumps the state file, removes the symlink and socket, closes the pty.
  void Stop();
  std::string LastError() const;

  // One control line in, one answer line out ("ok ..." or "error ...").
  // Exactly what the control socket answers.
  std::string Command(const std::string& line);

  DeviceState State();
  void SetState(const DeviceState& state);
  std::vector<FrameLogEntry> Log();
  void ClearLog();
  // Waits (bounded) until the log holds at least `count` entries.
  bool WaitForLog(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits (bounded) until the log holds at least `count` entries and every
  // answer has been handed to the port: what the host wrote has all been
  // taken and answered.
  bool WaitDrained(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Conveniences over Command().
  void Unplug();
  void Plug();
  void ApplyKey(const std::array<std::uint8_t, 8>& key);  // touch a key to the reader
  void DropNext(int n);
  void CorruptNext(int n);
  void TruncateNext(int n, int k);
  // The next n replies are replaced by their first k-1 bytes and a good check
  // byte over them (k = 1: a lone 0x00).
  void FragmentNext(int n, int k = 1);
  void NoiseNext(int n);
  // The next n replies leave `ms` later than they would, whole and in order:
  // a converter that answers after the host's reply window.
  void LateNext(int n, int ms = 80);
  void Silence(bool on);
  void SetRestartSilence(double ms);

  const Options& options() const;
  std::string PortPath();  // the /dev/pts node behind the link, "" when unplugged

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorbin_sim
