// Cost of one idle scan tick (list the bridge ports, compare with the last
// list as text), run ten times a second while the tool is idle: our sysfs
// listing with no converter and with four (fake sysfs tree), side by side
// with listing the same ports through Qt's QSerialPortInfo::availablePorts().
// Then the whole tick as the tool runs it on the engine: the scan script
// written, the exchange thread woken, StepListPorts finding the list
// unchanged, the engine idle again; processor time of both threads, with no
// converter and with four virtual converters.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "device/action_scripts.h"
#include "device/steps.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "engine/window_ops.h"
#include "link/devicesetupz.h"
#include "tests/support/ports/fake_sysfs.h"
#include "tools/zorbin-sim/simulator.h"

#ifdef ZORBIN_BENCH_QT_SERIALPORT
#include <QCoreApplication>
#include <QSerialPortInfo>
#endif

namespace {

const std::vector<std::string> kBridgeNames = {"Silicon Labs CP210x USB to UART Bridge", "USB-SERIAL CH340"};

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) {
    text += n;
    text += '\n';
  }
  return text;
}

// The tick as the scan runs it: a fresh list, compared as text with the last.
struct ScanTick {
  std::string last;
  int changes = 0;
  void Run() {
    std::vector<std::string> ports;
    Devicesetupz::ListBridgePorts(kBridgeNames, ports);
    Devicesetupz::SortPortsByNumber(ports);
    std::string text = Join(ports);
    if (text != last) {
      last = std::move(text);
      ++changes;
    }
  }
};

#ifdef ZORBIN_BENCH_QT_SERIALPORT
// The same tick through Qt: friendly names built the same way from the
// description and port name, filtered by the bridge names.
struct QtScanTick {
  std::string last;
  int changes = 0;
  int ports_seen = 0;
  void Run() {
    const auto infos = QSerialPortInfo::availablePorts();
    ports_seen = static_cast<int>(infos.size());
    std::vector<std::string> ports;
    for (const auto& info : infos) {
      std::string name = (info.description() + " (" + info.portName() + ")").toStdString();
      for (const auto& bridge : kBridgeNames) {
        if (name.find(bridge) != std::string::npos) {
          ports.push_back(std::move(name));
          break;
        }
      }
    }
    Devicesetupz::SortPortsByNumber(ports);
    std::string text = Join(ports);
    if (text != last) {
      last = std::move(text);
      ++changes;
    }
  }
};
#endif

// Median over batches of about 50 ms each of the time per call, in
// microseconds.
double MicrosPerCall(const std::function<void()>& fn, int batches = 9) {
  using Clock = std::chrono::steady_clock;
  fn();  // warm the caches
  const auto probe_start = Clock::now();
  fn();
  const std::chrono::duration<double, std::micro> probe = Clock::now() - probe_start;
  const int per_batch = static_cast<int>(std::clamp(50000.0 / std::max(probe.count(), 0.01), 1.0, 200000.0));
  std::vector<double> samples;
  for (int b = 0; b < batches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < per_batch; ++i) fn();
    const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
    samples.push_back(spent.count() / per_batch);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double ProcessCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The engine's scan tick, `ticks` times, one every 2 ms like a faster timer:
// processor time of the whole process per tick, in microseconds (the
// window-side part, the hand-over, the exchange thread's listing, and the
// timer wake-up of the ticking thread). -1 when a tick did not end.
double EngineTickMicros(int ticks) {
  Protocol::ResetStepTables();
  Protocol::RegisterDeviceSteps();
  Threadhandler::NullWindowOps ops;
  if (!Threadhandler::StartEngine(&ops)) return -1;
  // The ports as the last scan saw them, so that the ticks find nothing new
  // (a new port would mean the 4000 ms pause and the probes).
  Devicesetupz::ListBridgePorts(Protocol::BridgeNames(), Protocol::LastPortList());
  Devicesetupz::SortPortsByNumber(Protocol::LastPortList());
  auto tick = [] {
    Comand_class::WriteScript(ActionScripts::PortScan());
    Comand_class::BeginScript();
    Threadhandler::WakeEngine();
  };
  // A tick that finds the engine still busy waits for it, as no tick of the
  // tool would start a second scan.
  auto wait_idle = [] {
    for (int i = 0; i < 5000 && !Threadhandler::EngineIsIdle(); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    return Threadhandler::EngineIsIdle();
  };
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  double start = 0;
  bool ok = true;
  for (int i = -20; i < ticks && ok; ++i) {  // the first 20 warm up
    if (i == 0) start = ProcessCpuMicros();
    next.tv_nsec += 2000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    ok = wait_idle();
    tick();
  }
  ok = ok && wait_idle();
  const double spent = ProcessCpuMicros() - start;
  // Every tick found the list it knew: no pause, no probe.
  ok = ok && Protocol::PortList() == Protocol::LastPortList();
  Threadhandler::StopEngine();
  return ok ? spent / ticks : -1;
}

void Row(const char* what, double us, const char* ratio) {
  // Ten ticks a second: share of one core = us * 10 / 1e6 * 100 %.
  std::printf("%-48s %12.2f %12.4f %s\n", what, us, us * 10.0 / 1e4, ratio);
}

}  // namespace

int main(int argc, char** argv) {
  // Only what the machine has: virtual ports would add work the reference
  // does not do.
  ::unsetenv("ZORBIN_VIRTUAL_PORTS");

  ScanTick none;
  Devicesetupz::SetSysfsRootForTest("");
  const double us_none = MicrosPerCall([&] { none.Run(); });
  std::vector<std::string> real_ports;
  Devicesetupz::ListBridgePorts(kBridgeNames, real_ports);

  testsupport::FakeSysfs sysfs;
  sysfs.AddUsbPort({"ttyUSB0", "1-1", "cp210x", "cp210x", "CP2102N USB to UART Bridge Controller", "10c4:ea60", 0});
  sysfs.AddUsbPort({"ttyUSB1", "1-2", "ch341-uart", "ch341", "USB Serial", "1a86:7523"});
  sysfs.AddUsbPort({"ttyUSB2", "1-3", "cp210x", "cp210x", "CP2102N USB to UART Bridge Controller", "10c4:ea60", 1});
  sysfs.AddUsbPort({"ttyUSB3", "1-4", "ch341-uart", "ch341", "USB Serial", "1a86:7523"});
  sysfs.AddPlainTty("ttyS0");
  Devicesetupz::SetSysfsRootForTest(sysfs.Root());
  ScanTick four;
  const double us_four = MicrosPerCall([&] { four.Run(); });
  std::vector<std::string> fake_ports;
  Devicesetupz::ListBridgePorts(kBridgeNames, fake_ports);
  Devicesetupz::SetSysfsRootForTest("");

  // The whole tick on the engine, with no converter and with four virtual
  // converters (each a converter of its own on a pseudo-terminal link).
  const double engine_none = EngineTickMicros(2000);
  char dir_template[] = "/tmp/zorbin-bench-XXXXXX";
  double engine_four = -1;
  if (::mkdtemp(dir_template)) {
    std::vector<std::unique_ptr<zorbin_sim::Simulator>> sims;
    std::string ports;
    for (int i = 0; i < 4; ++i) {
      zorbin_sim::Options options;
      options.link_path = std::string(dir_template) + "/ttyZorbin" + std::to_string(i);
      sims.push_back(std::make_unique<zorbin_sim::Simulator>(options));
      if (!sims.back()->Start()) std::fprintf(stderr, "simulator: %s\n", sims.back()->LastError().c_str());
      ports += (i ? ":" : "") + options.link_path;
    }
    ::setenv("ZORBIN_VIRTUAL_PORTS", ports.c_str(), 1);
    engine_four = EngineTickMicros(2000);
    ::unsetenv("ZORBIN_VIRTUAL_PORTS");
    for (auto& sim : sims) sim->Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_template, ec);
  }

  std::printf("Idle scan tick: list the bridge ports and compare with the last list as text\n");
  std::printf("(median of 9 batches of about 50 ms; share of one core at 10 ticks a second)\n\n");
  std::printf("%-48s %12s %12s %s\n", "case", "us/tick", "% of a core", "vs reference");
  char buf[64];

#ifdef ZORBIN_BENCH_QT_SERIALPORT
  QCoreApplication app(argc, argv);
  QtScanTick qt;
  const double us_qt = MicrosPerCall([&] { qt.Run(); });
  std::snprintf(buf, sizeof buf, "%.0fx cheaper", us_qt / us_none);
  Row("Devicesetupz, real /sys (no converter)", us_none, buf);
  std::snprintf(buf, sizeof buf, "%.0fx cheaper", us_qt / us_four);
  Row("Devicesetupz, fake sysfs (4 converters)", us_four, buf);
  std::snprintf(buf, sizeof buf, "%.0fx cheaper", us_qt / engine_none);
  Row("whole engine tick, no converter", engine_none, buf);
  std::snprintf(buf, sizeof buf, "%.0fx cheaper", us_qt / engine_four);
  Row("whole engine tick, 4 virtual converters", engine_four, buf);
  Row("QSerialPortInfo::availablePorts(), real /sys", us_qt, "reference");
  std::printf("\nports found: real /sys %zu bridge, fake sysfs %zu bridge, Qt %d serial (all makers)\n",
              real_ports.size(), fake_ports.size(), qt.ports_seen);
  const double worst = us_qt / std::max({us_none, us_four, engine_none, engine_four});
  std::printf("target: at least 20x cheaper than the reference -> %s (worst case %.0fx)\n",
              worst >= 20.0 ? "met" : "NOT met", worst);
  const struct {
    const char* what;
    double us;
  } rows[] = {{"scan tick, listing only, no converter", us_none},
              {"scan tick, listing only, 4 converters (fake sysfs)", us_four},
              {"scan tick, whole engine tick, no converter", engine_none},
              {"scan tick, whole engine tick, 4 virtual converters", engine_four}};
  for (const auto& r : rows) {
    const bool valid = r.us > 0;
    bench::Row(
        r.what, valid ? bench::Format("%.1f us", r.us) : "-", bench::Format("%.0f us (Qt availablePorts)", us_qt),
        valid ? bench::Format("%.0fx cheaper", us_qt / r.us) : "-", ">= 20x cheaper", valid && us_qt / r.us >= 20.0);
  }
  bench::FlushRows();
  std::printf(
      "note: Qt reads the real /sys of this machine; the 4-converter row reads a fake tree,\n"
      "      so its ratio sets 4 converters of ours against the machine's own port set in Qt.\n");
#else
  (void)argc;
  (void)argv;
  (void)buf;
  Row("Devicesetupz, real /sys (no converter)", us_none, "-");
  Row("Devicesetupz, fake sysfs (4 converters)", us_four, "-");
  Row("whole engine tick, no converter", engine_none, "-");
  Row("whole engine tick, 4 virtual converters", engine_four, "-");
  std::printf("\nQt SerialPort reference not built (needs the Qt window build and Qt6 SerialPort).\n");
  std::printf("ports found: real /sys %zu bridge, fake sysfs %zu bridge\n", real_ports.size(), fake_ports.size());
#endif
  return 0;
}
