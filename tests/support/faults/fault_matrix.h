// The fault campaign on the core: the action scripts run on the real engine
// with a recording window against a virtual converter, each fault of the
// converter armed at each exchange of each script, and the aftermath judged
// from the converter's frame log and contents, the link record, the device
// image and the window fake. Arming goes through the converter's control
// socket, where `wait-log N` holds the fault back until the Nth frame has
// been logged, so the fault lands on exactly the exchange meant. The bridge's
// modem lines and latch are observed as a real bridge would keep them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "image/device_image.h"
#include "support/engine/step_fixture.h"
#include "support/faults/fault_matrix_lines.h"
#include "support/ports/fake_sysfs.h"
#include "tools/zorbin-sim/simulator.h"

namespace testsupport {

// Fragment: the reply replaced by a lone 0x00, which has a good check byte.
// Late: the reply whole, but after the tool's reply window.
enum class Fault { Drop, Corrupt, Truncate, Noise, Silence, Unplug, Fragment, Late };
const char* FaultName(Fault fault);
void PrintTo(Fault fault, std::ostream* out);

struct Injection {
  Fault fault;
  // Until the script has ended; otherwise only the one exchange is hit.
  bool persistent;
  // 1-based: the exchange whose reply is hit, counted as frames in the
  // converter's log of the fault-free run.
  std::size_t point;
  // Bytes of noise ahead of the reply.
  int noise_bytes = 3;
  // How much later a late reply leaves; 0: just past the reply window.
  int late_ms = 0;
};
std::string Describe(const Injection& injection);
// The control lines that arm `injection` (to be sent on one connection).
std::vector<std::string> ArmingLines(const Injection& injection);

class FaultMatrixTest;

// The wire the converter sits on: the bridge (a CH340 is listed as a virtual
// port; a CP210x through a fake sysfs tree, with its latch played by
// BridgeLines) and how its replies are handed over (as they come, or in USB
// packets of up to `packet_bytes` bytes every `packet_ms` ms).
struct Wire {
  BridgeKind bridge = BridgeKind::Ch340;
  unsigned packet_bytes = 0;
  double packet_ms = 0;
};
// A CP210x handing replies over like a full-speed USB bridge with the longest
// latency timer in common use: the hardest case for the broken-reply discard.
Wire UsbCp210x();

// One action script, written as its action writes it.
struct ScriptCase {
  std::string name;
  std::function<void()> write;  // WriteScript(ActionScripts::...)
  // What the action prepares before it starts the script (the image, the
  // window), and the touch of a key for the reader. Runs with the engine idle.
  std::function<void(FaultMatrixTest&)> prepare;
  // The script ends with StepClosePort 0xAA (the line stays active).
  bool keeps_line = false;
  // The script leaves the converter in its boot loader; before the next
  // script the converter is brought back, as the updater would.
  bool enters_boot = false;
  // A lost acknowledgement can be asked for again. Not after the restart
  // into the boot loader: the firmware that would answer has gone.
  bool repeatable = true;
  bool reads_key = false;  // shows the progress window
  bool scan = false;       // the port scan (re-probes every run)
};
// Every script of the window's repertoire, by name.
const std::vector<ScriptCase>& AllScripts();
const ScriptCase& FindScript(const std::string& name);

// Everything one run leaves behind.
struct RunResult {
  bool idle = false;
  std::vector<std::string> answers;  // of the control lines, in order
  std::vector<zorbin_sim::FrameLogEntry> log;
  zorbin_sim::DeviceState before, after;
  Zorbin_data::DeviceImage image_before{}, image_after{};
  int is_open = -1;
  int line_active = -1;  // as the link asked for it
  // As the bridge would keep them (BridgeLines).
  std::vector<std::string> line_events;
  std::vector<std::string> line_violations;
  BridgeLines::Levels levels;
  bool control_active = false;
  bool saved_b0_before = false;  // the port's saved rate was B0 when the run began
  std::vector<std::string> port_modes_before, port_modes;
  unsigned timeout_ms = 0;
  int aborts = 0;
  bool form2_showing = false;
  std::size_t listed = 0;  // items of ComboBox1
  std::vector<std::string> Frames() const;
};

// Parameter: script name and fault. One test runs the fault-free reference,
// then for every exchange of it the fault (persistent and, except for the
// unplug, for one exchange only) followed by a fault-free run.
class FaultMatrixTest : public StepFixture, public ::testing::WithParamInterface<std::tuple<std::string, Fault>> {
 public:
  // The wire of the campaign; the derived suites choose it.
  virtual Wire TheWire() const { return {}; }

  // The converter (running, with a control socket, no pacing, no silence
  // after a restart).
  zorbin_sim::Simulator& Converter() { return temp_->sim(); }
  FakeWindowOps& Window() { return ops; }

  static std::string ParamName(const ::testing::TestParamInfo<std::tuple<std::string, Fault>>& info);

 protected:
  void SetUp() override;
  void TearDown() override;

  // The whole matrix for the parameter.
  void RunMatrix();
  // One reply late by each of `delays_ms`, at every exchange of the
  // parameter's script, each run followed by a fault-free one. A run either
  // ends as the fault-free run did or gives up; never done with other data.
  void RunLateSweep(const std::vector<int>& delays_ms);
  // The bridge's lines over the parameter's script, fault-free and aborted by
  // a converter silent from the first exchange: every call in order.
  void RunLineSequences();
  // One faulted run of `script` with `injection` at exchange `point`, and the
  // clean run after it, judged against `ref`; false when a script hung and
  // the cases after it cannot start.
  bool RunInjected(const ScriptCase& script, const Injection& injection, const RunResult& ref, std::size_t point);

  // One run of `script`. With `baseline` the converter, the image, the port
  // lists and the window are first put back to the state after a connect;
  // without, only the faults are cleared and the converter attached again.
  RunResult Run(const ScriptCase& script, const Injection* injection, bool baseline);

  void CheckReference(const ScriptCase& script, const RunResult& ref);
  // The fault-free run every other run is held against, run again while its
  // converter was late; false when it failed.
  bool RunReference(const ScriptCase& script, RunResult& ref);
  void CheckFaulted(const ScriptCase& script, const Injection& injection, const RunResult& ref, const RunResult& run);
  void CheckRecovered(const RunResult& ref, const RunResult& run);
  // The whole line sequence of a run that opened the port once.
  void CheckLineSequence(const RunResult& run, bool keep_line);

  // Runs `body` with its failures held back. When it failed and `late`
  // finds the converter itself too slow for the reply window (a scheduling
  // stall of the test, not a fault of the tool), it runs again, up to three
  // times in all; otherwise the failures are reported. False when it failed.
  bool Judged(const std::string& what, const std::function<void()>& body, const std::function<std::string()>& late);
  // The frames the tool has written since the line events were last cleared.
  std::size_t WrittenFrames();

 private:
  std::unique_ptr<TempSim> temp_;
  std::unique_ptr<BridgeLines> lines_;
  std::unique_ptr<FakeSysfs> wire_sysfs_;
  zorbin_sim::DeviceState device_baseline_;
  Zorbin_data::DeviceImage connected_image_{};
  std::string port_name_;
};

// Converter contents and image helpers.
std::string StateText(const zorbin_sim::DeviceState& state);
// What the converter holds after the frames of `log` that it processed
// (answered or not), starting from `before`.
zorbin_sim::DeviceState Replay(zorbin_sim::DeviceState before, const std::vector<zorbin_sim::FrameLogEntry>& log);
// The longest run of one frame repeated back to back.
std::size_t LongestRepeat(const std::vector<std::string>& frames);

}  // namespace testsupport
