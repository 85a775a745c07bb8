// Many converters: zorbin-cli apply writing 1, 4 and 8 virtual converters at
// once, each on its own link paced at 19200 baud 8N1 (wall time of the whole
// program run, and its ratio to one converter's), and the station from a
// converter's plug-in to its "written and verified" line, next to the settle
// time plus the wire time of one converter's write.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/cli_program.h"
#include "tools/zorbin-sim/simulator.h"

namespace {

using bench::SettingsFile;
using bench::StartCli;
using bench::WaitCli;
using Clock = std::chrono::steady_clock;

constexpr double kMsPerByte = 0.521;  // 10 bits a byte at 19200 baud
constexpr int kRounds = 7;
constexpr int kStationRounds = 5;
// Passed to the station as --settle and also part of its target, so the two cannot drift apart.
constexpr int kSettleMs = 4000;  // the station's default

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Wire time of what a converter heard and said, and whether any exchange
// of it went wrong.
struct Wire {
  double ms = 0;
  bool retried = false;
};

// Adds up the whole log, so the caller clears it before the run to be measured. An 8-byte request
// with a 12-byte reply adds 20 x 0.521 = 10.42 ms. A single entry with a note, a bad CRC or no
// reply marks the run as retried.
Wire WireOf(zorbin_sim::Simulator& sim) {
  Wire w;
  for (const auto& e : sim.Log()) {
    w.ms += static_cast<double>(e.frame.size() + e.reply.size()) * kMsPerByte;
    if (!e.note.empty() || !e.crc_ok || e.reply.empty()) w.retried = true;
  }
  return w;
}

// Owns the simulators and stops them when it goes out of scope. They are held by pointer, so a
// reference from operator[] stays valid when Add grows the vector.
class Converters {
 public:
  explicit Converters(const std::string& dir) : dir_(dir) {}
  ~Converters() {
    for (auto& s : sims_) s->Stop();
  }
  bool Add(int n) {
    for (int i = 0; i < n; ++i) {
      zorbin_sim::Options options;
      // The number is the count before this simulator is added, so links start at ttyZorbin0 and a
      // further Add carries on from the last one.
      options.link_path = dir_ + "/ttyZorbin" + std::to_string(sims_.size());
      options.pacing = true;
      sims_.push_back(std::make_unique<zorbin_sim::Simulator>(options));
      if (!sims_.back()->Start()) {
        std::fprintf(stderr, "simulator: %s\n", sims_.back()->LastError().c_str());
        return false;
      }
    }
    return true;
  }
  // Joins the links of the first n simulators with colons; n must not exceed the number added. For
  // two: "DIR/ttyZorbin0:DIR/ttyZorbin1".
  std::string Ports(std::size_t n) const {
    std::string ports;
    for (std::size_t i = 0; i < n; ++i) ports += (ports.empty() ? "" : ":") + sims_[i]->options().link_path;
    return ports;
  }
  zorbin_sim::Simulator& operator[](std::size_t i) { return *sims_[i]; }

 private:
  std::string dir_;
  std::vector<std::unique_ptr<zorbin_sim::Simulator>> sims_;
};

struct ApplyFigures {
  int converters = 0;
  double median_ms = 0;
  double wire_ms = 0;  // median over the rounds of the slowest converter's wire time
  int failures = 0;
  bool retried = false;
};

// Runs kRounds + 1 times and keeps the times of all but the first. Only the first n simulators are
// reset and offered to the program; the others stay idle.
ApplyFigures MeasureApply(Converters& sims, int n, const std::string& file) {
  ApplyFigures f;
  f.converters = n;
  std::vector<double> runs, wires;
  for (int r = 0; r <= kRounds; ++r) {
    for (int i = 0; i < n; ++i) {
      sims[static_cast<std::size_t>(i)].ClearLog();
      // Back to the defaults before the clock starts, so that no round finds the settings the
      // previous one wrote.
      sims[static_cast<std::size_t>(i)].SetState(zorbin_sim::DefaultState());
    }
    const auto start = Clock::now();
    const int status = WaitCli(StartCli({"apply", file, "--all"}, sims.Ports(static_cast<std::size_t>(n))));
    const double ms = MsSince(start);
    if (status != 0) ++f.failures;
    double slowest = 0;
    for (int i = 0; i < n; ++i) {
      const Wire w = WireOf(sims[static_cast<std::size_t>(i)]);
      // The converters are written side by side, so the longest wire time is the one to hold
      // against the run, not the sum.
      slowest = std::max(slowest, w.ms);
      f.retried = f.retried || w.retried;
    }
    // Skips only the timings: a failure or retry in the warm-up run has already been counted
    // above.
    if (r == 0) continue;  // the first run warms the caches
    runs.push_back(ms);
    wires.push_back(slowest);
  }
  f.median_ms = bench::Median(runs);
  f.wire_ms = bench::Median(wires);
  return f;
}

// Reads what the station prints until a line holds `text` or `bound` passes;
// the moment it arrived, or nothing.
bool WaitForLine(int fd, std::string& buffer, const std::string& text, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  for (;;) {
    // The buffer is searched before the deadline is tested, so a line that has already been read
    // counts even when time is up.
    const std::size_t at = buffer.find(text);
    if (at != std::string::npos) {
      const std::size_t end = buffer.find('\n', at);
      // A match whose line end has not arrived yet is left in the buffer, and reading goes on.
      if (end != std::string::npos) {
        // Drops everything through the matched line, so the next call cannot find it again; later
        // output stays for that call.
        buffer.erase(0, end + 1);
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // Zero means that the station's output has ended, so no further line can come.
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace

// Returns 1 only when the setup fails. A missed target or a failed write shows in the report rows,
// not in the exit status.
int main() {
  ::signal(SIGPIPE, SIG_IGN);
  char dir_template[] = "/tmp/zorbin-batch-bench-XXXXXX";
  if (!::mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::string file = dir + "/settings.cfg";
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // program reads it.
  std::ofstream(file, std::ios::binary) << SettingsFile();

  // --- apply at once ---------------------------------------------------
  std::vector<ApplyFigures> figures;
  {
    // The scope stops these eight simulators before the station part creates its own under the
    // same link name.
    Converters sims(dir);
    if (!sims.Add(8)) return 1;
    for (int n : {1, 4, 8}) figures.push_back(MeasureApply(sims, n, file));
  }
  std::printf(
      "zorbin-cli apply FILE --all over 1, 4 and 8 virtual converters, each on its own link paced at 19200 baud\n"
      "8N1, all written at once (one worker process each); %d rounds after a first that warms up, each from the\n"
      "converters' defaults (the mode tab runs). run = the whole program run; wire = the slowest converter's\n"
      "request and reply bytes x 0.521 ms.\n\n",
      kRounds);
  std::printf("%-11s %12s %12s %14s %9s %8s\n", "converters", "run ms", "wire ms", "vs one conv.", "failures",
              "retried");
  // The loop above measures one converter first, so the front entry is the baseline for the
  // ratios.
  const double one = figures.front().median_ms;
  for (const ApplyFigures& f : figures)
    std::printf("%-11d %12.1f %12.1f %14.3f %9d %8s\n", f.converters, f.median_ms, f.wire_ms, f.median_ms / one,
                f.failures, f.retried ? "yes" : "no");
  // One failure or retry at any size fails the rows for 4 and 8 converters, since their ratios
  // rest on the single-converter run too.
  bool clean = true;
  for (const ApplyFigures& f : figures) clean = clean && f.failures == 0 && !f.retried;
  for (const ApplyFigures& f : figures) {
    if (f.converters == 1) {
      bench::Row("cli apply at once, 1 converter: run", bench::Format("%.1f ms", f.median_ms),
                 bench::Format("%.1f ms wire", f.wire_ms), bench::Format("%.3f", f.median_ms / f.wire_ms), "-",
                 f.failures == 0 && !f.retried);
      continue;
    }
    // Only the run with eight has a limit: if one converter takes 1000 ms, eight may take 1300 ms.
    const bool target = f.converters == 8;
    bench::Row("cli apply at once, " + std::to_string(f.converters) + " converters: run",
               bench::Format("%.1f ms", f.median_ms), bench::Format("%.1f ms one converter", one),
               bench::Format("%.3f", f.median_ms / one), target ? "<= 1.3" : "-",
               clean && (!target || f.median_ms <= 1.3 * one));
  }

  // --- the station -----------------------------------------------------
  std::vector<double> plug_to_written, wires;
  int station_failures = 0;
  {
    Converters sims(dir + "/");
    if (!sims.Add(1)) return 1;
    // Unplugged before the station starts, so that the first round measures a real plug-in too.
    sims[0].Unplug();
    int out[2];
    if (::pipe(out) != 0) return 1;
    // The station prints into the pipe. This process then closes its own copy of the write end;
    // while that stayed open, a read could not report the end of the output.
    const pid_t station =
        StartCli({"station", file, "--no-color", "--settle", std::to_string(kSettleMs)}, sims.Ports(1), out[1]);
    ::close(out[1]);
    std::string buffer;
    for (int r = 0; r <= kStationRounds; ++r) {
      sims[0].SetState(zorbin_sim::DefaultState());
      // Cleared while the converter is unplugged, so that the log read after the wait belongs to
      // this plug-in alone.
      sims[0].ClearLog();
      const auto plugged = Clock::now();
      sims[0].Plug();
      if (!WaitForLine(out[0], buffer, "written and verified", std::chrono::seconds(30))) {
        ++station_failures;
        break;
      }
      const double ms = MsSince(plugged);
      const Wire w = WireOf(sims[0]);
      // Unlike the timings, retries count from the warm-up round on.
      if (w.retried) ++station_failures;
      if (r > 0) {
        plug_to_written.push_back(ms);
        wires.push_back(w.ms);
      }
      sims[0].Unplug();
      // Long enough for the station to see the converter gone.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ::kill(station, SIGINT);
    WaitCli(station);
    ::close(out[0]);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  const double median = bench::Median(plug_to_written);
  const double wire = bench::Median(wires);
  // The 15 percent allowance covers the wire time only, as the settle time is fixed: 600 ms of
  // wire gives 4000 + 690 + 100 = 4790 ms.
  const double target = kSettleMs + 1.15 * wire + 100.0;
  std::printf(
      "\nzorbin-cli station FILE over one virtual converter paced at 19200 baud, plugged in %d times after a\n"
      "first that warms up: from the plug-in to the converter's \"written and verified\" line on stdout.\n",
      kStationRounds);
  std::printf("median %.1f ms; settle %d ms + wire %.1f ms; target %.1f ms; failures %d\n", median, kSettleMs, wire,
              target, station_failures);
  bench::Row("cli station, plug-in to written", bench::Format("%.1f ms", median),
             "settle " + std::to_string(kSettleMs) + " ms" + bench::Format(" + %.1f ms wire", wire),
             bench::Format("%.3f", median / (kSettleMs + wire)), bench::Format("<= %.1f ms", target),
             station_failures == 0 && median <= target);
  bench::FlushRows();
  return 0;
}
