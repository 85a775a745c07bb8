// Telling a converter that was late for the host's reply window from a host
// that gave up on an answer in time: the judgement tests make of a log before
// they run a case again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zorbin-sim/simulator.h"

namespace {

using zorbin_sim::FrameLogEntry;

FrameLogEntry Entry(double t, std::vector<std::uint8_t> frame, std::vector<double> delivered, std::string note = "") {
  FrameLogEntry e;
  e.t_ms = t;
  e.frame = std::move(frame);
  e.crc_ok = true;
  if (!delivered.empty()) e.reply = {0x6A, 0x00, 0x00, 0x00};
  e.delivered_ms = std::move(delivered);
  e.note = std::move(note);
  return e;
}

FrameLogEntry Held(FrameLogEntry e, double ms) {
  e.held_ms = ms;
  return e;
}

FrameLogEntry Chosen(FrameLogEntry e, double ms) {
  e.chosen_ms = ms;
  return e;
}

TEST(ConverterLate, OnlyTheConvertersOwnSlownessCounts) {
  const std::vector<std::uint8_t> a = {0x62, 0x01, 0x00, 0x2E}, b = {0x62, 0x01, 0x01, 0x70};
  const struct {
    const char* name;
    std::vector<FrameLogEntry> log;
    bool late;
  } cases[] = {
      {"prompt answers", {Entry(0, a, {1}), Entry(2, b, {3, 19, 35})}, false},
      {"unanswered and repeated", {Entry(0, a, {}, "silenced"), Entry(51, a, {}, "silenced")}, false},
      // A host that waits out its window never sends these together.
      {"unanswered requests together", {Entry(0, a, {}, "silenced"), Entry(0.2, a, {}, "silenced")}, true},
      {"spoiled answer, next request at once", {Entry(0, a, {1}, "corrupted"), Entry(3, b, {4})}, true},
      {"answer began late", {Entry(0, a, {30})}, true},
      {"answer paused inside", {Entry(0, a, {1, 30})}, true},
      // The host gave up before the answer could reach it.
      {"repeated before the answer left", {Entry(0, a, {60}), Entry(52, a, {53})}, true},
      // Read so late that the host's repeat followed its answer at once.
      {"repeated just after the answer left", {Entry(0, a, {1}), Entry(10, a, {11})}, true},
      // An answer in time that the host still repeated: the host's fault.
      {"repeated a window after the answer", {Entry(0, a, {1}), Entry(51, a, {52})}, false},
      // A spoiled answer is repeated at once, as it should be.
      {"spoiled answer repeated", {Entry(0, a, {1}, "corrupted"), Entry(32, a, {33})}, false},
      {"another request next", {Entry(0, a, {1}), Entry(2, b, {3})}, false},
      // A reader-on answer with the key message behind it.
      {"key message", {Entry(0, a, {1, 2}, "key message"), Entry(4, b, {5})}, false},
      // Held back on purpose: only what comes beyond the hold counts.
      {"late as told, then repeated", {Held(Entry(0, a, {66}, "late"), 65), Entry(96, a, {97})}, false},
      {"later than told", {Held(Entry(0, a, {100}, "late"), 65)}, true},
      // The repeat's answer waits behind the held one on the line.
      {"queued behind a held answer",
       {Held(Entry(0, a, {91, 109}, "late"), 90), Entry(80, a, {110, 128}), Entry(160, b, {161})},
       false},
      {"late after the held answer", {Held(Entry(0, a, {91}, "late"), 90), Entry(80, a, {130})}, true},
      // A free converter's chosen turnaround is no lateness of its own.
      {"chosen turnaround", {Chosen(Entry(0, a, {38}), 37)}, false},
      {"beyond the chosen turnaround", {Chosen(Entry(0, a, {70}), 37)}, true},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(zorbin_sim::ConverterLate(c.log, 50, &why), c.late) << c.name;
    EXPECT_EQ(why.empty(), !c.late) << c.name << ": " << why;
  }
}

}  // namespace
