// The running tool, measured from outside: the zorbin program under the
// offscreen platform, once with no converter and once with four virtual
// converters (zorbin-sim programs named in ZORBIN_VIRTUAL_PORTS). After the
// start-up has settled (with converters: the 4000 ms pause, the probes and
// the connect), the processor time the tool uses over the measuring window
// (utime + stime of /proc/<pid>/stat) and its resident memory (VmRSS at the
// start and end of the window, VmHWM) are read. The idle tool runs a port
// scan script ten times a second, so the window also shows whether memory
// grows with scripts.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kCpuBudgetPercent = 0.3;
constexpr double kMemoryBudgetMb = 60.0;

// Starts `argv` with the current environment changed by `set` ("NAME=value")
// and without the variables named in `unset`.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& set,
            const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : unset) drop = drop || u == name;
    for (const auto& s : set) drop = drop || s.substr(0, s.find('=')) == name;
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The programs' chatter would break into the report.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Terminate(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// One line to a converter's control socket; the answer line, "" on failure.
std::string Control(const std::string& socket_path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string out = line + "\n";
    if (::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
    }
  }
  ::close(fd);
  return answer;
}

long LogCount(const std::string& socket_path) {
  const std::string answer = Control(socket_path, "log-count");
  if (answer.rfind("ok ", 0) != 0) return -1;
  return std::stol(answer.substr(3));
}

struct Reading {
  double cpu_percent = 0;
  double cpu_seconds = 0;
  double sched_percent = 0;
  double seconds = 0;
  long rss_start_kb = 0, rss_end_kb = 0, hwm_kb = 0;
  long anon_start_kb = 0, anon_end_kb = 0;  // RssAnon: heap and other private memory
  bool alive = false;
};

// Measures the running tool over `seconds`.
Reading Measure(pid_t pid, double seconds) {
  Reading r;
  const double cpu0 = bench::CpuSeconds(pid);
  const double sched0 = bench::SchedSeconds(pid);
  r.rss_start_kb = bench::StatusKb(pid, "VmRSS");
  r.anon_start_kb = bench::StatusKb(pid, "RssAnon");
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu1 = bench::CpuSeconds(pid);
  const double sched1 = bench::SchedSeconds(pid);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.rss_end_kb = bench::StatusKb(pid, "VmRSS");
  r.anon_end_kb = bench::StatusKb(pid, "RssAnon");
  r.hwm_kb = bench::StatusKb(pid, "VmHWM");
  r.alive = cpu0 >= 0 && cpu1 >= 0;
  r.cpu_seconds = cpu1 - cpu0;
  r.cpu_percent = 100.0 * r.cpu_seconds / r.seconds;
  r.sched_percent = 100.0 * (sched1 - sched0) / r.seconds;
  return r;
}

void Report(const std::string& what, const Reading& r) {
  std::printf("%-20s %7.1f s %8.3f s %8.3f %% %8.3f %% %10.1f %10.1f %10.1f\n", what.c_str(), r.seconds, r.cpu_seconds,
              r.cpu_percent, r.sched_percent, static_cast<double>(r.rss_start_kb) / 1024.0,
              static_cast<double>(r.rss_end_kb) / 1024.0, static_cast<double>(r.hwm_kb) / 1024.0);
  bench::Row("tool CPU, " + what, bench::Format("%.3f %% of a core", r.cpu_percent),
             bench::Format("%.1f %% budget", kCpuBudgetPercent),
             bench::Format("%.3f", r.cpu_percent / kCpuBudgetPercent), "< 0.3 %",
             r.alive && r.cpu_percent < kCpuBudgetPercent);
  bench::Row("tool VmHWM, " + what, bench::Format("%.1f MB", static_cast<double>(r.hwm_kb) / 1024.0),
             bench::Format("%.0f MB budget", kMemoryBudgetMb),
             bench::Format("%.3f", static_cast<double>(r.hwm_kb) / 1024.0 / kMemoryBudgetMb), "<= 60 MB",
             r.alive && static_cast<double>(r.hwm_kb) / 1024.0 <= kMemoryBudgetMb);
  // A leak shows in the private memory; the file-backed part of VmRSS also
  // grows when a library page is first touched.
  const long growth = r.anon_end_kb - r.anon_start_kb;
  bench::Row("tool memory growth over the idle scans, " + what,
             bench::Format("RssAnon %+.0f kB", static_cast<double>(growth)) +
                 bench::Format(", VmRSS %+.0f kB", static_cast<double>(r.rss_end_kb - r.rss_start_kb)),
             bench::Format("RssAnon %.1f MB at start", static_cast<double>(r.anon_start_kb) / 1024.0),
             bench::Format("%.3f", static_cast<double>(r.anon_end_kb) / static_cast<double>(r.anon_start_kb)),
             "RssAnon <= +64 kB", r.alive && growth <= 64);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  char dir_template[] = "/tmp/zorbin-bench-XXXXXX";
  if (!::mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::vector<std::string> qt_env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir};
  int status = 0;

  std::printf("The zorbin program running idle under QT_QPA_PLATFORM=offscreen, measured over %.0f s\n\n", seconds);
  std::printf("%-20s %9s %10s %10s %10s %10s %10s %10s\n", "case", "window", "CPU time", "of a core", "schedstat",
              "RSS MB at", "RSS MB at", "VmHWM MB");
  std::printf("%-20s %9s %10s %10s %10s %10s %10s\n", "", "", "stat", "stat", "cross-check", "start", "end");

  // No converter.
  {
    const pid_t tool = Spawn({ZORBIN_PROGRAM}, qt_env, {"ZORBIN_VIRTUAL_PORTS"});
    if (tool <= 0) {
      std::fprintf(stderr, "zorbin did not start\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const Reading r = Measure(tool, seconds);
    Terminate(tool);
    Report("no converter", r);
    if (!r.alive) status = 1;
  }

  // Four virtual converters, each its own program.
  {
    std::vector<pid_t> sims;
    std::vector<std::string> links, sockets;
    std::string ports;
    for (int i = 0; i < 4; ++i) {
      links.push_back(dir + "/ttyZorbin" + std::to_string(i));
      sockets.push_back(dir + "/control" + std::to_string(i));
      sims.push_back(Spawn({ZORBIN_SIM_PROGRAM, "--link", links.back(), "--control", sockets.back()}, {}, {}));
      ports += (i ? ":" : "") + links.back();
    }
    bool up = false;
    for (int t = 0; t < 200 && !up; ++t) {
      up = true;
      for (const auto& s : sockets) up = up && LogCount(s) >= 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    pid_t tool = -1;
    Reading r;
    long frames_before = -1, frames_after = -1;
    if (up) {
      std::vector<std::string> env = qt_env;
      env.push_back("ZORBIN_VIRTUAL_PORTS=" + ports);
      tool = Spawn({ZORBIN_PROGRAM}, env, {});
      // Settled: every converter probed, the first one read (identification
      // and nine blocks), and no frame for a second; then a few seconds more
      // for the first idle ticks.
      const auto bound = Clock::now() + std::chrono::seconds(30);
      long last_total = -1;
      int quiet_checks = 0;
      while (Clock::now() < bound && quiet_checks < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long total = 0;
        bool probed = LogCount(sockets[0]) >= 12;
        for (const auto& s : sockets) {
          const long n = LogCount(s);
          probed = probed && n >= 1;
          total += n;
        }
        quiet_checks = probed && total == last_total ? quiet_checks + 1 : 0;
        last_total = total;
      }
      if (quiet_checks >= 10) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        frames_before = last_total;
        r = Measure(tool, seconds);
        frames_after = 0;
        for (const auto& s : sockets) frames_after += LogCount(s);
      }
    }
    Terminate(tool);
    for (pid_t s : sims) Terminate(s);
    if (frames_before < 0) {
      std::fprintf(stderr, "the tool did not settle with four converters\n");
      bench::Row("tool CPU, four converters", "-", "-", "-", "< 0.3 %", false);
      status = 1;
    } else {
      Report("four converters", r);
      std::printf("\nframes the four converters received: %ld at the start of the window, %ld at its end\n",
                  frames_before, frames_after);
      if (!r.alive) status = 1;
    }
  }
  bench::FlushRows();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
