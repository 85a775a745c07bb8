// The repeat of a case whose converter was late, and the log texts it prints.
#include "support/timing/late_judge.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "support/converter/sim_fixture.h"

namespace testsupport {

// Each entry begins with its own line break, so the text can be appended directly to a failure
// message and an empty log adds nothing.
std::string TimedLog(const std::vector<zorbin_sim::FrameLogEntry>& log) {
  std::string out;
  char at[32];
  for (const auto& e : log) {
    std::snprintf(at, sizeof at, "%9.2f ms  ", e.t_ms);
    out += "\n  " + std::string(at) + HexBytes(e.frame) + " -> " +
           (e.reply.empty() ? std::string("(none)") : HexBytes(e.reply));
    if (!e.delivered_ms.empty()) {
      // The first and last delivery times bound the reply: one time gives "(out at 12.50 ms)",
      // several give "(out at 12.50..14.75 ms)".
      std::snprintf(at, sizeof at, " (out at %.2f", e.delivered_ms.front());
      out += at;
      if (e.delivered_ms.size() > 1) {
        std::snprintf(at, sizeof at, "..%.2f", e.delivered_ms.back());
        out += at;
      }
      out += " ms)";
    }
    if (!e.note.empty()) out += "  [" + e.note + "]";
  }
  return out;
}

bool RepeatWhenLate(const std::string& what, const std::function<void()>& attempt,
                    const std::function<std::string()>& late, const std::function<void()>& reset, int attempts) {
  // The inner block ends the interception before the verdict, so failures added further down reach
  // the real test result. Only failures raised on this thread are collected.
  for (int n = 1;; ++n) {
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      attempt();
    }
    bool failed = false;
    // Both fatal and non-fatal failures count; other results, such as a skip, do not cause a
    // repeat.
    for (int i = 0; i < failures.size(); ++i) failed = failed || failures.GetTestPartResult(i).failed();
    if (!failed) return true;
    // Asked before reset(), while the converter is still as the attempt left it. With 3 attempts,
    // late failures pause 250 ms and then 500 ms, and the third is reported; an empty reason ends
    // the loop at once.
    const std::string why = late();
    if (!why.empty() && n < attempts) {
      // Told, so that a run that needs this often shows it.
      std::string first = failures.GetTestPartResult(0).summary();
      std::replace(first.begin(), first.end(), '\n', ' ');
      std::cout << "[ REPEATED ] " << what << " (attempt " << n + 1 << " of " << attempts
                << "): the converter was late (" << why << "); it failed with: " << first.substr(0, 400) << std::endl;
      reset();
      // The load that holds a converter back comes in bursts.
      std::this_thread::sleep_for(std::chrono::milliseconds(250 * n));
      continue;
    }
    // Reported again with the original file and line, so the failure points into the case and not
    // at this helper.
    for (int i = 0; i < failures.size(); ++i) {
      const ::testing::TestPartResult& f = failures.GetTestPartResult(i);
      if (!f.failed()) continue;
      ADD_FAILURE_AT(f.file_name() ? f.file_name() : "?", f.line_number())
          << f.message() << (why.empty() ? "" : "\n(the converter was late in every attempt: " + why + ")");
    }
    return false;
  }
}

}  // namespace testsupport
