// zorbin-cli's read-only checks against virtual converters paced at 19200
// baud: doctor over 8 converters next to list over the same 8 (doctor adds
// the system's facts of each port to the probe and identification list
// does), and verify of one converter next to the read --json it is built on
// (verify adds loading the file and comparing). Whole program runs, medians.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/cli_program.h"
#include "tools/zorbin-sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConverters = 8;
constexpr int kRounds = 9;

// The median time of the program run with `args`, and whether every run
// ended with `status`.
double MedianRun(const std::vector<std::string>& args, const std::string& ports, int status, bool* ok) {
  std::vector<double> ms;
  for (int r = 0; r < kRounds; ++r) {
    const auto start = Clock::now();
    const int got = bench::WaitCli(bench::StartCli(args, ports));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (got != status) *ok = false;
  }
  return bench::Median(ms);
}

}  // namespace

int main() {
  char dir_template[] = "/tmp/zorbin-cli-checks-bench-XXXXXX";
  if (!::mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::string file = dir + "/settings.cfg";
  std::ofstream(file, std::ios::binary) << bench::SettingsFile();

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
  const std::string first = dir + "/ttyZorbin0";
  bool ok = true;
  // The converter holds the file's settings, so that verify agrees (0).
  if (bench::WaitCli(bench::StartCli({"write", first, file}, first)) != 0) ok = false;

  const double list_ms = MedianRun({"list"}, ports, 0, &ok);
  const double doctor_ms = MedianRun({"doctor"}, ports, 0, &ok);
  const double read_ms = MedianRun({"read", "--json", first}, first, 0, &ok);
  const double verify_ms = MedianRun({"verify", first, file}, first, 0, &ok);

  std::printf("zorbin-cli checks, %d converters paced at 19200 baud, median of %d runs\n", kConverters, kRounds);
  std::printf("  list   (8 converters): %7.1f ms\n", list_ms);
  std::printf("  doctor (8 converters): %7.1f ms\n", doctor_ms);
  std::printf("  read --json (1):       %7.1f ms\n", read_ms);
  std::printf("  verify (1):            %7.1f ms\n", verify_ms);
  if (!ok) std::printf("  a run ended with an unexpected status\n");

  bench::Row("cli doctor, 8 converters", bench::Format("%.1f ms", doctor_ms), bench::Format("%.1f ms list", list_ms),
             bench::Format("%.3f", doctor_ms / list_ms), "<= 1.5 x list", ok && doctor_ms <= 1.5 * list_ms);
  bench::Row("cli verify, 1 converter", bench::Format("%.1f ms", verify_ms),
             bench::Format("%.1f ms read --json", read_ms), bench::Format("%.3f", verify_ms / read_ms),
             "<= 1.05 x read", ok && verify_ms <= 1.05 * read_ms);
  bench::FlushRows();
  sims.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ok ? 0 : 1;
}
