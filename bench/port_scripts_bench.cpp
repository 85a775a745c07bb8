// The window's action scripts through the platform's serial back end alone:
// the real engine, steps and link with a window that does nothing, against
// the virtual converter paced at 19200 baud behind the platform's port (a
// pseudo-terminal on Linux; under wine a COM port mapped to the Linux
// converter's pseudo-terminal, see tests/wine). Each script is timed from
// its wake-up until the engine is idle again, next to what the line and the
// converter cost: the wire time of every byte the converter logged, its
// turnaround per exchange and the script's own fixed pauses. The rest,
// divided by the exchanges, is what the tool's side costs per exchange: the
// figure to compare between the platforms.
#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_engine.h"
#include "device/action_scripts.h"
#include "device/step_ports.h"
#include "device/steps.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "tools/zorbin-sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMsPerByte = 10.0 * 1000.0 / 19200.0;  // 8N1: ten bits a byte
constexpr int kRounds = 11;

// ---- what differs between the platforms, outside the measurement ---------

#ifdef _WIN32
constexpr const char* kPlatform = "Win32 (under wine, COM port)";
// The broker of the tests assigns the converter its COM port.
std::string LinkPathHere() { return {}; }
void ListVirtualPort(const std::string& port) {
  const std::wstring wide(port.begin(), port.end());
  ::SetEnvironmentVariableW(L"ZORBIN_VIRTUAL_PORTS", wide.c_str());
}
void RemoveLinkFolder(const std::string&) {}
#else
constexpr const char* kPlatform = "Linux (pseudo-terminal)";
std::string LinkPathHere() {
  char dir[] = "/tmp/zorbin-bench-XXXXXX";
  if (!::mkdtemp(dir)) return {};
  return std::string(dir) + "/ttyZorbin0";
}
void ListVirtualPort(const std::string& port) { ::setenv("ZORBIN_VIRTUAL_PORTS", port.c_str(), 1); }
void RemoveLinkFolder(const std::string& link) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(link).parent_path(), ec);
}
#endif

struct Action {
  const char* name;
  ActionScripts::Script script;
};

std::vector<Action> Actions() {
  using namespace ActionScripts;
  return {
      {"read modes", ReadModes()},
      {"save modes", SaveModes()},
      {"mode tab", ModeTab(1)},
      {"option change", Option(Zorbin_data::SetPowerOn)},
      {"read keys", ReadKeys()},
      {"save keys", SaveKeys()},
      {"read baud rates", ReadBaudRates()},
      {"save baud rates", SaveBaudRates()},
      {"read whole configuration", ReadWholeConfiguration()},
  };
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::mutex g_pause_mutex;
double g_pauses_ms = 0;

}  // namespace

int main() {
  zorbin_sim::Options options;
  options.link_path = LinkPathHere();
  options.pacing = true;
  zorbin_sim::Simulator sim(options);
  if (!sim.Start()) {
    std::fprintf(stderr, "converter: %s\n", sim.LastError().c_str());
    return 1;
  }
  const std::string port = sim.options().link_path;
  ListVirtualPort(port);
  bench::SelectedPortOps ops("USB-SERIAL CH340 (" + port + ")");
  Protocol::ResetStepTables();
  Protocol::RegisterDeviceSteps();
  // The fixed pauses are waited out as in the tool, and counted.
  Protocol::SetStepPauseForTest([](unsigned ms) {
    {
      std::lock_guard<std::mutex> lock(g_pause_mutex);
      g_pauses_ms += ms;
    }
    return Threadhandler::PauseExchange(ms);
  });
  if (!Threadhandler::StartEngine(&ops)) {
    std::fprintf(stderr, "engine did not start\n");
    return 1;
  }

  // One untimed pass first: a program's first scripts also pay for what the
  // system sets up lazily (under wine, for a new process, noticeably so).
  for (const Action& action : Actions()) {
    Comand_class::WriteScript(action.script);
    Comand_class::BeginScript();
    Threadhandler::WakeEngine();
    if (!bench::WaitIdle(std::chrono::seconds(30))) return 1;
  }

  std::printf("action scripts through the serial back end: %s, converter paced at 19200 baud\n\n", kPlatform);
  std::printf("%-26s %5s %9s %9s %9s %9s %12s\n", "script", "exch", "line ms", "fastest", "median", "extra ms",
              "per exchange");
  std::vector<double> per_exchange_all;
  double line_total = 0, measured_total = 0;
  int exchanges_total = 0;
  for (const Action& action : Actions()) {
    std::vector<double> times;
    double line_ms = 0;
    int exchanges = 0;
    for (int round = 0; round < kRounds; ++round) {
      sim.ClearLog();
      {
        std::lock_guard<std::mutex> lock(g_pause_mutex);
        g_pauses_ms = 0;
      }
      Comand_class::WriteScript(action.script);
      Comand_class::BeginScript();
      const auto start = Clock::now();
      Threadhandler::WakeEngine();
      if (!bench::WaitIdle(std::chrono::seconds(30))) {
        std::fprintf(stderr, "%s did not end\n", action.name);
        return 1;
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      const auto log = sim.Log();
      bool clean = !log.empty();
      double bytes = 0;
      for (const auto& e : log) {
        clean = clean && !e.reply.empty() && e.note.empty();
        bytes += static_cast<double>(e.frame.size() + e.reply.size());
      }
      if (!clean) continue;  // a retry or a fault: not the script's cost
      std::lock_guard<std::mutex> lock(g_pause_mutex);
      exchanges = static_cast<int>(log.size());
      line_ms = bytes * kMsPerByte + exchanges * options.turnaround_ms + g_pauses_ms;
      times.push_back(ms);
    }
    if (times.empty()) {
      std::printf("%-26s no clean run\n", action.name);
      continue;
    }
    const double median = Median(times);
    const double extra = median - line_ms;
    std::printf("%-26s %5d %9.1f %9.1f %9.1f %9.1f %12.2f\n", action.name, exchanges, line_ms,
                *std::min_element(times.begin(), times.end()), median, extra, extra / exchanges);
    per_exchange_all.push_back(extra / exchanges);
    line_total += line_ms;
    measured_total += median;
    exchanges_total += exchanges;
  }
  // Where the time beyond the line goes: the port check (discovery), opening
  // and closing the port, and one exchange on a port already open.
  auto time_script = [&](const ActionScripts::Script& script) {
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
      Comand_class::WriteScript(script);
      Comand_class::BeginScript();
      const auto start = Clock::now();
      Threadhandler::WakeEngine();
      if (!bench::WaitIdle(std::chrono::seconds(30))) return -1.0;
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return Median(times);
  };
  using namespace Comand_class;
  const double check_ms = time_script({{StepCheckPort}});
  const double open_close_ms = time_script({{StepOpenPort}, {StepClosePort, 0}});
  ActionScripts::Script reads = {{StepOpenPort}};
  for (int i = 0; i < 9; ++i) reads.push_back({StepReadBlock, Zorbin_data::BlockKeyIndex});
  reads.push_back({StepClosePort, 0});
  const double reads_ms = time_script(reads);
  const double exchange_line_ms = (4 + 4) * kMsPerByte + options.turnaround_ms;  // 62 01 13 c -> 62 00 i c
  std::printf("\nwhere it goes (medians of %d):\n", kRounds);
  std::printf("  port check alone (discovery)        %8.2f ms\n", check_ms);
  std::printf("  open + close alone                  %8.2f ms\n", open_close_ms);
  std::printf("  one 4-byte exchange on an open port %8.2f ms (line and turnaround %.2f ms)\n",
              (reads_ms - open_close_ms) / 9, exchange_line_ms);

  Threadhandler::StopEngine();
  sim.Stop();
  RemoveLinkFolder(options.link_path);
  if (exchanges_total == 0) return 1;

  const double per_exchange = (measured_total - line_total) / exchanges_total;
  std::printf(
      "\nall scripts: %d exchanges, line %.1f ms, measured %.1f ms (%.3f x), %.2f ms a exchange beyond the line\n",
      exchanges_total, line_total, measured_total, measured_total / line_total, per_exchange);
  // The table row, as the other benchmarks print it (bench/bench_report.h).
  const double target = 1.15 * line_total + 10.0;
  char measured[32], reference[32], ratio[32], goal[32];
  std::snprintf(measured, sizeof measured, "%.1f ms", measured_total);
  std::snprintf(reference, sizeof reference, "%.1f ms", line_total);
  std::snprintf(ratio, sizeof ratio, "%.3f", measured_total / line_total);
  std::snprintf(goal, sizeof goal, "<= %.1f ms", target);
  std::printf("\n@row\taction scripts through the serial back end, %s (sum of medians)\t%s\t%s\t%s\t%s\t%s\n",
              kPlatform, measured, reference, ratio, goal, measured_total <= target ? "met" : "MISSED");
  std::fflush(stdout);
  return 0;
}
