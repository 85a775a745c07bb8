// zorbin-cli with the converter pulled at set points of a read and of a
// write, and during the wait after a restart: "the port has gone" (66) at
// once, nothing sent after the unplug, no tries counted and no control line
// driven on a bridge that has gone. Judged by the converter's frame log and
// the program's trace.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_fixture.h"
#include "support/converter/sim_control.h"

namespace {

using namespace clitest;
using Clock = std::chrono::steady_clock;

struct Point {
  const char* name;
  std::size_t exchange;  // the request the unplug follows
  std::vector<std::string> arming;
};

std::vector<Point> Points(std::size_t k) {
  const std::string before = "wait-log " + std::to_string(k - 1) + " 60000";
  const std::string at = "wait-log " + std::to_string(k) + " 60000";
  return {
      {"before the next request", k, {at, "unplug"}},
      {"after the request", k, {before, "drop 1", at, "unplug"}},
      {"in the middle of the reply", k, {before, "truncate 1 3", at, "unplug"}},
  };
}

constexpr const char* kPort = "PORT";

class HangUpCliTest : public CliTest {
 protected:
  // Runs `args` (kPort standing for the converter's link) against a
  // converter that is pulled as `point` says; the program's trace goes to
  // standard error.
  CliResult RunUnplugged(std::vector<std::string> args, const Point& point) {
    sims_.clear();
    AddSim();
    testsupport::SimControl control(sims_[0]->ControlPath());
    EXPECT_TRUE(control.connected());
    std::vector<std::string> lines = {"ping"};
    lines.insert(lines.end(), point.arming.begin(), point.arming.end());
    EXPECT_TRUE(control.Send(lines));
    EXPECT_EQ(control.Read(1), std::vector<std::string>{"ok"});
    args.insert(args.begin(), "--trace");
    for (std::string& a : args)
      if (a == kPort) a = Link(0);
    const CliResult r = Cli(args);
    const std::vector<std::string> answers = control.Read(point.arming.size(), std::chrono::seconds(5));
    EXPECT_EQ(answers.size(), point.arming.size()) << "the unplug did not happen where it was meant to";
    return r;
  }

  // `probe`: the unplug may fall on the probe that finds the converter,
  // which tells a port that went as it was opened.
  void ExpectGone(const CliResult& r, const Point& point, bool probe = false) {
    const std::size_t frames = sims_[0]->sim().Log().size();
    EXPECT_EQ(r.status, 66) << r.err;
    const bool gone = r.err.find(Link(0) + ": the port has gone") != std::string::npos;
    const bool vanished = r.err.find(Link(0) + ": the port vanished as it was opened") != std::string::npos;
    EXPECT_TRUE(gone || (probe && vanished)) << r.err;
    const std::size_t hang_up = r.err.find("hang-up: the port has gone");
    ASSERT_NE(hang_up, std::string::npos) << r.err;
    const std::size_t after = r.err.find('\n', hang_up);
    EXPECT_EQ(r.err.find("retry:"), std::string::npos) << "tries counted after the unplug\n" << r.err;
    EXPECT_EQ(r.err.find("timeout:"), std::string::npos) << "a hang-up taken for a silence\n" << r.err;
    EXPECT_EQ(r.err.find("control line", after), std::string::npos) << "a gone bridge's line driven\n" << r.err;
    EXPECT_EQ(r.err.find("-> ", after), std::string::npos) << "written after the hang-up\n" << r.err;
    EXPECT_EQ(r.err.find("silent"), std::string::npos) << r.err;
    // The request the unplug follows may just have been answered; the next
    // one may have gone out before the converter went, but none after it.
    EXPECT_GE(frames, point.exchange);
    EXPECT_LE(frames, point.exchange + (point.arming.size() == 2 ? 1 : 0)) << "sent to a converter that had gone";
  }
};

TEST_F(HangUpCliTest, ReadEndsWithThePortGoneAtEveryPoint) {
  // The probe, then the reads of the configuration: the unplug falls on the
  // probe and on two reads.
  for (const std::size_t k : {std::size_t{1}, std::size_t{3}, std::size_t{6}}) {
    for (const Point& point : Points(k)) {
      SCOPED_TRACE(std::string(point.name) + ", exchange " + std::to_string(k));
      const CliResult r = RunUnplugged({"read", kPort}, point);
      ExpectGone(r, point, k == 1);
    }
  }
}

TEST_F(HangUpCliTest, WriteEndsWithThePortGoneAndNothingAfterIt) {
  const fs::path file = dir_ / "settings.cfg";
  WriteFile(file, SettingsFile());
  for (const Point& point : Points(5)) {
    SCOPED_TRACE(point.name);
    const CliResult r = RunUnplugged({"write", kPort, file.string()}, point);
    ExpectGone(r, point);
  }
}

// The restart's 6 s wait holds the port: a converter pulled meanwhile ends
// it at once instead of being looked for again.
TEST_F(HangUpCliTest, AConverterPulledDuringTheWaitAfterARestartIsGoneAtOnce) {
  AddSim();
  zorbin_sim::Simulator& sim = sims_[0]->sim();
  CliProcess restart({"--trace", "restart", Link(0)}, Env());
  ASSERT_TRUE(restart.started());
  const auto until = Clock::now() + std::chrono::seconds(30);
  auto restarted = [&] {
    for (const auto& e : sim.Log())
      if (e.frame.size() >= 3 && e.frame[0] == 0x63) return true;
    return false;
  };
  while (!restarted() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(restarted());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t frames = sim.Log().size();
  const auto unplugged = Clock::now();
  sim.Unplug();
  const CliResult r = restart.Wait(std::chrono::seconds(30));
  // Well before the 6 s would have run out.
  EXPECT_LT(Clock::now() - unplugged, std::chrono::seconds(3));
  EXPECT_EQ(r.status, 66) << r.err;
  EXPECT_NE(r.err.find(Link(0) + ": the port has gone"), std::string::npos) << r.err;
  const std::size_t hang_up = r.err.find("hang-up: the port has gone while waiting");
  ASSERT_NE(hang_up, std::string::npos) << r.err;
  const std::size_t after = r.err.find('\n', hang_up);
  EXPECT_EQ(r.err.find("control line", after), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("retry:", after), std::string::npos) << r.err;
  EXPECT_EQ(sim.Log().size(), frames) << "sent to a converter that had gone";
}

}  // namespace
