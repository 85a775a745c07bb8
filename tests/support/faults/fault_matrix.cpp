// The core fault campaign: scripts, arming, runs and the judgement of a run.
#include "support/faults/fault_matrix.h"

#include <gtest/gtest-spi.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "device/action_scripts.h"
#include "device/step_ports.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "link/comport_observer.h"
#include "link/devicesetupz.h"
#include "link/link_table.h"
#include "support/converter/sim_control.h"
#include "tools/zorbin-sim/device.h"

namespace testsupport {
namespace {

using namespace Comand_class;
namespace zd = Zorbin_data;
namespace simdev = zorbin_sim::device;

// How long a script may take before it counts as hung: far beyond the worst
// legitimate run (three 500 ms stored-block timeouts and a probe of six).
constexpr std::chrono::seconds kScriptBound{20};
// A count no script can use up: the fault lasts until it is cleared.
constexpr int kForever = 1000000;
// Bytes a truncated reply keeps: the code and the unexamined byte.
constexpr int kTruncatedLength = 2;
// The tool's reply window, against which the converter's own speed is judged,
// and the quiet that ends its discard of a broken reply.
constexpr double kReplyWindowMs = 50;
constexpr double kQuietWindowMs = 30;
// How long a late reply is held back: past the reply window, so the tool has
// given up on it, and well inside the quiet window that follows, so the tool
// can still see it coming. A reply later than both is indistinguishable
// from the answer to the next request.
constexpr int kLateMs = 65;
// A case that fails while its converter was too slow is run again, this
// often in all, after a pause that grows with each attempt: the load that
// holds a converter back comes in bursts (a compiler, another test), and the
// pauses add up to about half a minute.
constexpr int kAttempts = 12;

void PauseBeforeAttempt(int attempt) {
  const int ms = std::min(4000, 125 << std::min(attempt, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
// The CP210x of the campaign: its gpiochip number in the fake tree.
constexpr int kGpioChip = 3;
const char* const kCp210xPort = "ttyUSB0";

// The key touched to the reader in the key-read script.
constexpr std::array<std::uint8_t, 8> kReaderKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// The key line the send-key script sends.
const char* const kSendLine = "3. 00000000C0FFEE42";

// Counts the dispatcher's aborts: it runs the close-port handler on the entry
// that failed, so the code under the cursor is not StepClosePort then.
std::atomic<int> g_aborts{0};

int CountingClosePort() {
  if (CurrentCode() != StepClosePort) ++g_aborts;
  return Protocol::StepClosePort();
}

// Contents that make every read change the image and every write change the
// converter.
zorbin_sim::DeviceState RichState() {
  zorbin_sim::DeviceState s = zorbin_sim::DefaultState();
  s.mode = 2;
  s.saved_mode = 1;
  s.key = 4;
  s.speed = 3;
  s.output_voltage = 50;
  s.mode_options = {0x80, 0x40, 0x00, 0x18, 0x08, 0x20};
  s.active_options = simdev::ActiveFromModeOptions(0, s.mode_options[2]);
  for (int k = 0; k < 8; ++k)
    for (int b = 0; b < 8; ++b) s.keys[k][b] = static_cast<std::uint8_t>(0x10 * k + b);
  s.speeds[7] = {0x34, 0x12, 0xE8, 0x03};
  return s;
}

int TabShown(FaultMatrixTest& t) {
  std::lock_guard<std::mutex> lock(t.Window().mutex());
  return t.Window().tab_index;
}

ScriptCase OptionScript(const char* name, std::uint8_t selector, std::uint8_t mode_bit, std::uint8_t active_bit) {
  ScriptCase c;
  c.name = name;
  c.write = [selector] { WriteScript(ActionScripts::Option(selector)); };
  c.prepare = [mode_bit, active_bit](FaultMatrixTest& t) {
    const int tab = TabShown(t);
    zd::DeviceImage& image = zd::Image();
    if (tab >= 0 && tab < zd::kModeCount) image.ModeOptions[tab] |= mode_bit;
    image.ActiveOptions |= active_bit;
  };
  return c;
}

std::vector<ScriptCase> BuildScripts() {
  std::vector<ScriptCase> all;
  auto nothing = [](FaultMatrixTest&) {};

  all.push_back({"connect", [] { WriteScript(ActionScripts::Connect()); }, nothing});

  {
    ScriptCase c;
    c.name = "mode_tab";
    c.write = [] { WriteScript(ActionScripts::ModeTab(4)); };
    c.prepare = [](FaultMatrixTest& t) {
      zd::Image().Mode = 4;
      std::lock_guard<std::mutex> lock(t.Window().mutex());
      t.Window().tab_index = 4;
    };
    all.push_back(c);
  }

  all.push_back(OptionScript("output_power", zd::SetPowerOn, zd::ModeBit::OnPwr, zd::ActiveBit::OnPwr));
  all.push_back(OptionScript("line_pull_up", zd::SetPullUpOn, zd::ModeBit::PU485, zd::ActiveBit::PU485));
  all.push_back(OptionScript("load_120", zd::SetLoadOn, zd::ModeBit::LD120, zd::ActiveBit::LD120));
  all.push_back(OptionScript("output_voltage", zd::SetOutput5V, zd::ModeBit::U_Pwr, zd::ActiveBit::U_Pwr));
  all.push_back(OptionScript("ttl_voltage", zd::SetTtl5V, zd::ModeBit::U_TTL, zd::ActiveBit::U_TTL));

  all.push_back({"read_modes", [] { WriteScript(ActionScripts::ReadModes()); }, nothing});

  all.push_back({"save_modes", [] { WriteScript(ActionScripts::SaveModes()); },
                 [](FaultMatrixTest&) {
                   const std::uint8_t options[zd::kModeCount] = {0x00, 0x80, 0x40, 0x20, 0x10, 0x08};
                   std::memcpy(zd::Image().ModeOptions, options, sizeof options);
                 }});

  all.push_back({"read_keys", [] { WriteScript(ActionScripts::ReadKeys()); }, nothing});

  all.push_back({"save_keys", [] { WriteScript(ActionScripts::SaveKeys()); },
                 [](FaultMatrixTest&) {
                   zd::DeviceImage& image = zd::Image();
                   image.Key = 6;
                   for (int k = 0; k < zd::kKeyCount; ++k)
                     for (int b = 0; b < 8; ++b) image.Keys[k][b] = static_cast<std::uint8_t>(0xA0 + 8 * k + b);
                 }});

  all.push_back({"read_baud_rates", [] { WriteScript(ActionScripts::ReadBaudRates()); }, nothing});

  all.push_back({"save_baud_rates", [] { WriteScript(ActionScripts::SaveBaudRates()); },
                 [](FaultMatrixTest&) {
                   zd::DeviceImage& image = zd::Image();
                   image.Speed = 6;
                   image.Speeds[2] = {{0xC2, 0xE9, 123, 0}};
                 }});

  {
    ScriptCase c;
    c.name = "read_key";
    c.reads_key = true;
    c.write = [] { WriteScript(ActionScripts::ReadKeyThroughReader()); };
    c.prepare = [](FaultMatrixTest& t) {
      zd::Image().Mode = 5;
      {
        // The action shows the progress window with a full bar; a short bar
        // keeps a reader that never delivers from costing seconds.
        std::lock_guard<std::mutex> lock(t.Window().mutex());
        t.Window().form2_showing = true;
        t.Window().progress = 2;
      }
      // The key lies on the reader before it is switched on (a reader left
      // on by a failed script is off again, as after the device's timeout).
      zorbin_sim::DeviceState s = t.Converter().State();
      s.reader_on = false;
      t.Converter().SetState(s);
      t.Converter().ApplyKey(kReaderKey);
    };
    all.push_back(c);
  }

  {
    ScriptCase c;
    c.name = "send_key";
    c.write = [] { WriteScript(ActionScripts::SendKey()); };
    c.prepare = [](FaultMatrixTest& t) {
      zd::Image().Mode = 5;
      std::lock_guard<std::mutex> lock(t.Window().mutex());
      t.Window().key_lines[2] = kSendLine;
      t.Window().key_index = 2;
    };
    all.push_back(c);
  }

  {
    ScriptCase c;
    c.name = "stop_key";
    c.write = [] { WriteScript(ActionScripts::StopKey()); };
    c.prepare = [](FaultMatrixTest& t) {
      zd::Image().Mode = 5;
      zorbin_sim::DeviceState s = t.Converter().State();
      s.key_sending = true;
      s.sent_key = kReaderKey;
      t.Converter().SetState(s);
    };
    all.push_back(c);
  }

  all.push_back({"device_reset", [] { WriteScript(ActionScripts::DeviceReset()); }, nothing});

  all.push_back({"read_configuration", [] { WriteScript(ActionScripts::ReadWholeConfiguration()); }, nothing});

  {
    ScriptCase c;
    c.name = "boot_loader";
    c.keeps_line = true;
    c.enters_boot = true;
    c.repeatable = false;
    c.write = [] { WriteScript(ActionScripts::EnterBootLoader()); };
    c.prepare = nothing;
    all.push_back(c);
  }

  {
    ScriptCase c;
    c.name = "port_scan";
    c.scan = true;
    c.write = [] { WriteScript(ActionScripts::PortScan()); };
    // As after the converter was plugged in again: the port set changed.
    c.prepare = [](FaultMatrixTest&) { Protocol::LastPortList().clear(); };
    all.push_back(c);
  }
  return all;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The image as bytes, padding left out.
constexpr std::size_t kImageBytes = offsetof(zd::DeviceImage, BootInfo) + sizeof(zd::InfoBlock);

const std::uint8_t* Bytes(const zd::DeviceImage& image) { return reinterpret_cast<const std::uint8_t*>(&image); }

bool SameImage(const zd::DeviceImage& a, const zd::DeviceImage& b) {
  return std::memcmp(Bytes(a), Bytes(b), kImageBytes) == 0;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "\n  " + l;
  return out;
}

// Why the log shows the converter too slow for the tool's reply window, or
// the tool asking again for an answer that was given; "" when it does not.
std::string LateLog(const std::vector<zorbin_sim::FrameLogEntry>& log) {
  std::string why;
  if (zorbin_sim::ConverterLate(log, kReplyWindowMs, &why)) return why;
  // The host asked again although the converter had answered cleanly: the
  // answer missed the host's window on its way (the converter, or the
  // pseudo-terminal's delivery, was held back). A tool that ignored answers
  // in time would do this in every attempt.
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    const auto& e = log[i];
    if (zorbin_sim::CleanlyAnswered(e) && log[i + 1].frame == e.frame)
      return HexBytes(e.frame) + " answered cleanly and asked again";
  }
  // A spoiled reply handed over in packets further apart than the link's
  // quiet window: its tail outlasted the discard through no fault of the link.
  for (const auto& e : log) {
    if (e.note.empty()) continue;
    for (std::size_t k = 1; k < e.delivered_ms.size(); ++k)
      if (e.delivered_ms[k] - e.delivered_ms[k - 1] > kQuietWindowMs)
        return HexBytes(e.frame) + ": packets of its " + e.note + " reply " +
               std::to_string(e.delivered_ms[k] - e.delivered_ms[k - 1]) + " ms apart";
  }
  return {};
}

std::string LogText(const std::vector<zorbin_sim::FrameLogEntry>& log) {
  std::string out;
  for (const auto& e : log) {
    out += "\n  " + HexBytes(e.frame) + " -> " + (e.reply.empty() ? std::string("(none)") : HexBytes(e.reply));
    if (!e.note.empty()) out += "  [" + e.note + "]";
  }
  return out;
}

}  // namespace

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::Drop:
      return "drop";
    case Fault::Corrupt:
      return "corrupt";
    case Fault::Truncate:
      return "truncate";
    case Fault::Noise:
      return "noise";
    case Fault::Silence:
      return "silence";
    case Fault::Unplug:
      return "unplug";
    case Fault::Fragment:
      return "fragment";
    case Fault::Late:
      return "late";
  }
  return "?";
}

void PrintTo(Fault fault, std::ostream* out) { *out << FaultName(fault); }

std::string Describe(const Injection& i) {
  const std::string by = i.fault == Fault::Late && i.late_ms > 0 ? " by " + std::to_string(i.late_ms) + " ms" : "";
  return std::string(FaultName(i.fault)) + by + (i.persistent ? " from" : " only at") + " exchange " +
         std::to_string(i.point);
}

std::vector<std::string> ArmingLines(const Injection& i) {
  const std::string before = "wait-log " + std::to_string(i.point - 1) + " 60000";
  const std::string after = "wait-log " + std::to_string(i.point) + " 60000";
  const std::string n = std::to_string(i.persistent ? kForever : 1);
  switch (i.fault) {
    case Fault::Drop:
      return {before, "drop " + n};
    case Fault::Corrupt:
      return {before, "corrupt " + n};
    case Fault::Truncate:
      return {before, "truncate " + n + " " + std::to_string(kTruncatedLength)};
    case Fault::Noise:
      return {before, "noise " + n + " " + std::to_string(i.noise_bytes)};
    case Fault::Silence:
      if (i.persistent) return {before, "silence on"};
      return {before, "silence on", after, "silence off"};
    case Fault::Unplug:
      // The converter goes while the host waits for the reply to this
      // exchange: the request arrived, its reply never leaves.
      return {before, "drop 1", after, "unplug"};
    case Fault::Fragment:
      return {before, "fragment " + n + " 1"};
    case Fault::Late:
      return {before, "late " + n + " " + std::to_string(i.late_ms > 0 ? i.late_ms : kLateMs)};
  }
  return {};
}

Wire UsbCp210x() {
  Wire w;
  w.bridge = BridgeKind::Cp210x;
  // 16 ms: the longest latency timer the discard has to outlast; 32-byte
  // packets split the longer replies.
  w.packet_bytes = 32;
  w.packet_ms = 16;
  return w;
}

const std::vector<ScriptCase>& AllScripts() {
  static const std::vector<ScriptCase> scripts = BuildScripts();
  return scripts;
}

const ScriptCase& FindScript(const std::string& name) {
  for (const ScriptCase& c : AllScripts())
    if (c.name == name) return c;
  ADD_FAILURE() << "no script " << name;
  return AllScripts().front();
}

std::vector<std::string> RunResult::Frames() const {
  std::vector<std::string> out;
  for (const auto& e : log) out.push_back(HexBytes(e.frame));
  return out;
}

std::string StateText(const zorbin_sim::DeviceState& state) { return zorbin_sim::StateToJson(state); }

zorbin_sim::DeviceState Replay(zorbin_sim::DeviceState s, const std::vector<zorbin_sim::FrameLogEntry>& log) {
  for (const auto& e : log) {
    // Frames the converter never looked at: a bad check byte, or it was
    // silenced or restarting.
    if (!e.crc_ok || StartsWith(e.note, "silenced") || StartsWith(e.note, "restarting")) continue;
    const simdev::Outcome o = simdev::Respond(s, e.frame, 0);
    if (!o.reply.empty() && o.restart != simdev::Restart::None)
      simdev::ApplyRestart(
          s, o.restart == simdev::Restart::IntoBoot ? zorbin_sim::Firmware::Boot : zorbin_sim::Firmware::Main);
  }
  return s;
}

std::size_t LongestRepeat(const std::vector<std::string>& frames) {
  std::size_t best = 0, run = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    run = (i > 0 && frames[i] == frames[i - 1]) ? run + 1 : 1;
    best = std::max(best, run);
  }
  return best;
}

std::string FaultMatrixTest::ParamName(const ::testing::TestParamInfo<std::tuple<std::string, Fault>>& info) {
  return std::get<0>(info.param) + "_" + FaultName(std::get<1>(info.param));
}

void FaultMatrixTest::SetUp() {
  StepFixture::SetUp();
  if (HasFatalFailure()) return;
  const Wire wire = TheWire();
  Protocol::RegisterStep(StepClosePort, &CountingClosePort);
  zorbin_sim::Options options;
  options.pacing = false;
  options.restart_silence_ms = 0;
  options.packet_bytes = wire.packet_bytes;
  options.packet_ms = wire.packet_ms;
  options.realtime = true;
  temp_ = std::make_unique<TempSim>(options, true);
  ASSERT_TRUE(temp_->started()) << temp_->sim().LastError();
  lines_ = std::make_unique<BridgeLines>(wire.bridge);
  if (wire.bridge == BridgeKind::Cp210x) {
    // A CP210x in a fake sysfs tree, known by the device numbers of the
    // converter's pseudo-terminal, whose node in a stand-in /dev leads to it.
    struct stat st {};
    ASSERT_EQ(::stat(Converter().PortPath().c_str(), &st), 0);
    const std::string dev = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    wire_sysfs_ = std::make_unique<FakeSysfs>();
    wire_sysfs_->AddUsbPort(
        {kCp210xPort, "1-2", "cp210x", "cp210x", "CP2102N USB to UART Bridge Controller", "10c4:ea60", kGpioChip, dev});
    Devicesetupz::SetSysfsRootForTest(wire_sysfs_->Root());
    const std::filesystem::path device_dir = std::filesystem::path(temp_->Dir()) / "dev";
    std::filesystem::create_directories(device_dir);
    std::filesystem::create_symlink(temp_->LinkPath(), device_dir / kCp210xPort);
    Comport::SetDeviceDirForTest(device_dir.string());
    lines_->Install((device_dir / ("gpiochip" + std::to_string(kGpioChip))).string());
    ListPaths({});
    port_name_ = std::string("Silicon Labs CP210x USB to UART Bridge (") + kCp210xPort + ")";
  } else {
    lines_->Install();
    ListPaths({temp_->LinkPath()});
    port_name_ = FriendlyName(temp_->LinkPath());
  }
  device_baseline_ = RichState();
  Converter().SetState(device_baseline_);
  // The scan and the connect depend on the reply window like every run: a
  // converter that a loaded machine held back gets another go.
  for (int attempt = 1;; ++attempt) {
    Converter().ClearLog();
    lines_->ClearEvents();
    Protocol::LastPortList().clear();
    ASSERT_TRUE(runner->Scan());
    Converter().WaitDrained(WrittenFrames());
    std::lock_guard<std::mutex> lock(ops.mutex());
    if (ops.combo_items == std::vector<std::string>{port_name_} && ops.combo_index == 0) break;
    const std::string why = LateLog(Converter().Log());
    ASSERT_TRUE(attempt < kAttempts && !why.empty())
        << "the converter was not listed" << LogText(Converter().Log()) << Joined(lines_->Events());
    std::cout << "[ REPEATED ] the scan: the converter was late (" << why << ")" << std::endl;
    PauseBeforeAttempt(attempt);
  }
  for (int attempt = 1;; ++attempt) {
    ASSERT_TRUE(runner->WaitIdle());
    Converter().ClearLog();
    lines_->ClearEvents();
    g_aborts = 0;
    FindScript("connect").write();
    BeginScript();
    ASSERT_TRUE(Threadhandler::WakeEngine());
    ASSERT_TRUE(runner->WaitIdle(kScriptBound));
    if (g_aborts == 0) break;
    Converter().WaitDrained(WrittenFrames());
    const std::string why = LateLog(Converter().Log());
    ASSERT_TRUE(attempt < kAttempts && !why.empty())
        << "the connect failed" << LogText(Converter().Log()) << Joined(lines_->Events());
    std::cout << "[ REPEATED ] the connect: the converter was late (" << why << ")" << std::endl;
    PauseBeforeAttempt(attempt);
  }
  connected_image_ = zd::Image();
  ASSERT_EQ(Protocol::PortModes(), std::vector<std::string>{"Main"});
}

std::size_t FaultMatrixTest::WrittenFrames() {
  const std::vector<std::string> events = lines_->Events();
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [](const std::string& e) { return StartsWith(e, "write "); }));
}

void FaultMatrixTest::TearDown() {
  StepFixture::TearDown();  // the engine stops before the converter goes
  if (lines_) lines_->Uninstall();
  Comport::SetDeviceDirForTest("");
  Devicesetupz::SetSysfsRootForTest("");
  temp_.reset();
  wire_sysfs_.reset();
}

RunResult FaultMatrixTest::Run(const ScriptCase& script, const Injection* injection, bool baseline) {
  RunResult r;
  if (!runner->WaitIdle()) {
    ADD_FAILURE() << "engine busy before the run";
    return r;
  }
  zorbin_sim::Simulator& sim = Converter();
  EXPECT_EQ(sim.Command("clear-faults"), "ok");
  if (sim.PortPath().empty()) {
    EXPECT_TRUE(StartsWith(sim.Command("plug"), "ok"));
  }
  if (baseline) {
    sim.SetState(device_baseline_);
    zd::Image() = connected_image_;
    Protocol::PortModes() = {"Main"};
    std::lock_guard<std::mutex> lock(ops.mutex());
    ops.combo_items = {port_name_};
    ops.combo_index = 0;
    ops.form2_showing = false;
    ops.progress = 300;
    ops.key_index = -1;
  } else if (script.enters_boot) {
    // The updater's work: the converter runs its main firmware again.
    zorbin_sim::DeviceState s = sim.State();
    s.firmware = zorbin_sim::Firmware::Main;
    sim.SetState(s);
    Protocol::PortModes() = {"Main"};
  }
  script.prepare(*this);
  sim.ClearLog();
  lines_->ClearEvents();
  r.saved_b0_before = lines_->Now().saved_baud == 0;
  r.port_modes_before = Protocol::PortModes();
  g_aborts = 0;
  r.before = sim.State();
  r.image_before = zd::Image();

  std::unique_ptr<SimControl> control;
  std::vector<std::string> lines;
  if (injection) {
    control = std::make_unique<SimControl>(temp_->ControlPath());
    EXPECT_TRUE(control->connected());
    lines = ArmingLines(*injection);
    std::vector<std::string> all = {"ping"};
    all.insert(all.end(), lines.begin(), lines.end());
    EXPECT_TRUE(control->Send(all));
    // Lines are taken in order: once the ping is answered, everything up to
    // the first wait that cannot be met yet has been done.
    EXPECT_EQ(control->Read(1), std::vector<std::string>{"ok"});
  }

  script.write();
  BeginScript();
  EXPECT_TRUE(Threadhandler::WakeEngine());
  r.idle = runner->WaitIdle(kScriptBound);
  if (!r.idle) return r;  // the caller stops here; the engine stop ends the script
  // A converter that a busy machine held back may not have taken the last
  // frames yet; its log is judged once it has (a converter that was pulled
  // takes nothing more).
  if (!injection || injection->fault != Fault::Unplug) sim.WaitDrained(WrittenFrames());
  if (control) {
    r.answers = control->Read(lines.size(), std::chrono::seconds(2));
    control.reset();
  }
  r.log = sim.Log();
  r.after = sim.State();
  r.image_after = zd::Image();
  const Threadhandler::setting_comport_t& link = Threadhandler::ActiveLink().settings;
  r.is_open = link.is_open;
  r.line_active = link.line_active;
  r.timeout_ms = link.timeout_ms;
  r.aborts = g_aborts;
  r.line_events = lines_->Events();
  r.line_violations = lines_->Violations();
  r.levels = lines_->Now();
  r.control_active = lines_->ControlLineActive();
  r.port_modes = Protocol::PortModes();
  std::lock_guard<std::mutex> lock(ops.mutex());
  r.form2_showing = ops.form2_showing;
  r.listed = ops.combo_items.size();
  return r;
}

void FaultMatrixTest::CheckLineSequence(const RunResult& run, bool keep_line) {
  const std::vector<std::string> expected =
      SessionEvents(TheWire().bridge, run.saved_b0_before, run.Frames(), keep_line);
  EXPECT_EQ(run.line_events, expected) << "the bridge's lines, call by call";
}

void FaultMatrixTest::CheckReference(const ScriptCase& script, const RunResult& ref) {
  SCOPED_TRACE("fault-free run" + LogText(ref.log));
  EXPECT_EQ(ref.aborts, 0);
  EXPECT_FALSE(ref.log.empty());
  for (const auto& e : ref.log) EXPECT_TRUE(e.crc_ok) << HexBytes(e.frame) << " " << e.note;
  EXPECT_EQ(ref.is_open, 0);
  EXPECT_EQ(ref.line_active, script.keeps_line ? 1 : 0);
  EXPECT_EQ(std::chrono::milliseconds(ref.timeout_ms), zd::kNormalTimeout);
  EXPECT_LE(LongestRepeat(ref.Frames()), 3u);
  if (script.reads_key) {
    EXPECT_TRUE(std::equal(kReaderKey.begin(), kReaderKey.end(), ref.image_after.ReaderKey.begin()));
    EXPECT_FALSE(ref.form2_showing);
  }
  // The bridge: the port is opened once, its lines are exactly as the
  // script drives them, and they rest as it left them.
  CheckLineSequence(ref, script.keeps_line);
  EXPECT_EQ(ref.line_violations, std::vector<std::string>{});
  EXPECT_FALSE(ref.levels.open);
  EXPECT_FALSE(ref.levels.dtr) << "DTR left raised";
  EXPECT_EQ(ref.control_active, script.keeps_line) << "the control line does not rest where the script left it";
}

void FaultMatrixTest::CheckFaulted(const ScriptCase& script, const Injection& injection, const RunResult& ref,
                                   const RunResult& run) {
  SCOPED_TRACE("frames of the faulted run:" + LogText(run.log));
  // The fault landed where it was meant to: the wait before it was met with
  // exactly the exchanges before this one logged, and every line was taken.
  ASSERT_EQ(run.answers.size(), ArmingLines(injection).size()) << Joined(run.answers);
  EXPECT_EQ(run.answers.front(), "ok " + std::to_string(injection.point - 1));
  for (const std::string& a : run.answers) EXPECT_TRUE(StartsWith(a, "ok")) << a;

  // Whatever happened, the port is closed, and after an abort the line is
  // released; the link is back at its normal read timeout.
  EXPECT_EQ(run.is_open, 0);
  if (run.aborts > 0) {
    EXPECT_EQ(run.line_active, 0) << "aborted with the control line active";
  } else {
    EXPECT_EQ(run.line_active, ref.line_active);
  }
  EXPECT_LE(run.aborts, 1) << "aborts in one script";
  EXPECT_EQ(std::chrono::milliseconds(run.timeout_ms), zd::kNormalTimeout);
  if (script.reads_key) {
    EXPECT_FALSE(run.form2_showing) << "progress window left showing";
  }

  // The same seen on the bridge: closed, DTR down, no frame written without
  // the control line, and the line released after an abort.
  SCOPED_TRACE("the bridge's lines:" + Joined(run.line_events));
  EXPECT_EQ(run.line_violations, std::vector<std::string>{});
  EXPECT_FALSE(run.levels.open) << "port left open";
  EXPECT_FALSE(run.levels.dtr) << "DTR left raised";
  if (run.aborts > 0) {
    EXPECT_FALSE(run.control_active) << "control line not released after the abort";
  } else {
    EXPECT_EQ(run.control_active, ref.control_active);
  }

  // Three requests at most per step (and per phase of the steps that have
  // phases); no frame the fault-free script would not send, apart from the
  // probe's boot-loader question.
  const std::vector<std::string> frames = run.Frames();
  EXPECT_LE(LongestRepeat(frames), 3u);
  const std::vector<std::string> ref_frames = ref.Frames();
  const std::set<std::string> known(ref_frames.begin(), ref_frames.end());
  const std::string boot_probe = HexBytes(WithCrc({zd::CmdBootIdentify, 0x00}));
  for (const std::string& f : frames)
    EXPECT_TRUE(known.count(f) || (script.scan && f == boot_probe)) << "unexpected frame " << f;

  // The converter changed only by the frames it processed.
  EXPECT_EQ(StateText(run.after), StateText(Replay(run.before, run.log)));

  // What a converter runs is only ever what it was or what the fault-free
  // run found: a spoiled reply never makes a boot loader. (A scan may drop
  // the port.)
  for (std::size_t i = 0; i < run.port_modes.size(); ++i) {
    const bool known_mode = (i < run.port_modes_before.size() && run.port_modes[i] == run.port_modes_before[i]) ||
                            (i < ref.port_modes.size() && run.port_modes[i] == ref.port_modes[i]);
    EXPECT_TRUE(known_mode) << "port " << i << " taken for " << run.port_modes[i];
  }

  // One lost, spoiled, short or noisy reply costs a repeat and nothing else
  // (the link throws the tail of a broken reply away before the repeat). A
  // reply later than the repeats may also end the script.
  const bool absorbable = injection.fault != Fault::Late || injection.late_ms <= kLateMs;
  // A restart command goes out once: a converter that does not answer it
  // may be restarting already, and a repeat would meet it there. One that
  // never heard it (silent at that exchange) is not restarted; what answers
  // after the restart wait is the judge of that, not this script.
  const std::vector<std::string> ref_order = ref.Frames();
  const bool unheard_restart = injection.fault == Fault::Silence && injection.point >= 1 &&
                               injection.point <= ref_order.size() &&
                               StartsWith(ref_order[injection.point - 1], "63 01 ");
  if (!injection.persistent && script.repeatable && absorbable && !unheard_restart) {
    EXPECT_EQ(run.aborts, 0) << "one faulted exchange aborted the script";
    EXPECT_EQ(StateText(run.after), StateText(ref.after));
    // The reader's key message follows the reader-on reply at once; when that
    // reply is spoiled, the step reopens the port and the key goes with the
    // purge of the queue, as a real reader's message would.
    if (!script.reads_key) {
      EXPECT_TRUE(SameImage(run.image_after, ref.image_after)) << "image differs";
    }
    EXPECT_EQ(run.listed, ref.listed) << "converter missing from the port list";
    EXPECT_EQ(run.port_modes, ref.port_modes);
  }

  // A late reply is whole and good, and it answers the request before: a
  // script that took it as the answer to the next one would end as if it had
  // succeeded. So one that ends without an abort must have read and written
  // exactly what the fault-free run did.
  if (injection.fault == Fault::Late && run.aborts == 0 && !script.scan && !script.reads_key && !script.enters_boot) {
    EXPECT_EQ(StateText(run.after), StateText(ref.after)) << "ended as done, but the converter holds something else";
    EXPECT_TRUE(SameImage(run.image_after, ref.image_after)) << "ended as done, but the image differs";
  }

  // Nothing from a faulted reply entered the image: every byte is either what
  // it was or what the fault-free run read.
  for (std::size_t i = 0; i < kImageBytes; ++i) {
    const std::uint8_t b = Bytes(run.image_after)[i];
    if (b != Bytes(run.image_before)[i] && b != Bytes(ref.image_after)[i]) {
      ADD_FAILURE() << "image byte " << i << " holds " << int(b) << ", neither the old "
                    << int(Bytes(run.image_before)[i]) << " nor the read " << int(Bytes(ref.image_after)[i]);
      break;
    }
  }
}

void FaultMatrixTest::CheckRecovered(const RunResult& ref, const RunResult& run) {
  SCOPED_TRACE("frames of the run after the fault:" + LogText(run.log));
  EXPECT_EQ(run.aborts, 0);
  EXPECT_EQ(run.Frames(), ref.Frames());
  EXPECT_EQ(StateText(run.after), StateText(ref.after));
  EXPECT_TRUE(SameImage(run.image_after, ref.image_after));
  EXPECT_EQ(run.is_open, 0);
  EXPECT_EQ(run.line_active, ref.line_active);
  EXPECT_EQ(run.listed, ref.listed);
  EXPECT_EQ(run.port_modes, ref.port_modes);
  // A fault leaves nothing behind on the bridge either.
  EXPECT_EQ(run.line_events, ref.line_events);
  EXPECT_EQ(run.control_active, ref.control_active);
}

bool FaultMatrixTest::Judged(const std::string& what, const std::function<void()>& body,
                             const std::function<std::string()>& late) {
  for (int attempt = 1;; ++attempt) {
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      body();
    }
    if (failures.size() == 0) return true;
    const std::string why = late();
    if (!why.empty() && attempt < kAttempts) {
      // Told, so that a run that often needs this shows it.
      std::string first = failures.GetTestPartResult(0).summary();
      std::replace(first.begin(), first.end(), '\n', ' ');
      std::cout << "[ REPEATED ] " << what << ": the converter was late (" << why
                << "); it failed with: " << first.substr(0, 400) << std::endl;
      PauseBeforeAttempt(attempt);
      continue;
    }
    for (int i = 0; i < failures.size(); ++i) {
      const ::testing::TestPartResult& f = failures.GetTestPartResult(i);
      ADD_FAILURE_AT(f.file_name() ? f.file_name() : "?", f.line_number())
          << f.message() << (why.empty() ? "" : "\n(the converter was late as well: " + why + ")");
    }
    return false;
  }
}

namespace {

std::string LateIn(std::initializer_list<const RunResult*> runs) {
  for (const RunResult* r : runs) {
    const std::string why = LateLog(r->log);
    if (!why.empty()) return why;
  }
  return {};
}

}  // namespace

bool FaultMatrixTest::RunReference(const ScriptCase& script, RunResult& ref) {
  return Judged(
      "the fault-free run",
      [&] {
        ref = Run(script, nullptr, true);
        ASSERT_TRUE(ref.idle) << "the fault-free script did not end";
        CheckReference(script, ref);
        // Every later run is held against this one: it must be what the tool
        // does when the converter keeps the window.
        EXPECT_EQ(LateLog(ref.log), "") << "the reference run is no reference";
      },
      [&] { return ref.idle ? LateIn({&ref}) : std::string(); });
}

bool FaultMatrixTest::RunInjected(const ScriptCase& script, const Injection& injection, const RunResult& ref,
                                  std::size_t point) {
  const std::string what = Describe(injection) + " (" + HexBytes(ref.log[point - 1].frame) + ")";
  SCOPED_TRACE(what);
  RunResult run, after;
  bool ended = true;
  const bool ok = Judged(
      what,
      [&] {
        run = Run(script, &injection, true);
        ended = run.idle;
        ASSERT_TRUE(run.idle) << "the script did not end";
        CheckFaulted(script, injection, ref, run);
        after = Run(script, nullptr, false);
        ended = after.idle;
        ASSERT_TRUE(after.idle) << "the next script did not end";
        CheckRecovered(ref, after);
      },
      // A script that hangs is no question of the reply window.
      [&] {
        return ended ? LateIn({&run, &after}) : std::string();
      });
  return ok || ended;
}

void FaultMatrixTest::RunMatrix() {
  const ScriptCase& script = FindScript(std::get<0>(GetParam()));
  const Fault fault = std::get<1>(GetParam());
  RunResult ref;
  if (!RunReference(script, ref)) return;

  for (std::size_t point = 1; point <= ref.log.size(); ++point) {
    for (const bool persistent : {true, false}) {
      if (fault == Fault::Unplug && !persistent) continue;
      Injection injection{fault, persistent, point};
      // Over USB, more noise than a packet holds: the reply's tail then comes
      // in a later packet than the bytes the link reads, whatever the reply.
      if (TheWire().packet_bytes > 0) injection.noise_bytes = static_cast<int>(TheWire().packet_bytes) + 8;
      if (!RunInjected(script, injection, ref, point)) return;
    }
  }
}

void FaultMatrixTest::RunLateSweep(const std::vector<int>& delays_ms) {
  const ScriptCase& script = FindScript(std::get<0>(GetParam()));
  RunResult ref;
  if (!RunReference(script, ref)) return;
  for (const int delay : delays_ms) {
    for (std::size_t point = 1; point <= ref.log.size(); ++point) {
      Injection injection{Fault::Late, false, point};
      injection.late_ms = delay;
      if (!RunInjected(script, injection, ref, point)) return;
    }
  }
}

void FaultMatrixTest::RunLineSequences() {
  const ScriptCase& script = FindScript(std::get<0>(GetParam()));
  RunResult ref, run;
  if (!RunReference(script, ref)) return;

  // Silent from the first exchange: every step that asks gets nothing, and
  // the script is given up (or, for the scan, the port dropped). A restart
  // command is the exception: a converter that does not answer it may be
  // restarting, so it is not repeated and the script goes on; after the
  // restart into the boot loader the line stays active, as a boot loader
  // that may be starting needs it.
  const Injection silent{Fault::Silence, true, 1};
  run = Run(script, &silent, true);
  ASSERT_TRUE(run.idle) << "the script did not end";
  SCOPED_TRACE("frames of the silenced run:" + LogText(run.log));
  const bool restarts = script.name == "device_reset" || script.enters_boot;
  EXPECT_EQ(run.aborts, script.scan || restarts ? 0 : 1);
  CheckLineSequence(run, script.enters_boot);
  EXPECT_EQ(run.line_violations, std::vector<std::string>{});
  EXPECT_FALSE(run.levels.open);
  EXPECT_FALSE(run.levels.dtr);
  EXPECT_EQ(run.control_active, script.enters_boot);
}

}  // namespace testsupport
