// How fast the engine stops, wherever its thread is waiting: idle, awaiting
// a reply (a stored-block write, whose read timeout is 500 ms), in the
// 4000 ms pause of the scan for a new port, and while the updater program
// runs. The real device steps run against the virtual converter; the window
// is a stand-in that has the converter selected. Each case is repeated on a
// fresh engine.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "device/action_scripts.h"
#include "device/steps.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "engine/window_ops.h"
#include "tools/zorbin-sim/simulator.h"
#include "update/winprocess.h"

#include "bench/bench_engine.h"

namespace {

using bench::SelectedPortOps;
using bench::WaitIdle;

using Clock = std::chrono::steady_clock;
using namespace Comand_class;
constexpr int kRepeats = 9;
constexpr double kBudgetMs = 110.0;

// Starts a fresh engine, lets `begin` put its thread into the wait under
// test, and times StopEngine. -1 when the engine was not where it should be.
double TimeStop(SelectedPortOps& ops, const std::function<bool()>& begin) {
  Protocol::ResetStepTables();
  Protocol::RegisterDeviceSteps();
  if (!Threadhandler::StartEngine(&ops)) return -1;
  const bool ready = begin();
  const auto t0 = Clock::now();
  Threadhandler::StopEngine();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return ready ? ms : -1;
}

void Launch(const std::vector<StepEntry>& steps) {
  WriteScript(steps);
  BeginScript();
  Threadhandler::WakeEngine();
}

}  // namespace

int main() {
  char dir_template[] = "/tmp/zorbin-bench-XXXXXX";
  if (!::mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::string link = dir + "/ttyZorbin0";
  ::setenv("ZORBIN_VIRTUAL_PORTS", link.c_str(), 1);
  zorbin_sim::Options options;
  options.link_path = link;
  zorbin_sim::Simulator sim(options);
  if (!sim.Start()) {
    std::fprintf(stderr, "simulator: %s\n", sim.LastError().c_str());
    return 1;
  }
  SelectedPortOps ops("USB-SERIAL CH340 (" + link + ")");

  // A stand-in updater that runs for two seconds.
  const std::string updater = dir + "/updater";
  {
    std::ofstream(updater) << "#!/bin/sh\nexec sleep 2\n";
    ::chmod(updater.c_str(), 0755);
  }
  Winprocess::SetUpdaterPath(updater);

  struct Case {
    const char* name;
    std::function<bool()> begin;
  };
  const std::vector<Case> cases = {
      {"idle", [] { return WaitIdle(std::chrono::seconds(5)); }},
      {"mid-exchange (awaiting a reply)",
       [&] {
         sim.ClearLog();
         sim.Silence(true);
         Launch({{StepOpenPort}, {StepWriteBlock, Zorbin_data::BlockKeysLow}, {StepClosePort}});
         // The request has arrived; the engine now waits up to 500 ms for
         // an answer that will not come.
         const bool sent = sim.WaitForLog(1, std::chrono::seconds(5));
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         const bool busy = !Threadhandler::EngineIsIdle();
         sim.Silence(false);
         return sent && busy;
       }},
      {"mid-4000 ms pause (new port)",
       [] {
         // A fresh engine has no last port list: the converter is new.
         Launch(ActionScripts::PortScan());
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         return !Threadhandler::EngineIsIdle();
       }},
      {"during the updater",
       [] {
         Launch(ActionScripts::RunUpdater());
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         return !Threadhandler::EngineIsIdle();
       }},
  };

  std::printf(
      "Engine stop (StopEngine on the window's side until the exchange thread has ended),\n"
      "%d fresh engines per case\n\n",
      kRepeats);
  std::printf("%-36s %10s %10s %10s %s\n", "stopped while", "fastest", "median", "slowest", "");
  int status = 0;
  for (const Case& c : cases) {
    std::vector<double> times;
    int misplaced = 0;
    for (int i = 0; i < kRepeats; ++i) {
      const double ms = TimeStop(ops, c.begin);
      if (ms < 0)
        ++misplaced;
      else
        times.push_back(ms);
    }
    if (times.empty()) {
      std::printf("%-36s the engine never reached the wait\n", c.name);
      bench::Row(std::string("engine stop: ") + c.name, "-", "-", "-", "<= 110 ms", false);
      status = 1;
      continue;
    }
    const auto [fastest, slowest] = std::minmax_element(times.begin(), times.end());
    const double median = bench::Median(times);
    std::printf("%-36s %8.2fms %8.2fms %8.2fms%s\n", c.name, *fastest, median, *slowest,
                misplaced ? " (some runs not in the wait)" : "");
    bench::Row(std::string("engine stop: ") + c.name,
               bench::Format("%.2f ms", median) + bench::Format(" (slowest %.2f)", *slowest), "110 ms budget",
               bench::Format("%.3f", *slowest / kBudgetMs), "slowest <= 110 ms", *slowest <= kBudgetMs && !misplaced);
  }
  bench::FlushRows();

  Winprocess::ResetUpdaterForTest();
  sim.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
