// Many converters at once: apply writing each converter in a worker process
// of its own, the stop requests reaching every one of them, and the station
// that writes converters as they are plugged in. Judged by the program's
// output and exit status, what the converters heard and hold, and the
// worker processes left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/texts.h"
#include "cli_fixture.h"
#include "support/converter/sim_control.h"

namespace {

using namespace clitest;
using Clock = std::chrono::steady_clock;

// The worker processes of zorbin-cli now running on converters of `folder`;
// with `parent`, only its children (a sanitizer's helper at a worker's exit
// has the worker's command line but the worker for parent).
int WorkersOn(const fs::path& folder, pid_t parent = 0) {
  int n = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const fs::path dir = fs::path("/proc") / e->d_name;
    std::string cmdline = ReadFile(dir / "cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find("--worker") == std::string::npos || cmdline.find(folder.string()) == std::string::npos) continue;
    if (parent > 0) {
      // "pid (name) state ppid ..."
      const std::string stat = ReadFile(dir / "stat");
      const std::size_t end = stat.rfind(')');
      if (end == std::string::npos || std::atoi(stat.c_str() + end + 4) != parent) continue;
    }
    ++n;
  }
  ::closedir(proc);
  return n;
}

// Waits (bounded) until `ready` holds.
bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto until = Clock::now() + bound;
  while (Clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ready();
}

bool Written(zorbin_sim::Simulator& sim) {
  const zorbin_sim::DeviceState s = sim.State();
  return s.saved_mode == 3 && s.speeds[7][2] == 123 && s.keys[7][0] == 0xA7;
}

constexpr const char* kFinishingAll =
    "stopping once every converter has stored the group in progress; press Ctrl-C again to stop at once";

class BatchTest : public CliTest {
 protected:
  std::string File() {
    const fs::path path = dir_ / "settings.cfg";
    if (!fs::exists(path)) WriteFile(path, SettingsFile());
    return path.string();
  }
  // Every converter falls silent on its first key block (the 16th frame:
  // the probe, the connect's 11 reads, the three frames of the modes group)
  // until told otherwise.
  void SilenceOnKeys(std::size_t i) {
    // The control connection holds the wait: it stays open for the test.
    controls_.push_back(std::make_unique<testsupport::SimControl>(sims_[i]->ControlPath()));
    ASSERT_TRUE(controls_.back()->connected());
    ASSERT_TRUE(controls_.back()->Send({"wait-log 15 30000", "silence on"}));
  }
  void TearDown() override {
    controls_.clear();
    CliTest::TearDown();
  }
  std::vector<std::unique_ptr<testsupport::SimControl>> controls_;
};

// All at once, at most --jobs at a time, and one after another: the same
// converters get the same results, in the order of the ports, whatever
// order they finish in.
TEST_F(BatchTest, ApplyWritesEveryConverterWhateverHowManyRunAtOnce) {
  struct Case {
    std::vector<std::string> jobs;
    int most_at_once;  // 0: not judged
  } cases[] = {{{}, 0}, {{"--jobs", "2"}, 2}, {{"--jobs", "1"}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jobs.empty() ? "all at once" : "--jobs " + c.jobs[1]);
    Judged([&] {
      // Paced like the wire at 19200 baud, so that the writes overlap.
      zorbin_sim::Simulator& a = AddSim(zorbin_sim::DefaultState(), /*pacing=*/true);
      zorbin_sim::Simulator& silent = AddSim(zorbin_sim::DefaultState(), true);
      zorbin_sim::Simulator& boot = AddSim(BootState(), true);
      zorbin_sim::Simulator& b = AddSim(zorbin_sim::DefaultState(), true);
      zorbin_sim::Simulator& d = AddSim(zorbin_sim::DefaultState(), true);
      silent.Silence(true);

      std::vector<std::string> args = {"apply",         "--json", File(),  Link(0), Link(1),
                                       "/no/such/port", Link(2),  Link(3), Link(4)};
      args.insert(args.end(), c.jobs.begin(), c.jobs.end());
      CliProcess cli(args, Env());
      ASSERT_TRUE(cli.started());
      // Counted while it runs: the workers alive at once.
      std::atomic<bool> done{false};
      std::atomic<int> most{0};
      const pid_t parent = cli.pid();
      std::thread watch([&] {
        while (!done) {
          most = std::max(most.load(), WorkersOn(dir_, parent));
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
      });
      const CliResult r = cli.Wait(std::chrono::seconds(60));
      done = true;
      watch.join();
      EXPECT_FALSE(r.timed_out);
      // Not written: the silent converter, the missing port and the boot loader.
      EXPECT_EQ(r.status, 3) << r.out << r.err;
      if (c.most_at_once) {
        EXPECT_LE(most, c.most_at_once);
      }

      for (zorbin_sim::Simulator* written : {&a, &b, &d}) {
        EXPECT_TRUE(Written(*written));
        EXPECT_EQ(WriteSelectors(*written).size(), 8u);
      }
      EXPECT_EQ(FramesOf(silent, 0x61), 0u);
      EXPECT_EQ(FramesOf(boot, 0x61), 0u);

      const nlohmann::json rows = nlohmann::json::parse(r.out, nullptr, false);
      ASSERT_TRUE(rows.is_array()) << r.out;
      ASSERT_EQ(rows.size(), 6u) << r.out;
      const std::vector<std::pair<std::string, std::string>> expected = {
          {Link(0), "written and verified"}, {Link(1), "failed"},
          {"/no/such/port", "failed"},       {Link(2), "skipped"},
          {Link(3), "written and verified"}, {Link(4), "written and verified"}};
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows[i]["port"], expected[i].first) << i;
        EXPECT_EQ(rows[i]["result"], expected[i].second) << i;
      }
      EXPECT_EQ(rows[1]["message"].get<std::string>().rfind("converter silent after three tries", 0), 0u) << rows[1];
      EXPECT_EQ(rows[3]["device_id"], "001FA006");
      EXPECT_NE(rows[3]["message"].get<std::string>().find("runs its boot loader: not written"), std::string::npos)
          << rows[3];
      // The fields come through the worker processes too.
      EXPECT_EQ(rows[3]["firmware_running"], "boot loader");
      EXPECT_EQ(rows[0]["firmware_running"], "main");
      EXPECT_EQ(rows[0]["firmware_version"], "1.7");
      EXPECT_TRUE(rows[2]["firmware_running"].is_null());
      EXPECT_NE(rows[0]["identification"][0].get<std::string>().find("исп.1, изм.2  от 03.2021"), std::string::npos)
          << rows[0];
      EXPECT_EQ(rows[5]["stored"], nlohmann::json({"modes", "keys", "baud"}));

      // One progress line per converter written, numbered as they finish.
      EXPECT_EQ(Count(r.err, "] "), 5u) << r.err;
      for (std::size_t i : {0u, 3u, 4u})
        EXPECT_TRUE(std::regex_search(
            r.err, std::regex("\\[[1-5]/5\\] " + Link(i) + " \\(ID 001FA005\\): written and verified in ")))
            << r.err;
      EXPECT_EQ(WorkersOn(dir_), 0);
    });
    controls_.clear();
    sims_.clear();
  }
}

// The first Ctrl-C reaches every converter being written: each finishes the
// group in progress and stores no other. The second stops them all at once,
// each port closed with its line released.
TEST_F(BatchTest, CtrlCReachesEveryConverterWrittenAtOnce) {
  for (const int presses : {1, 2}) {
    SCOPED_TRACE(std::to_string(presses) + " Ctrl-C");
    Judged([&] {
      zorbin_sim::Simulator& a = AddSim();
      zorbin_sim::Simulator& b = AddSim();
      SilenceOnKeys(0);
      SilenceOnKeys(1);

      CliProcess cli({"--trace", "apply", "--json", File(), "--all"}, Env());
      ASSERT_TRUE(cli.started());
      ASSERT_TRUE(WaitSilenced(a));
      ASSERT_TRUE(WaitSilenced(b));
      cli.Signal(SIGINT);
      ASSERT_TRUE(WaitErr(cli, kFinishingAll)) << cli.ErrSoFar();
      if (presses == 2) {
        cli.Signal(SIGINT);
      } else {
        a.Silence(false);
        b.Silence(false);
      }
      const CliResult r = cli.Wait(std::chrono::seconds(30));
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 130) << r.err;
      EXPECT_EQ(Count(r.err, kFinishingAll), 1u) << "announced once for all converters";

      const nlohmann::json rows = nlohmann::json::parse(r.out, nullptr, false);
      ASSERT_TRUE(rows.is_array() && rows.size() == 2u) << r.out;
      for (std::size_t i = 0; i < 2; ++i) {
        zorbin_sim::Simulator& sim = sims_[i]->sim();
        EXPECT_EQ(rows[i]["port"], Link(i));
        EXPECT_EQ(rows[i]["result"], "interrupted");
        if (presses == 1) {
          EXPECT_EQ(WriteSelectors(sim),
                    (std::vector<std::string>{"61 07 33", "61 01 30", "61 01 03", "61 21 43", "61 21 53", "61 02 13"}));
          EXPECT_EQ(rows[i]["stored"], nlohmann::json({"modes", "keys"}));
          EXPECT_TRUE(rows[i]["partial"].is_null());
          EXPECT_EQ(sim.State().keys[7][0], 0xA7);
        } else {
          EXPECT_EQ(WriteSelectors(sim), (std::vector<std::string>{"61 07 33", "61 01 30", "61 01 03", "61 21 43"}));
          EXPECT_EQ(rows[i]["stored"], nlohmann::json({"modes"}));
          EXPECT_EQ(rows[i]["partial"], "keys");
          // The last the trace says of the port: released, then closed.
          const std::size_t released = r.err.rfind(Link(i) + "  control line released");
          const std::size_t closed = r.err.rfind(Link(i) + "  close");
          ASSERT_NE(released, std::string::npos) << r.err;
          ASSERT_NE(closed, std::string::npos) << r.err;
          EXPECT_LT(released, closed);
        }
        EXPECT_EQ(rows[i]["not_stored"].back(), "baud");
      }
      EXPECT_EQ(WorkersOn(dir_), 0);
    });
    controls_.clear();
    sims_.clear();
  }
}

// A parent that is killed outright cannot relay anything: each worker takes
// the end of its input as a stop request, finishes the group in progress and
// ends instead of writing on unwatched.
TEST_F(BatchTest, WorkersOfAKilledApplyFinishTheirGroupAndEnd) {
  Judged([&] {
    zorbin_sim::Simulator& a = AddSim();
    zorbin_sim::Simulator& b = AddSim();
    SilenceOnKeys(0);
    SilenceOnKeys(1);
    CliProcess cli({"apply", File(), "--all"}, Env());
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(WaitSilenced(a));
    ASSERT_TRUE(WaitSilenced(b));
    cli.Signal(SIGKILL);
    // Dead, its pipes closed by the system (not yet reaped: the workers
    // still hold its standard error).
    ASSERT_TRUE(WaitFor([&] {
      const std::string stat = ReadFile("/proc/" + std::to_string(cli.pid()) + "/stat");
      const std::size_t end = stat.rfind(')');
      return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
    }));
    a.Silence(false);
    b.Silence(false);
    cli.Wait(std::chrono::seconds(30));
    EXPECT_TRUE(WaitFor([&] { return WorkersOn(dir_) == 0; })) << WorkersOn(dir_) << " workers left";
    for (zorbin_sim::Simulator* sim : {&a, &b}) {
      EXPECT_EQ(WriteSelectors(*sim),
                (std::vector<std::string>{"61 07 33", "61 01 30", "61 01 03", "61 21 43", "61 21 53", "61 02 13"}));
      EXPECT_EQ(sim->State().keys[7][0], 0xA7);
    }
  });
}

// Lines of the station's output that name `port`.
std::size_t LinesOf(const std::string& out, const std::string& port) { return Count(out, "  " + port + "  "); }

// The station at a bench: converters already there, one plugged in later,
// one unplugged and plugged in again, one in its boot loader; each line
// names the converter and its result, the log gets one JSON line each after
// what it held, and Ctrl-C ends with the summary and status 0.
TEST_F(BatchTest, StationWritesEachConverterPluggedInOnceAndLogsIt) {
  Judged([&] {
    zorbin_sim::Simulator& a = AddSim();
    zorbin_sim::Simulator& boot = AddSim(BootState());
    zorbin_sim::Simulator& later = AddSim();
    later.Unplug();
    const fs::path log = dir_ / "batch.jsonl";
    WriteFile(log, "{\"earlier\":true}\n");

    CliProcess station({"station", File(), "--settle", "200", "--log", log.string()}, Env());
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(WaitFor([&] { return LinesOf(station.OutSoFar(), Link(0)) == 1; })) << station.OutSoFar();
    ASSERT_TRUE(WaitFor([&] { return LinesOf(station.OutSoFar(), Link(1)) == 1; })) << station.OutSoFar();
    EXPECT_TRUE(Written(a));

    later.Plug();
    ASSERT_TRUE(WaitFor([&] { return LinesOf(station.OutSoFar(), Link(2)) == 1; })) << station.OutSoFar();
    EXPECT_TRUE(Written(later));

    // Plugged in again after a restore of its old settings: written again.
    a.Unplug();
    ASSERT_TRUE(WaitFor([&] { return station.ErrSoFar().find(Link(0) + "  unplugged") != std::string::npos; }))
        << station.ErrSoFar();
    a.SetState(zorbin_sim::DefaultState());
    a.Plug();
    ASSERT_TRUE(WaitFor([&] { return LinesOf(station.OutSoFar(), Link(0)) == 2; })) << station.OutSoFar();
    EXPECT_TRUE(Written(a));
    // A converter that stays plugged in is not written again.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(LinesOf(station.OutSoFar(), Link(2)), 1u);

    station.Signal(SIGINT);
    const CliResult r = station.Wait(std::chrono::seconds(30));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << "the converter in its boot loader was not written\n" << r.out << r.err;
    EXPECT_EQ(FramesOf(boot, 0x61), 0u) << "the boot loader was not touched";
    EXPECT_TRUE(std::regex_search(r.out, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}  " + Link(2) +
                                                    "  Zorbin, variant 1, revision 2, of 03\\.2021, firmware 1\\.7  "
                                                    "ID 001FA005  "
                                                    "written and verified\n")))
        << r.out;
    EXPECT_NE(
        r.out.find(Link(1) + "  Zorbin, variant 1, revision 2, of 03.2021, boot loader 1.2  ID 001FA006  in its boot "
                             "loader: not touched"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << "no colours when the output is not a terminal";
    EXPECT_NE(r.out.find("station stopped: 3 written, 0 failed, 1 in the boot loader (not touched)"), std::string::npos)
        << r.out;

    std::ifstream in(log);
    std::vector<nlohmann::json> entries;
    for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line, nullptr, false));
    ASSERT_EQ(entries.size(), 5u) << ReadFile(log);
    EXPECT_EQ(entries[0], nlohmann::json({{"earlier", true}}));
    std::size_t written = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
      const nlohmann::json& e = entries[i];
      ASSERT_TRUE(e.is_object()) << i;
      EXPECT_TRUE(std::regex_match(e["time"].get<std::string>(),
                                   std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
          << e;
      EXPECT_EQ(e["identification"][0], "Zorbin  исп.1, изм.2  от 03.2021") << e;
      EXPECT_EQ(e["device_name"], "Zorbin") << e;
      EXPECT_EQ(e["firmware_running"], e["result"] == "skipped" ? "boot loader" : "main") << e;
      // Every line names the settings file and what it held.
      EXPECT_EQ(e["settings_file"], fs::absolute(File()).lexically_normal().string()) << e;
      EXPECT_EQ(e["settings_sha256"], zorbin_cli::Sha256Hex(ReadFile(File()))) << e;
      if (e["result"] == "written and verified") {
        ++written;
        EXPECT_EQ(e["stored"], nlohmann::json({"modes", "keys", "baud"}));
      } else {
        EXPECT_EQ(e["port"], Link(1));
        EXPECT_EQ(e["result"], "skipped");
      }
    }
    EXPECT_EQ(written, 3u);
  });
}

// A converter the station cannot write: its line says why, and the status
// counts it. A log that cannot be written is said to be so.
TEST_F(BatchTest, StationEndsWithTheNumberOfConvertersThatFailed) {
  Judged([&] {
    zorbin_sim::Simulator& silent = AddSim();
    silent.Silence(true);
    CliProcess station({"station", File(), "--settle", "0", "--no-color", "--log", "/dev/full"}, Env());
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(WaitFor([&] { return LinesOf(station.OutSoFar(), Link(0)) == 1; })) << station.OutSoFar();
    station.Signal(SIGTERM);
    const CliResult r = station.Wait(std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(Link(0) + "  (not identified)  FAILED: converter silent after three tries"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("station stopped: 0 written, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("/dev/full: cannot append to the log"), std::string::npos) << r.err;
  });
}

}  // namespace
