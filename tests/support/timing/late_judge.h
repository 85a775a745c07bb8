// Telling a scheduling stall of a test's own converter from a fault of the
// tool: the judgement a test makes of the converter's frame log before it
// runs a case again whose verdict depends on the tool's 50 ms reply window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/zorbin-sim/simulator.h"

namespace testsupport {

// The tool's reply window, against which the converter's speed is judged.
constexpr double kToolReplyWindowMs = 50;

// Why the converter's frame log shows it (or the pseudo-terminal between it
// and the tool) too slow for the tool's reply window, or the tool asking
// again for an answer that was given cleanly; "" when it shows neither.
// Waits (bounded) first until the converter has taken and answered what
// reached it: behind a stall, the tool's last requests may still be on
// their way when the case has already failed.
std::string WhyLate(zorbin_sim::Simulator& sim);

// The log with the converter's times, one frame a line, for a failure message.
std::string TimedLog(const std::vector<zorbin_sim::FrameLogEntry>& log);

// Runs `attempt` until it passes, at most `attempts` times. A failed attempt
// is run again only when `late` (asked right after it) names a stall of the
// test's own converter; `reset` then puts the fixture back as it was before
// the first attempt, and the repeat is told on standard output with the
// reason and the first failure. A failure whose converter was on time, or
// one of the last attempt, is reported as it stands. True when an attempt
// passed.
bool RepeatWhenLate(const std::string& what, const std::function<void()>& attempt,
                    const std::function<std::string()>& late, const std::function<void()>& reset, int attempts = 3);

}  // namespace testsupport
