// What zorbin-cli keeps before it writes (--backup) and the checking station
// (station --verify), against virtual converters: the backup's name and
// text, a backup that cannot be written stopping the write before the
// converter hears of it, and a station that only reads.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "tools/zorbin-sim/simulator.h"

namespace {

using namespace clitest;

// Handed to FramesOf as the command whose frames are counted: a count of 0 means the converter
// heard no write.
constexpr std::uint8_t kWriteCommand = 0x61;

// Sorted, since directory_iterator promises no order and the tests index the result. Throws when
// the folder does not exist.
std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Asks before it first sleeps, so a condition that already holds returns at once; otherwise asks
// again every 5 ms and gives up with false after 30 seconds.
bool WaitFor(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Takes the text of a read before the write as the reference, compares the backup with it, then
// writes the backup back and reads again: the file must be both a true copy and one that write
// accepts.
TEST_F(CliTest, WriteKeepsTheSettingsItReplaces) {
  Judged([&] {
    zorbin_sim::Simulator& sim = AddSim();
    const std::string before = Cli({"read", Link(0)}).out;
    ASSERT_FALSE(before.empty());
    const fs::path backups = dir_ / "backups";
    fs::create_directory(backups);
    const std::string file = (dir_ / "settings.cfg").string();
    WriteFile(file, SettingsFile());

    const CliResult w = Cli({"write", "--json", "--backup", backups.string(), Link(0), file});
    ASSERT_EQ(w.status, 0) << w.err;
    const std::vector<fs::path> kept = FilesIn(backups);
    ASSERT_EQ(kept.size(), 1u);
    // <device id>-<UTC time>.cfg, nothing left of the temporary file.
    EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(001FA005-\d{8}T\d{6}\.\d{3}Z\.cfg)")))
        << kept[0];
    EXPECT_EQ(ReadFile(kept[0]), before);
    // The notice goes to standard error, which leaves standard output as pure JSON for the parse
    // below.
    EXPECT_NE(w.err.find("settings saved to " + kept[0].string()), std::string::npos) << w.err;
    EXPECT_EQ(nlohmann::json::parse(w.out)["backup"], kept[0].string());
    EXPECT_EQ(sim.State().mode, 3);

    // Written back, the backup gives the converter its old settings again.
    ASSERT_EQ(Cli({"write", Link(0), kept[0].string()}).status, 0);
    EXPECT_EQ(Cli({"read", Link(0)}).out, before);
  });
}

// Runs four commands with a backup folder they cannot use and asks the same of each: status 72,
// the reason, and a converter that heard nothing.
TEST_F(CliTest, ABackupThatCannotBeWrittenStopsTheWrite) {
  Judged([&] {
    zorbin_sim::Simulator& sim = AddSim();
    const std::string file = (dir_ / "settings.cfg").string();
    WriteFile(file, SettingsFile());
    // A name that exists but is a regular file, to tell "not a folder" from "no such folder".
    WriteFile(dir_ / "plain", "a file, not a folder\n");
    struct Case {
      std::vector<std::string> args;
      std::string why;
    } cases[] = {
        {{"write", "--backup", (dir_ / "missing").string(), Link(0), file}, "no such folder"},
        {{"write", "--backup", (dir_ / "plain").string(), Link(0), file}, "not a folder"},
        {{"apply", "--backup", (dir_ / "missing").string(), file, Link(0)}, "no such folder"},
        {{"update", "--backup", (dir_ / "missing").string(), Link(0), "/bin/true"}, "no such folder"},
        {{"station", "--backup", (dir_ / "missing").string(), file, "--settle", "100"}, "no such folder"},
    };
    // A folder that is not there is said once, before any converter hears of
    // anything, by every command alike.
    for (const Case& c : cases) {
      // Emptied in each round, so the empty log below speaks for this command alone.
      sim.ClearLog();
      const CliResult r = Cli(c.args);
      EXPECT_EQ(r.status, 72) << c.args[0] << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(c.why), std::string::npos) << r.out << r.err;
      EXPECT_NE((r.out + r.err).find("nothing was written"), std::string::npos) << r.out << r.err;
      // Stricter than counting write frames: not even a probe or a read may have reached the
      // converter.
      EXPECT_TRUE(sim.Log().empty()) << c.args[0];
      EXPECT_EQ(sim.State().firmware, zorbin_sim::Firmware::Main) << c.args[0];
    }
    EXPECT_EQ(sim.State().mode, zorbin_sim::DefaultState().mode);
  });
}

TEST_F(CliTest, ApplyNamesEachConvertersBackup) {
  Judged([&] {
    AddSim();
    AddSim();
    const fs::path backups = dir_ / "backups";
    fs::create_directory(backups);
    const std::string file = (dir_ / "settings.cfg").string();
    WriteFile(file, SettingsFile());
    const CliResult r = Cli({"apply", "--json", "--backup", backups.string(), file, "--all"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 2u);
    // Both simulators start with the same ID, 001FA005, and a backup's name is made of the ID and
    // the time, so two converters saved in the same millisecond would ask for one name. Two files
    // and two different paths are required all the same.
    EXPECT_EQ(FilesIn(backups).size(), 2u);
    for (const auto& row : rows) {
      EXPECT_EQ(row["schema"], 1);
      ASSERT_TRUE(row["backup"].is_string()) << row;
      EXPECT_TRUE(fs::exists(row["backup"].get<std::string>()));
    }
    EXPECT_NE(rows[0]["backup"], rows[1]["backup"]);
  });
}

// The checking station after a writing one: every converter compared, its
// line and log entry say whether it agrees, and nothing is written.
TEST_F(CliTest, StationVerifyComparesAndWritesNothing) {
  Judged([&] {
    zorbin_sim::Simulator& good = AddSim();
    zorbin_sim::Simulator& other = AddSim();
    const std::string file = (dir_ / "settings.cfg").string();
    WriteFile(file, SettingsFile());
    ASSERT_EQ(Cli({"write", Link(0), file}).status, 0);
    ASSERT_EQ(Cli({"write", Link(1), file}).status, 0);
    zorbin_sim::DeviceState state = other.State();
    // Sets the LD120 bit of mode 1, which the file has as 0: the one difference the station must
    // find.
    state.mode_options[1] |= 0x10;
    other.SetState(state);
    // Drops the frames of the two writes above, so that the count at the end covers the station
    // alone.
    good.ClearLog();
    other.ClearLog();

    const fs::path log = dir_ / "check.jsonl";
    CliProcess station({"station", "--verify", "--no-color", "--settle", "0", "--log", log.string(), file}, Env());
    ASSERT_TRUE(station.started());
    // Waits for two verdicts of either kind, one per converter: a SIGINT sent earlier could end
    // the station before both are compared.
    ASSERT_TRUE(WaitFor([&] {
      const std::string out = station.OutSoFar();
      return Count(out, "agrees with the file") + Count(out, "DIFFERS") == 2;
    })) << station.OutSoFar();
    station.Signal(SIGINT);
    const CliResult r = station.Wait(std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(Link(0) + "  Zorbin"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DIFFERS: differs from the file in 1 setting; mode 1 (Zorbin485): LD120 file 0, converter 1"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("station stopped: 1 agree, 1 failed"), std::string::npos) << r.out;
    EXPECT_EQ(FramesOf(good, kWriteCommand) + FramesOf(other, kWriteCommand), 0u);

    // ordered_json keeps the keys in the order of the log line; plain json sorts them, and begin()
    // would then not show which key was written first.
    std::vector<nlohmann::ordered_json> entries;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) entries.push_back(nlohmann::ordered_json::parse(line));
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
      EXPECT_EQ(e.begin().key(), "schema");
      EXPECT_EQ(e["schema"], 1);
      EXPECT_FALSE(e.contains("not_stored")) << e;
      // The entries may come in either order, so the port decides which result is expected.
      EXPECT_EQ(e["result"], e["port"] == Link(0) ? "agrees" : "differs") << e;
    }
  });
}

}  // namespace
