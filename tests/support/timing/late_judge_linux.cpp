// The lateness of an in-process converter, read from its frame log.
#include "support/timing/late_judge.h"

#include <chrono>

#include "support/converter/sim_fixture.h"

namespace testsupport {

std::string WhyLate(zorbin_sim::Simulator& sim) {
  std::size_t count = sim.Log().size();
  sim.WaitDrained(count, std::chrono::seconds(2));
  // Settled once no frame has come for a while: the tool writes nothing
  // after its script has ended.
  while (sim.WaitDrained(count + 1, std::chrono::milliseconds(300))) count = sim.Log().size();
  const std::vector<zorbin_sim::FrameLogEntry> log = sim.Log();
  std::string why;
  if (zorbin_sim::ConverterLate(log, kToolReplyWindowMs, &why)) return why;
  // The tool asked again although the converter had answered cleanly: the
  // answer missed the window on its way (the pseudo-terminal hands it over
  // from a kernel worker that a loaded machine holds back too). A tool that
  // ignored answers in time would do this in every attempt.
  for (std::size_t i = 0; i + 1 < log.size(); ++i)
    if (zorbin_sim::CleanlyAnswered(log[i]) && log[i + 1].frame == log[i].frame)
      return HexBytes(log[i].frame) + " answered cleanly and asked again";
  return {};
}

}  // namespace testsupport
