// zorbin-cli apply --jobs 1 (one converter after another in one process)
// over N virtual converters paced at 19200 baud 8N1: the
// whole program run (start, probe, and for each converter the connect, the
// mode tab when needed, the three saves and the read-back), divided by N,
// next to the wire time of the requests and replies each converter received
// and sent, from the converters' own frame logs.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/cli_program.h"
#include "tools/zorbin-sim/simulator.h"

namespace {

using bench::RunCli;
using bench::SettingsFile;
using Clock = std::chrono::steady_clock;

constexpr double kMsPerByte = 0.521;  // 10 bits a byte at 19200 baud
constexpr int kConverters = 4;
constexpr int kRounds = 7;

struct Round {
  double ms = 0;          // the whole program run
  std::size_t bytes = 0;  // on the wire, all converters
  std::size_t exchanges = 0;
  bool retried = false;
  bool modes_selected = false;
};

}  // namespace

int main() {
  char dir_template[] = "/tmp/zorbin-cli-bench-XXXXXX";
  if (!::mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::string file = dir + "/settings.cfg";
  std::ofstream(file, std::ios::binary) << SettingsFile();

  std::vector<std::unique_ptr<zorbin_sim::Simulator>> sims;
  std::string ports;
  for (int i = 0; i < kConverters; ++i) {
    zorbin_sim::Options options;
    options.link_path = dir + "/ttyZorbin" + std::to_string(i);
    options.pacing = true;
    sims.push_back(std::make_unique<zorbin_sim::Simulator>(options));
    if (!sims.back()->Start()) {
      std::fprintf(stderr, "simulator: %s\n", sims.back()->LastError().c_str());
      return 1;
    }
    ports += (ports.empty() ? "" : ":") + options.link_path;
  }
  const double turnaround_ms = sims.front()->options().turnaround_ms;

  // The fixed cost of a run: the program starts, checks the file, finds no
  // converter and ends.
  std::vector<double> fixed;
  for (int r = 0; r < kRounds; ++r) {
    const auto start = Clock::now();
    RunCli({"apply", "--jobs", "1", file, "--all"}, dir + "/none");
    fixed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  // Round 0 finds the converters in their defaults (the mode tab runs);
  // the later rounds write the same file again.
  std::vector<Round> rounds;
  int failures = 0;
  for (int r = 0; r <= kRounds; ++r) {
    for (auto& s : sims) s->ClearLog();
    const auto start = Clock::now();
    const int status = RunCli({"apply", "--jobs", "1", file, "--all"}, ports);
    Round round;
    round.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status != 0) ++failures;
    for (auto& s : sims) {
      for (const auto& e : s->Log()) {
        round.bytes += e.frame.size() + e.reply.size();
        ++round.exchanges;
        if (!e.note.empty() || !e.crc_ok || e.reply.empty()) round.retried = true;
        if (e.frame.size() >= 3 && e.frame[0] == 0x61 && e.frame[2] == 0x30) round.modes_selected = true;
      }
    }
    rounds.push_back(round);
  }
  for (auto& s : sims) s->Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::printf(
      "zorbin-cli apply --jobs 1 FILE --all over %d virtual converters at 19200 baud 8N1, %d rounds after a first\n"
      "round that also selects the file's mode; time of the whole program run divided by the converters.\n"
      "wire = request and reply bytes in the converters' frame logs x 0.521 ms\n\n",
      kConverters, kRounds);
  std::printf("%-7s %9s %11s %9s %14s %14s %7s %8s\n", "round", "run ms", "exchanges", "bytes", "ms/converter",
              "wire ms/conv", "ratio", "retried");
  std::vector<double> per, wire, ratios;
  bool retried = false;
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    const Round& r = rounds[i];
    const double p = r.ms / kConverters;
    const double w = static_cast<double>(r.bytes) * kMsPerByte / kConverters;
    std::printf("%-7s %9.1f %11zu %9zu %14.1f %14.1f %7.3f %8s\n", i == 0 ? "first" : std::to_string(i).c_str(), r.ms,
                r.exchanges, r.bytes, p, w, p / w, r.retried ? "yes" : "no");
    if (i == 0) continue;
    per.push_back(p);
    wire.push_back(w);
    retried = retried || r.retried;
  }
  const double median = bench::Median(per);
  const double wire_ms = bench::Median(wire);
  const double target = 1.15 * wire_ms + 10.0;
  const double exchanges = static_cast<double>(rounds.back().exchanges) / kConverters;
  std::printf(
      "\nper converter: %.0f exchanges, converter turnaround %.1f ms (%.1f ms each, part of the measured time)\n",
      exchanges, exchanges * turnaround_ms, turnaround_ms);
  std::printf("fixed cost of a run (start, file check, no converter), median: %.1f ms\n", bench::Median(fixed));
  std::printf("first round (with the mode tab): %.1f ms per converter, wire %.1f ms\n", rounds[0].ms / kConverters,
              static_cast<double>(rounds[0].bytes) * kMsPerByte / kConverters);
  std::printf("runs that did not end with status 0: %d\n", failures);
  std::printf("median %.1f ms per converter, target %.1f ms: %s\n", median, target,
              median <= target && failures == 0 && !retried ? "met" : "MISSED");

  bench::Row("cli apply --jobs 1 --all, 4 converters: time per converter", bench::Format("%.1f ms", median),
             bench::Format("%.1f ms wire", wire_ms), bench::Format("%.3f", median / wire_ms),
             bench::Format("<= %.1f ms", target), median <= target && failures == 0 && !retried);
  bench::FlushRows();
  return 0;
}
