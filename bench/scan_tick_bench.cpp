// Cost of one idle scan tick (list the bridge ports, compare with the last
// list as text), run ten times a second while the tool is idle: our sysfs
// listing with no converter and with four (fake sysfs tree), side by side
// with listing the same ports through Qt's QSerialPortInfo::availablePorts().
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "link/devicesetupz.h"
#include "tests/support/fake_sysfs.h"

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
  Row("QSerialPortInfo::availablePorts(), real /sys", us_qt, "reference");
  std::printf("\nports found: real /sys %zu bridge, fake sysfs %zu bridge, Qt %d serial (all makers)\n",
              real_ports.size(), fake_ports.size(), qt.ports_seen);
  const double worst = us_qt / std::max(us_none, us_four);
  std::printf("target: at least 20x cheaper than the reference -> %s (worst case %.0fx)\n",
              worst >= 20.0 ? "met" : "NOT met", worst);
  std::printf("note: Qt reads the real /sys of this machine; the 4-converter row reads a fake tree,\n"
              "      so its ratio sets 4 converters of ours against the machine's own port set in Qt.\n");
#else
  (void)argc;
  (void)argv;
  (void)buf;
  Row("Devicesetupz, real /sys (no converter)", us_none, "-");
  Row("Devicesetupz, fake sysfs (4 converters)", us_four, "-");
  std::printf("\nQt SerialPort reference not built (needs the Qt window build and Qt6 SerialPort).\n");
  std::printf("ports found: real /sys %zu bridge, fake sysfs %zu bridge\n", real_ports.size(), fake_ports.size());
#endif
  return 0;
}
