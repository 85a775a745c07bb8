// Shared by the benchmark programs: medians, readings from /proc, and the
// result rows that scripts/bench gathers from every program into one table.
// A row is one line on standard output:
//   @row <TAB> measure <TAB> measured <TAB> reference <TAB> ratio <TAB> target <TAB> met|MISSED
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

inline std::vector<std::string>& PendingRows() {
  static std::vector<std::string> rows;
  return rows;
}

// One row of the common table, kept until FlushRows so that the rows follow
// the program's own report. `ratio_text` is measured over reference.
inline void Row(const std::string& measure, const std::string& measured, const std::string& reference,
                const std::string& ratio_text, const std::string& target, bool met) {
  PendingRows().push_back("@row\t" + measure + "\t" + measured + "\t" + reference + "\t" + ratio_text + "\t" + target +
                          "\t" + (met ? "met" : "MISSED"));
}

inline void FlushRows() {
  if (!PendingRows().empty()) std::printf("\n");
  for (const std::string& row : PendingRows()) std::printf("%s\n", row.c_str());
  PendingRows().clear();
  std::fflush(stdout);
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when absent.
inline long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    long kb = -1;
    value >> kb;
    return kb;
  }
  return -1;
}

inline long SelfStatusKb(const std::string& field) { return StatusKb(::getpid(), field); }

// utime + stime of a whole process (all its threads), in seconds; -1 when
// the process is gone.
inline double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return -1;
  // The command name may hold blanks and parentheses: fields count from the
  // last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Processor time of all present threads of a process from the scheduler's
// own nanosecond account (/proc/<pid>/task/*/schedstat), in seconds; a
// cross-check of CpuSeconds, whose unit is a clock tick.
inline double SchedSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  bool any = false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(entry.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) {
      total += static_cast<double>(ns) / 1e9;
      any = true;
    }
  }
  return any ? total : -1;
}

}  // namespace bench
