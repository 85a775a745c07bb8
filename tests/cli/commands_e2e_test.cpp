// zorbin-cli as a person or a script uses it: the program of this build run
// against virtual converters, judged by its output, its exit status and what
// the converters received and now hold.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "support/converter/sim_control.h"
#include "support/converter/sim_fixture.h"
#include "support/processes/cli_process.h"
#include "support/timing/late_judge.h"
#include "tools/zorbin-sim/simulator.h"

namespace {

using namespace clitest;

TEST(CliCommandLine, HelpVersionAndMistakes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool on_stdout;
    std::string text;
  } cases[] = {
      {{"--help"}, 0, true, "Exit status:"},
      {{"--help"}, 0, true, "68     no access to the port: join the dialout group"},
      {{"--version"}, 0, true, "zorbin-cli "},
      {{"read", "--help"}, 0, true, "-o,--output"},
      {{"apply", "--help"}, 0, true, "--all"},
      {{}, 64, false, "a command is required: list, info, read"},
      {{"frobnicate"}, 64, false, "was not expected: frobnicate"},
      {{"read"}, 64, false, "PORT"},
      {{"write", "ttyUSB0"}, 64, false, "FILE"},
      {{"apply", "x.cfg"}, 64, false, "either --all or the ports"},
      {{"apply", "x.cfg", "--all", "ttyUSB0"}, 64, false, "either --all or the ports"},
      {{"lst"}, 64, false, "was not expected: lst; did you mean 'list'?"},
      {{"write", "--jsno", "a", "b"}, 64, false, "did you mean '--json'?"},
      {{"apply", "--jobs", "0", "x.cfg", "--all"}, 64, false, "--jobs: must be a whole number from 1 to 64"},
      {{"apply", "--jobs", "1e300", "x.cfg", "--all"}, 64, false, "--jobs: must be a whole number from 1 to 64"},
      {{"station", "--settle", "-5", "x.cfg"}, 64, false, "--settle: must be a whole number of milliseconds"},
      {{"--help"}, 0, true, "Usage: zorbin-cli [OPTIONS] COMMAND [ARGUMENTS]"},
      {{"restart", "--help"}, 0, true, "79     restart, boot, update: afterwards the converter answers as before"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_NE((c.on_stdout ? r.out : r.err).find(c.text), std::string::npos) << line << "\n" << r.out << r.err;
    // Every error line a person reads says whose it is.
    if (c.status != 0) {
      EXPECT_EQ(r.err.rfind("zorbin-cli: ", 0), 0u) << line << "\n" << r.err;
    }
  }
}

// Help fits an 80-column terminal (the width when the output is not a
// terminal) and breaks only at blanks; the whole exit-status table is in
// the program's help once, and each command's help lists only its own.
TEST(CliCommandLine, HelpFitsTheTerminalAndEachCommandNamesItsOwnStatuses) {
  const std::vector<std::string> commands = {"list",    "info",    "read", "write",  "apply",
                                             "station", "restart", "boot", "update", "key"};
  std::vector<std::vector<std::string>> runs = {{"--help"}};
  for (const std::string& c : commands) runs.push_back({c, "--help"});
  for (const auto& args : runs) {
    const CliResult r = RunCli(args);
    ASSERT_EQ(r.status, 0) << args[0];
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 80u) << args[0] << ": " << line;
    }
    EXPECT_EQ(Count(r.out, "Exit status:"), 1u) << args[0];
    EXPECT_EQ(r.out.find("SUBCOMMAND"), std::string::npos) << args[0];
  }
  const CliResult all = RunCli({"--help"});
  for (const char* code : {"\n  64 ", "\n  70 ", "\n  74 ", "\n  78 ", "\n  79 ", "\n  130 "})
    EXPECT_EQ(Count(all.out, code), 1u) << code;
  const CliResult list = RunCli({"list", "--help"});
  EXPECT_EQ(list.out.find("\n  70 "), std::string::npos) << "list never compares a read-back";
  const CliResult write = RunCli({"write", "--help"});
  EXPECT_NE(write.out.find("\n  70 "), std::string::npos);
  EXPECT_EQ(write.out.find("\n  74 "), std::string::npos) << "write reads no key";
  EXPECT_EQ(write.out.find("ZORBIN_TRACE"), std::string::npos) << "the environment is the program's help";
  // No word is cut at the end of a line: the help's words, joined again,
  // are words of the one-line descriptions.
  EXPECT_NE(RunCli({"apply", "--help"}).out.find("counted as not written"), std::string::npos);
}

TEST_F(CliTest, CommandsTheirOutputAndExitStatus) {
  Judged([&] {
    zorbin_sim::Simulator& main = AddSim();
    AddSim(BootState());
    zorbin_sim::Simulator& silent = AddSim();
    silent.Silence(true);
    WriteFile(dir_ / "bad.cfg", "[Config]\r\nMode=3\r\nKey=x7\r\n");
    WriteFile(dir_ / "notes.txt", "not a program\n");
    WriteFile(dir_ / "empty.cfg", "");
    WriteFile(dir_ / "good.cfg", SettingsFile());

    struct Case {
      std::vector<std::string> args;
      int status;
      std::vector<std::string> out;  // in standard output
      std::vector<std::string> err;  // in standard error
    } cases[] = {
        {{"list"},
         0,
         {Link(0) + "  CH340   main         001FA005", Link(1) + "  CH340   boot loader  001FA006",
          Link(2) + "  CH340   no answer    -"},
         {}},
        {{"info", Link(0)},
         0,
         {"main firmware\n  device:       Zorbin, variant 1, revision 2, of 03.2021\n",
          "  firmware:     1.7 of 06.2023\n  boot loader:  1.2\n  device ID:    001FA005\n",
          "  active mode:  0 (USB - TTL)\n", "  baud rate:    19200\n"},
         {}},
        {{"info", Link(1)},
         0,
         {"boot loader\n  device:       Zorbin, variant 1, revision 2, of 03.2021\n"
          "  boot loader:  1.2 of 03.2021\n  device ID:    001FA006\n"},
         {}},
        {{"info", "/no/such/port"}, 66, {}, {"/no/such/port: no converter port of that name (present: " + Link(0)}},
        {{"read", Link(1)}, 71, {}, {"runs its boot loader", "zorbin-cli restart " + Link(1)}},
        {{"read", Link(2)}, 69, {}, {Link(2) + ": converter silent after three tries"}},
        {{"write", Link(0), (dir_ / "bad.cfg").string()},
         65,
         {},
         {"bad.cfg: line 3: \"Key=x7\": the active key must be 0 to 7"}},
        {{"write", Link(0), (dir_ / "empty.cfg").string()},
         65,
         {},
         {"cannot load the settings file: not one settings line was found in the file"}},
        {{"station", (dir_ / "bad.cfg").string()}, 65, {}, {"line 3: \"Key=x7\": the active key must be 0 to 7"}},
        {{"station", (dir_ / "notes.txt").string(), "--log", "/proc/nope/x"},
         65,
         {},
         {"not one settings line was found"}},
        {{"write", Link(0), (dir_ / "missing.cfg").string()}, 65, {}, {"missing.cfg: cannot load the settings file"}},
        {{"read", Link(0), "-o", (dir_ / "no-such-folder" / "x.cfg").string()}, 72, {}, {"cannot write the file"}},
        {{"update", Link(0), (dir_ / "notes.txt").string()}, 73, {}, {"not an updater program"}},
        {{"update", Link(0), (dir_ / "no-such-updater").string()}, 73, {}, {"no-such-updater: no such file"}},
        {{"update", Link(0), dir_.string()}, 73, {}, {": not a file"}},
        {{"station", (dir_ / "good.cfg").string(), "--log", "/proc/nope/x"},
         72,
         {},
         {"/proc/nope/x: cannot open the log for appending: No such file or directory"}},
    };
    for (const Case& c : cases) {
      main.ClearLog();
      const CliResult r = Cli(c.args);
      std::string line;
      for (const std::string& a : c.args) line += a + " ";
      EXPECT_EQ(r.status, c.status) << line << "\n" << r.out << r.err;
      for (const std::string& t : c.out) EXPECT_NE(r.out.find(t), std::string::npos) << line << "\n" << r.out;
      for (const std::string& t : c.err) EXPECT_NE(r.err.find(t), std::string::npos) << line << "\n" << r.err;
      // One language, and no internal names: the messages are English.
      EXPECT_EQ(r.err.find("\xD0"), std::string::npos) << line << "\n" << r.err;
      EXPECT_EQ(r.err.find("(Step"), std::string::npos) << line << "\n" << r.err;
      // A faulty settings file is refused before any converter hears of it.
      if (c.status == 65) {
        EXPECT_TRUE(main.Log().empty()) << line;
      }
    }

    const CliResult json = Cli({"list", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json rows = nlohmann::json::parse(json.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["state"], "main");
    EXPECT_EQ(rows[0]["port"], Link(0));
    EXPECT_EQ(rows[0]["bridge"], "CH340");
    EXPECT_EQ(rows[1]["device_id"], "001FA006");
    EXPECT_EQ(rows[1]["identification"][3], "ID прибора: 001FA006");
    // The identification as fields, beside the display lines.
    EXPECT_EQ(rows[0]["firmware_running"], "main");
    EXPECT_EQ(rows[0]["device_name"], "Zorbin");
    EXPECT_EQ(rows[0]["variant"], "1");
    EXPECT_EQ(rows[0]["revision"], "2");
    EXPECT_EQ(rows[0]["hardware_date"], "03.2021");
    EXPECT_EQ(rows[0]["firmware_version"], "1.7");
    EXPECT_EQ(rows[0]["firmware_date"], "06.2023");
    EXPECT_EQ(rows[0]["boot_loader_version"], "1.2");
    EXPECT_TRUE(rows[0]["boot_loader_date"].is_null());
    EXPECT_EQ(rows[1]["firmware_running"], "boot loader");
    EXPECT_TRUE(rows[1]["firmware_version"].is_null());
    EXPECT_EQ(rows[1]["boot_loader_version"], "1.2");
    EXPECT_EQ(rows[1]["boot_loader_date"], "03.2021");
    EXPECT_TRUE(rows[2]["firmware_running"].is_null());

    const CliResult info = Cli({"info", "--json", Link(0)});
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json one = nlohmann::json::parse(info.out);
    EXPECT_EQ(one["device_id"], "001FA005");
    EXPECT_EQ(one["firmware_version"], "1.7");
    EXPECT_EQ(one["settings"]["mode"], 0);
    EXPECT_EQ(one["summary"]["baud_rate"], "19200");
    EXPECT_EQ(one["settings"]["baud"]["entries"][4]["rate"], 19200);
    EXPECT_EQ(one["identification"][0], "Zorbin  исп.1, изм.2  от 03.2021");
    EXPECT_EQ(rows[2]["state"], "no answer");
    EXPECT_TRUE(rows[2]["device_id"].is_null());

    // A write refused by a boot loader still names the converter it met.
    WriteFile(dir_ / "good.cfg", SettingsFile());
    const CliResult refused = Cli({"write", "--json", Link(1), (dir_ / "good.cfg").string()});
    EXPECT_EQ(refused.status, 71) << refused.err;
    const nlohmann::json row = nlohmann::json::parse(refused.out);
    EXPECT_EQ(row["firmware_running"], "boot loader");
    EXPECT_EQ(row["device_id"], "001FA006");
    EXPECT_EQ(row["boot_loader_version"], "1.2");

    const CliResult boot = Cli({"boot", Link(0)});
    EXPECT_EQ(boot.status, 0) << boot.err;
    EXPECT_NE(boot.out.find(Link(0) + ": restarted into the boot loader"), std::string::npos) << boot.out;
    EXPECT_EQ(main.State().firmware, zorbin_sim::Firmware::Boot);
  });
}

TEST_F(CliTest, WriteThenReadGivesTheFileBack) {
  Judged([&] {
    zorbin_sim::Simulator& sim = AddSim();
    const std::string file = SettingsFile();
    WriteFile(dir_ / "settings.cfg", file);

    const CliResult w = Cli({"write", Link(0), (dir_ / "settings.cfg").string()});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.err.find("(ID 001FA005): written and verified"), std::string::npos) << w.err;
    // The loaded options are stored first; then the file's mode is made
    // active by the mode tab's frame, so that it never runs on the options
    // stored before, and the stored-mode save keeps the active mode. The
    // index of a key or baud group goes after its blocks.
    EXPECT_EQ(WriteSelectors(sim), (std::vector<std::string>{"61 07 33", "61 01 30", "61 01 03", "61 21 43", "61 21 53",
                                                             "61 02 13", "61 21 63", "61 02 23"}));
    const zorbin_sim::DeviceState state = sim.State();
    EXPECT_EQ(state.mode, 3);
    EXPECT_EQ(state.saved_mode, 3);
    EXPECT_EQ(state.key, 5);
    EXPECT_EQ(state.speed, 6);

    const CliResult r = Cli({"read", Link(0)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, file);
    const CliResult o = Cli({"read", Link(0), "-o", (dir_ / "back.cfg").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadFile(dir_ / "back.cfg"), file);
    EXPECT_TRUE(o.out.empty());
  });
}

// A converter as it leaves the factory (mode 0 with every option off, erased
// keys, the default baud table) reads as the file a save of the window's
// initial lists gives: the same 630 bytes, CRLF and all, whatever machine
// the tool runs on.
TEST_F(CliTest, AnErasedConverterReadsAsTheKnown630ByteFile) {
  std::string known = "[Config]\r\nMode=0\r\nKey=0\r\nSpeed=0\r\n";
  known += "[Modes_0]\r\nOnPwr=0\r\nU_Pwr=0\r\nU_TTL=0\r\n[Modes_1]\r\nLD120=0\r\nPU485=0\r\n";
  known += "[Modes_3]\r\nOnPwr=0\r\nU_Pwr=0\r\nU_TTL=0\r\n[Modes_4]\r\nLD120=0\r\nPU485=0\r\n[Keys]\r\n";
  for (int k = 0; k < 8; ++k) known += "Key" + std::to_string(k) + "=FFFFFFFFFFFFFFFF\r\n";
  const char* baud[] = {"2400", "4800", "9600", "14400", "19200", "38400", "57600", "115200"};
  const char* koef[] = {"8E00", "C700", "E380", "ED00", "F1C0", "F8F4", "FB5A", "FDBA"};
  for (int k = 0; k < 8; ++k)
    known += "[Speeds" + std::to_string(k) + "]\r\nBaud=" + baud[k] + "\r\nKoef=" + koef[k] + "\r\n";
  ASSERT_EQ(known.size(), 630u);

  zorbin_sim::DeviceState erased = zorbin_sim::DefaultState();
  erased.mode = 0;
  erased.key = 0;
  erased.speed = 0;
  erased.mode_options = {};
  erased.active_options = 0;
  Judged([&] {
    AddSim(erased);
    const CliResult r = Cli({"read", Link(0)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, known);
  });
}

TEST_F(CliTest, AConverterThatReadsBackDifferentlyFailsTheWriteAndNamesTheLine) {
  Judged([&] {
    AddSim();
    WriteFile(dir_ / "settings.cfg", SettingsFile());
    // Right after the last write frame (the probe, the connect's 11 reads,
    // the mode tab, then 2 + 3 + 2 writes) key 3 changes inside the converter.
    testsupport::SimControl control(sims_[0]->ControlPath());
    ASSERT_TRUE(control.connected());
    ASSERT_TRUE(control.Send({"wait-log 20 20000", "set key3 1111111111111111"}));

    const CliResult w = Cli({"write", Link(0), (dir_ / "settings.cfg").string()});
    EXPECT_EQ(w.status, 70) << w.err;
    EXPECT_NE(w.err.find("reads back differently from the file in 1 line(s)"), std::string::npos) << w.err;
    EXPECT_NE(w.err.find("[Keys] Key3: wrote 00000000000000A3, read back 1111111111111111"), std::string::npos)
        << w.err;
  });
}

TEST_F(CliTest, ApplyOneAfterAnotherWritesEveryConverterSkipsBootLoadersAndCountsTheSilentOne) {
  Judged([&] {
    zorbin_sim::Simulator& a = AddSim();
    zorbin_sim::Simulator& silent = AddSim();
    zorbin_sim::Simulator& b = AddSim();
    zorbin_sim::Simulator& boot = AddSim(BootState());
    silent.Silence(true);
    const std::string file = SettingsFile();
    WriteFile(dir_ / "settings.cfg", file);

    const CliResult r = Cli({"apply", "--jobs", "1", (dir_ / "settings.cfg").string(), "--all"});
    EXPECT_EQ(r.status, 2) << "the silent converter and the boot loader are not written\n" << r.out << r.err;
    for (zorbin_sim::Simulator* written : {&a, &b}) {
      EXPECT_EQ(written->State().saved_mode, 3);
      EXPECT_EQ(written->State().speeds[7][2], 123);
      EXPECT_EQ(WriteSelectors(*written).size(), 8u);
    }
    EXPECT_EQ(FramesOf(silent, 0x61), 0u);
    EXPECT_EQ(FramesOf(boot, 0x61), 0u);
    EXPECT_EQ(boot.State().firmware, zorbin_sim::Firmware::Boot);

    // One progress line per converter, in order, and the summary table.
    EXPECT_EQ(Count(r.err, "\n"), 4u) << r.err;
    EXPECT_NE(r.err.find("[1/4] " + Link(0) + " (ID 001FA005): written and verified"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[2/4] " + Link(1) + ": FAILED: converter silent after three tries"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[4/4] " + Link(3) + " (ID 001FA006): skipped: boot loader; not written"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("PORT"), std::string::npos);
    EXPECT_NE(r.out.find(Link(2) + "  001FA005   written and verified"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 written, 1 skipped (boot loader), 1 failed"), std::string::npos) << r.out;

    // Named ports instead of --all; one that is not there counts as failed.
    const CliResult named = Cli({"apply", (dir_ / "settings.cfg").string(), Link(0), "/no/such/port"});
    EXPECT_EQ(named.status, 1) << named.out << named.err;
    EXPECT_NE(named.out.find("1 written, 0 skipped (boot loader), 1 failed"), std::string::npos) << named.out;
  });
}

constexpr const char* kFinishingKeys =
    "stopping once the group in progress (keys) is stored; press Ctrl-C again to stop at once";

// The first Ctrl-C comes while the first converter's keys are being
// written (the converter silent on the first key block until the program
// has taken the request): the key group is finished, the baud rates are not
// started, nor is the second converter, and the JSON names what was stored.
TEST_F(CliTest, FirstCtrlCLetsTheGroupInProgressFinishAndNamesWhatWasStored) {
  Judged([&] {
    zorbin_sim::Simulator& first = AddSim();
    zorbin_sim::Simulator& second = AddSim();
    WriteFile(dir_ / "settings.cfg", SettingsFile());
    // The probe, the connect's 11 reads and the three frames of the modes
    // group; the 16th frame is the first key block.
    testsupport::SimControl control(sims_[0]->ControlPath());
    ASSERT_TRUE(control.connected());
    ASSERT_TRUE(control.Send({"wait-log 15 30000", "silence on"}));

    CliProcess cli({"apply", "--jobs", "1", "--json", (dir_ / "settings.cfg").string(), "--all"}, Env());
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(WaitSilenced(first));
    cli.Signal(SIGINT);
    ASSERT_TRUE(WaitErr(cli, kFinishingKeys)) << cli.ErrSoFar();
    first.Silence(false);  // the next try of the key block is answered
    const CliResult r = cli.Wait(std::chrono::seconds(30));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 130) << r.err;

    EXPECT_EQ(WriteSelectors(first),
              (std::vector<std::string>{"61 07 33", "61 01 30", "61 01 03", "61 21 43", "61 21 53", "61 02 13"}));
    EXPECT_EQ(first.State().key, 5);
    EXPECT_EQ(first.State().keys[7][0], 0xA7);
    EXPECT_EQ(FramesOf(second, 0x60), second.Log().size()) << "the second converter heard only the probe";

    const nlohmann::json rows = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << r.out;
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0]["port"], Link(0));
    EXPECT_EQ(rows[0]["result"], "interrupted");
    EXPECT_EQ(rows[0]["device_id"], "001FA005");
    EXPECT_EQ(rows[0]["stored"], nlohmann::json({"modes", "keys"}));
    EXPECT_EQ(rows[0]["not_stored"], nlohmann::json({"baud"}));
    EXPECT_TRUE(rows[0]["partial"].is_null());
    EXPECT_EQ(rows[1]["port"], Link(1));
    EXPECT_EQ(rows[1]["result"], "not started");
    EXPECT_EQ(rows[1]["stored"], nlohmann::json::array());
    EXPECT_EQ(rows[1]["not_stored"], nlohmann::json({"modes", "keys", "baud"}));
    EXPECT_NE(r.err.find(Link(0) + " (ID 001FA005): INTERRUPTED; stored: modes, keys; not stored: baud"),
              std::string::npos)
        << r.err;
  });
}

// A second Ctrl-C stops at once, inside the group: the engine's own stop
// closes the port with the line released, and the summary names the group
// cut off as perhaps partly stored.
TEST_F(CliTest, SecondCtrlCInTheMiddleOfApplyStopsAtOnceWithThePortClosedAndTheLineReleased) {
  Judged([&] {
    AddSim();
    AddSim();
    zorbin_sim::Simulator& third = AddSim();
    WriteFile(dir_ / "settings.cfg", SettingsFile());
    // The second converter falls silent during its key save, whose stored
    // writes wait 500 ms for an answer: the program is in the middle of a
    // group when Ctrl-C comes.
    testsupport::SimControl control(sims_[1]->ControlPath());
    ASSERT_TRUE(control.connected());
    ASSERT_TRUE(control.Send({"wait-log 15 30000", "silence on"}));

    CliProcess cli({"--trace", "apply", "--jobs", "1", (dir_ / "settings.cfg").string(), "--all"}, Env());
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(WaitSilenced(sims_[1]->sim()));
    cli.Signal(SIGINT);
    ASSERT_TRUE(WaitErr(cli, kFinishingKeys)) << cli.ErrSoFar();
    const auto sent = std::chrono::steady_clock::now();
    cli.Signal(SIGINT);
    const CliResult r = cli.Wait(std::chrono::seconds(20));
    EXPECT_FALSE(r.timed_out);
    // Well under the 1.5 s the unanswered key group alone would still take.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted; the port is closed and its control line released"), std::string::npos);

    // The last the trace says of the second port: released, then closed.
    const std::string port = Link(1);
    const std::size_t released = r.err.rfind(port + "  control line released");
    const std::size_t closed = r.err.rfind(port + "  close");
    ASSERT_NE(released, std::string::npos) << r.err;
    ASSERT_NE(closed, std::string::npos) << r.err;
    EXPECT_LT(released, closed);
    EXPECT_EQ(r.err.find(port + "  ", closed + 1), std::string::npos) << "the port was used after the stop";
    // After the modes group only the silenced key block went out.
    EXPECT_EQ(WriteSelectors(sims_[1]->sim()),
              (std::vector<std::string>{"61 07 33", "61 01 30", "61 01 03", "61 21 43"}));
    // The third converter heard nothing after the probe.
    EXPECT_EQ(FramesOf(third, 0x60), third.Log().size());
    // The summary tells what was done before the stop.
    EXPECT_NE(r.out.find(Link(0) + "  001FA005   written and verified"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find(Link(1) + "  001FA005   INTERRUPTED; stored: modes; not stored: keys (may be partly stored), baud"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(Link(2) + "  -          not started: interrupted before it; not stored: modes, keys, baud"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 written, 0 skipped (boot loader), 1 failed, interrupted before the rest"),
              std::string::npos)
        << r.out;
  });
}

// A settings file whose values a converter would receive as something other
// than the file states is refused by every command that writes, before any
// converter hears of it, with the line and what it holds.
TEST_F(CliTest, AFileAConverterWouldReceiveOtherwiseIsRefusedBeforeAnyConverterHearsOfIt) {
  zorbin_sim::Simulator& sim = AddSim();
  const std::string before = zorbin_sim::StateToJson(sim.State());
  const struct {
    const char* line;    // as SettingsFile() has it
    const char* faulty;  // in its place
    const char* message;
  } cases[] = {
      {"Mode=3", "Mode=9", "line 2: \"Mode=9\": the mode must be 0 to 5"},
      {"Mode=3", "Mode=261", "line 2: \"Mode=261\": the mode must be 0 to 5"},
      {"Speed=6", "Speed=-1", "line 4: \"Speed=-1\": the active baud-rate entry must be 0 to 7"},
      {"OnPwr=0", "OnPwr=2", "line 6: \"OnPwr=2\": an option must be 0 or 1"},
      {"Key0=00000000000000A0", "Key0=0000000000000A0",
       "line 20: \"Key0=0000000000000A0\": a key must be 16 hexadecimal digits (it has 15)"},
      {"Key1=00000000000000A1", "Key1=XYZ0123456789ABC",
       "line 21: \"Key1=XYZ0123456789ABC\": a key must be 16 hexadecimal digits; 'X' is not one"},
      {"Baud=2400", "Baud=2450", "line 29: \"Baud=2450\": the rate must be a multiple of 100 from 0 to 6553500"},
      {"Koef=8E00", "Koef=ZZZZ",
       "line 30: \"Koef=ZZZZ\": the coefficient must be 4 hexadecimal digits; 'Z' is not one"},
      {"Koef=8E00", "Koef=E00", "line 30: \"Koef=E00\": the coefficient must be 4 hexadecimal digits (it has 3)"},
  };
  const fs::path file = dir_ / "faulty.cfg";
  for (const auto& c : cases) {
    std::string text = SettingsFile();
    const std::size_t at = text.find(std::string(c.line) + "\r\n");
    ASSERT_NE(at, std::string::npos) << c.line;
    text.replace(at, std::string(c.line).size(), c.faulty);
    WriteFile(file, text);
    const std::vector<std::vector<std::string>> commands = {
        {"write", Link(0), file.string()},
        {"apply", file.string(), Link(0)},
        {"station", file.string(), "--settle", "200"},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0] + " with " + c.faulty);
      sim.ClearLog();
      const CliResult r = Cli(args);
      EXPECT_EQ(r.status, 65) << r.out << r.err;
      EXPECT_NE(r.err.find("faulty.cfg: " + std::string(c.message) + "\n"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
      EXPECT_TRUE(sim.Log().empty()) << testsupport::TimedLog(sim.Log());
    }
  }
  EXPECT_EQ(zorbin_sim::StateToJson(sim.State()), before);

  // Every faulty line is named, in the order of the file.
  std::string text = SettingsFile();
  text.replace(text.find("Mode=3"), 6, "Mode=9");
  text.replace(text.find("Koef=8E00"), 9, "Koef=18E00");
  WriteFile(file, text);
  const CliResult r = Cli({"write", Link(0), file.string()});
  EXPECT_EQ(r.status, 65);
  const std::size_t mode = r.err.find("line 2: \"Mode=9\"");
  const std::size_t koef =
      r.err.find("line 30: \"Koef=18E00\": the coefficient must be 4 hexadecimal digits (it has 5)");
  EXPECT_NE(mode, std::string::npos) << r.err;
  EXPECT_NE(koef, std::string::npos) << r.err;
  EXPECT_LT(mode, koef) << r.err;
  EXPECT_TRUE(sim.Log().empty());
}

// One program per port, whoever runs it: the tests run as root, whom the
// exclusive open lets through; the port's lock does not. A second zorbin-cli
// meets "port busy" and sends nothing, and the first finishes undisturbed.
TEST_F(CliTest, ASecondProgramOnAHeldPortIsToldItIsBusyAndTheFirstFinishes) {
  Judged([&] {
    zorbin_sim::Simulator& sim = AddSim();
    WriteFile(dir_ / "settings.cfg", SettingsFile());
    // The key read holds the port for as long as the reader waits.
    CliProcess key({"key", Link(0)}, Env());
    ASSERT_TRUE(key.started());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sim.State().reader_on && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(sim.State().reader_on);
    sim.ClearLog();

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"write", Link(0), (dir_ / "settings.cfg").string()}, {"info", Link(0)}}) {
      SCOPED_TRACE(args[0]);
      const CliResult second = Cli(args);
      EXPECT_EQ(second.status, 67) << second.out << second.err;
      EXPECT_NE(second.err.find(Link(0) + ": port busy"), std::string::npos) << second.err;
    }
    // The trace tells the lock from the other failures of an open.
    const CliResult traced = Cli({"--trace", "info", Link(0)});
    EXPECT_EQ(traced.status, 67);
    EXPECT_NE(traced.err.find("open FAILED"), std::string::npos) << traced.err;
    EXPECT_NE(traced.err.find("EWOULDBLOCK: the port's lock is held by another program"), std::string::npos)
        << traced.err;
    // Nothing of the second program reached the converter. The first one's
    // reader-on frame may still come (logged after the reader went on, or
    // sent again to a converter slow to answer); every other request would
    // be the second program's.
    for (const auto& e : sim.Log()) {
      ASSERT_FALSE(e.frame.empty());
      const bool reader_on =
          e.frame.size() >= 4 && e.frame[0] == 0x62 && e.frame[1] == 0x02 && e.frame[2] == 0x02 && e.frame[3] == 0x01;
      EXPECT_TRUE(reader_on || (e.frame[0] != 0x60 && e.frame[0] != 0x61 && e.frame[0] != 0x62 && e.frame[0] != 0xF0))
          << testsupport::TimedLog(sim.Log());
    }
    EXPECT_EQ(sim.State().mode, 5);
    EXPECT_TRUE(sim.State().reader_on);

    sim.ApplyKey({0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01});
    const CliResult first = key.Wait(std::chrono::seconds(30));
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "0123456789ABCDEF\n");

    // Once the first has let go, the port is anyone's again.
    const CliResult after = Cli({"info", Link(0)});
    EXPECT_EQ(after.status, 0) << after.err;
  });
}

// A restart whose acknowledgement goes missing (late, lost, cut) is not
// repeated into the restarting converter; the command is judged by what
// answers after the restart wait. One that comes back as it was is the
// failure. The converters run side by side, one zorbin-cli each.
TEST_F(CliTest, RestartsAreJudgedByWhatAnswersAfterTheRestartWait) {
  Judged([&] {
    struct Case {
      const char* what;
      bool boot_first;                 // the converter starts in its boot loader
      std::vector<std::string> fault;  // control lines sent before the run
      std::size_t frames_before;       // the fault waits for this many frames
      const char* back_as;             // after the command's frame: "set firmware ..." (as before), or ""
      std::string command;
      int status;
      std::string says;  // on stdout (status 0) or stderr
      zorbin_sim::Firmware after;
    } cases[] = {
        // The probe, three unanswered CmdBootStart, then the restart.
        {"late ack",
         false,
         {"late 1 60"},
         4,
         "",
         "restart",
         0,
         "the main firmware answers after the restart wait",
         zorbin_sim::Firmware::Main},
        {"lost ack",
         false,
         {"drop 1"},
         4,
         "",
         "restart",
         0,
         "the main firmware answers after the restart wait",
         zorbin_sim::Firmware::Main},
        {"cut ack",
         false,
         {"truncate 1 2"},
         4,
         "",
         "restart",
         0,
         "the main firmware answers after the restart wait",
         zorbin_sim::Firmware::Main},
        {"boot, lost ack",
         false,
         {"drop 1"},
         1,
         "",
         "boot",
         0,
         "restarted into the boot loader",
         zorbin_sim::Firmware::Boot},
        {"boot, back in main",
         false,
         {"drop 1"},
         1,
         "set firmware main",
         "boot",
         79,
         "did not restart into its boot loader: the main firmware still answers",
         zorbin_sim::Firmware::Main},
        {"restart, back in boot",
         true,
         {},
         2,
         "set firmware boot",
         "restart",
         79,
         "did not start its main firmware: the boot loader still answers",
         zorbin_sim::Firmware::Boot},
    };
    for (const Case& c : cases) AddSim(c.boot_first ? BootState() : zorbin_sim::DefaultState());
    std::vector<std::unique_ptr<testsupport::SimControl>> controls;
    std::vector<std::unique_ptr<CliProcess>> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      controls.push_back(std::make_unique<testsupport::SimControl>(sims_[i]->ControlPath()));
      ASSERT_TRUE(controls.back()->connected());
      std::vector<std::string> lines = {"wait-log " + std::to_string(cases[i].frames_before) + " 30000"};
      lines.insert(lines.end(), cases[i].fault.begin(), cases[i].fault.end());
      ASSERT_TRUE(controls.back()->Send(lines));
      runs.push_back(std::make_unique<CliProcess>(std::vector<std::string>{cases[i].command, Link(i)}, Env()));
    }
    // A converter that comes back as it was: put back once the command's
    // restart has taken effect, well inside the restart wait.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      if (!*cases[i].back_as) continue;
      ASSERT_TRUE(sims_[i]->sim().WaitForLog(cases[i].frames_before + 1, std::chrono::seconds(30)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(sims_[i]->sim().Command(cases[i].back_as).rfind("ok", 0), 0u);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const CliResult r = runs[i]->Wait(std::chrono::seconds(60));
      EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
      EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << c.what << "\n" << r.out << r.err;
      EXPECT_EQ(sims_[i]->sim().State().firmware, c.after) << c.what;
      // The restart command went out once: never repeated into a restarting
      // converter.
      std::size_t restarts = 0;
      for (const auto& e : sims_[i]->sim().Log())
        if (e.frame.size() >= 3 && e.frame[0] == 0x63) ++restarts;
      EXPECT_LE(restarts, 1u) << c.what;
      if (!c.fault.empty() && c.status == 0) {
        EXPECT_NE(r.err.find("the acknowledgement of the restart was lost"), std::string::npos) << c.what << r.err;
      }
    }
  });
}

// update exits 0 only when the updater exited 0 and the main firmware
// answers afterwards. A stand-in updater that flashes nothing: the test
// starts the converter's main firmware while it runs, where the case wants
// a successful flash.
TEST_F(CliTest, UpdateTellsTheUpdatersStatusAndWhatAnswersAfterwards) {
  Judged([&] {
    struct Case {
      int updater_status;
      bool flashes;  // the main firmware runs once the updater has ended
      int status;
      std::string says;
    } cases[] = {
        {0, true, 0, "updated; the updater ended; the main firmware answers (firmware 1.7 of 06.2023)"},
        {3, false, 78, "the updater exited with status 3; the boot loader answers"},
        {3, true, 78, "the updater exited with status 3; the main firmware answers"},
        {0, false, 79, "the updater ended, but the boot loader still answers"},
    };
    std::vector<std::unique_ptr<CliProcess>> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      AddSim();
      const fs::path updater = dir_ / ("updater" + std::to_string(i));
      WriteFile(updater,
                "#!/bin/sh\ntouch '" + (dir_ / ("ran" + std::to_string(i))).string() + "'\nsleep 1\nexit " +
                    std::to_string(cases[i].updater_status) + "\n",
                /*executable=*/true);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i)
      runs.push_back(std::make_unique<CliProcess>(
          std::vector<std::string>{"update", Link(i), (dir_ / ("updater" + std::to_string(i))).string()}, Env()));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      if (!cases[i].flashes) continue;
      const fs::path ran = dir_ / ("ran" + std::to_string(i));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!fs::exists(ran) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(fs::exists(ran)) << i;
      EXPECT_EQ(sims_[i]->sim().Command("set firmware main").rfind("ok", 0), 0u);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const CliResult r = runs[i]->Wait(std::chrono::seconds(60));
      EXPECT_EQ(r.status, cases[i].status) << i << "\n" << r.out << r.err;
      EXPECT_NE((r.status == 0 ? r.out : r.err).find(cases[i].says), std::string::npos) << i << "\n" << r.out << r.err;
    }
  });
}

TEST_F(CliTest, AKeyThroughTheReaderAndARestart) {
  Judged([&] {
    zorbin_sim::Simulator& sim = AddSim();
    AddSim(BootState());

    CliProcess key({"key", Link(0)}, Env());
    ASSERT_TRUE(key.started());
    // The key is touched once the reader is on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sim.State().reader_on && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(sim.State().reader_on);
    sim.ApplyKey({0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01});
    const CliResult r = key.Wait(std::chrono::seconds(30));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0123456789ABCDEF\n");
    EXPECT_NE(r.err.find("touch a TM key to its reader"), std::string::npos) << r.err;
    EXPECT_EQ(sim.State().mode, 5);
    EXPECT_FALSE(sim.State().reader_on);

    // The converter in its boot loader is started into its main firmware.
    const CliResult restart = Cli({"restart", Link(1)});
    EXPECT_EQ(restart.status, 0) << restart.err;
    EXPECT_NE(restart.out.find(Link(1) + ": restarted; the main firmware answers"), std::string::npos) << restart.out;
    EXPECT_EQ(sims_[1]->sim().State().firmware, zorbin_sim::Firmware::Main);
  });
}

}  // namespace
