// The reads of the connect script (identification 1 and 0, then the nine
// blocks) on the real engine and link against the virtual converter paced at
// 19200 baud: time from the wake-up to the engine idle again, next to the
// wire time of the 235 bytes those exchanges put on the line.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "image/device_image.h"
#include "tools/zorbin-sim/simulator.h"

#include "bench/bench_engine.h"

namespace {

using bench::SelectedPortOps;
using bench::WaitIdle;

using Clock = std::chrono::steady_clock;
using namespace Comand_class;
using namespace Zorbin_data;

constexpr double kMsPerByte = 0.521;  // 10 bits a byte at 19200 baud
constexpr int kRuns = 20;

}  // namespace

int main() {
  char dir[] = "/tmp/zorbin-bench-XXXXXX";
  if (!::mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  zorbin_sim::Options options;
  options.link_path = std::string(dir) + "/ttyZorbin0";
  options.pacing = true;
  zorbin_sim::Simulator sim(options);
  if (!sim.Start()) {
    std::fprintf(stderr, "simulator: %s\n", sim.LastError().c_str());
    return 1;
  }

  SelectedPortOps ops("USB-SERIAL CH340 (" + options.link_path + ")");
  Protocol::ResetStepTables();
  Protocol::RegisterDeviceSteps();
  if (!Threadhandler::StartEngine(&ops)) {
    std::fprintf(stderr, "engine did not start\n");
    return 1;
  }

  // Request and reply bytes of every exchange of the script.
  const std::vector<StepEntry> block_reads = ActionScripts::BlockReads();
  std::uint32_t wire_bytes =
      BuildIdentify(1).length + BuildIdentify(1).reply_length + BuildIdentify(0).length + BuildIdentify(0).reply_length;
  for (const StepEntry& e : block_reads)
    wire_bytes += BuildRead(e.argument).length + BuildRead(e.argument).reply_length;
  const double wire_ms = wire_bytes * kMsPerByte;
  const double target_ms = 1.15 * wire_ms + 10.0;

  // The connect script without the port check, the mode confirmation and the
  // display steps: only its reads.
  std::vector<StepEntry> script = {{StepOpenPort}, {StepReadInfo, 1}, {StepReadInfo, 0}};
  script.insert(script.end(), block_reads.begin(), block_reads.end());
  script.push_back({StepClosePort});

  std::vector<double> times;
  int failures = 0;
  for (int run = 0; run < kRuns; ++run) {
    sim.ClearLog();
    WriteScript(script);
    BeginScript();
    const auto start = Clock::now();
    Threadhandler::WakeEngine();
    if (!WaitIdle(std::chrono::seconds(10))) {
      std::fprintf(stderr, "script did not end\n");
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Every exchange answered at the first try, or the run does not count.
    if (sim.Log().size() != 11) {
      ++failures;
      continue;
    }
    times.push_back(ms);
  }
  // The same script without its reads: what opening and closing the port cost.
  std::vector<double> bare;
  for (int run = 0; run < kRuns; ++run) {
    WriteScript({{StepOpenPort}, {StepClosePort}});
    BeginScript();
    const auto start = Clock::now();
    Threadhandler::WakeEngine();
    if (!WaitIdle(std::chrono::seconds(10))) return 1;
    bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(bare.begin(), bare.end());

  Threadhandler::StopEngine();
  sim.Stop();
  ::rmdir(dir);

  if (times.empty()) {
    std::fprintf(stderr, "no run completed cleanly\n");
    return 1;
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("connect reads: 11 exchanges, %u bytes on the wire, %zu runs (%d with retries left out)\n\n", wire_bytes,
              times.size(), failures);
  std::printf("%-34s %10s\n", "measure", "ms");
  std::printf("%-34s %10.1f\n", "wire time (0.521 ms/byte)", wire_ms);
  std::printf("%-34s %10.1f\n", "target (1.15 x wire + 10 ms)", target_ms);
  std::printf("%-34s %10.1f\n", "script, fastest", times.front());
  std::printf("%-34s %10.1f\n", "script, median", median);
  std::printf("%-34s %10.1f\n", "script, slowest", times.back());
  std::printf("%-34s %10.2f\n", "median / wire", median / wire_ms);
  std::printf("%-34s %10.1f\n", "open + close alone, median", bare[bare.size() / 2]);
  std::printf("%-34s %10.1f\n", "converter turnaround (11 x 1 ms)", 11 * options.turnaround_ms);
  std::printf("\nmedian %s the target\n", median <= target_ms ? "meets" : "MISSES");
  // The converter's turnaround belongs to the reference, as in the window's
  // action benchmark.
  const double reference = wire_ms + 11 * options.turnaround_ms;
  bench::Row("connect reads on the engine alone (no window)", bench::Format("%.1f ms", median),
             bench::Format("%.1f ms", reference), bench::Format("%.3f", median / reference),
             bench::Format("<= %.1f ms", 1.15 * reference + 10.0), median <= 1.15 * reference + 10.0);
  bench::FlushRows();
  return 0;
}
