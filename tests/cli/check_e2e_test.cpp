// zorbin-cli's read-only checks against virtual converters: the settings as
// data (read and info with --json), verify and diff, judged by their output,
// their exit status and the converters' frame logs (nothing but reads).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "support/processes/updater_script.h"
#include "tools/zorbin-sim/simulator.h"

namespace {

using namespace clitest;

// Command byte of a write frame; the read-only checks must leave its count at 0.
constexpr std::uint8_t kWriteCommand = 0x61;

// Gives the converter known settings, then changes its running mode and output voltage, to see
// that the JSON reports the converter as it is and not as the file left it.
TEST_F(CliTest, SettingsAsData) {
  Judged([&] {
    zorbin_sim::Simulator& sim = AddSim();
    AddSim(BootState());
    WriteFile(dir_ / "settings.cfg", SettingsFile());
    const CliResult w = Cli({"write", Link(0), (dir_ / "settings.cfg").string()});
    ASSERT_EQ(w.status, 0) << w.err;
    zorbin_sim::DeviceState state = sim.State();
    state.mode = 1;  // runs another mode than it keeps
    state.output_voltage = 33;
    sim.SetState(state);
    // Drops the frames of the write above; from here on a single write frame fails the test.
    sim.ClearLog();

    const CliResult r = Cli({"read", "--json", Link(0)});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["schema"], 1);
    EXPECT_EQ(j["port"], Link(0));
    EXPECT_EQ(j["device_id"], "001FA005");
    EXPECT_EQ(j["firmware_running"], "main");
    EXPECT_EQ(j["firmware_version"], "1.7");
    const nlohmann::json& s = j["settings"];
    // Running mode 1 and kept mode 3 differ here, so a mix-up of the two fields cannot pass.
    EXPECT_EQ(s["mode"], 1);
    EXPECT_EQ(s["mode_name"], "Zorbin485");
    EXPECT_EQ(s["saved_mode"], 3);
    EXPECT_EQ(s["modes"][4]["name"], "RS232-RS485");
    EXPECT_EQ(s["modes"].size(), 6u);
    // nlohmann::json turns a braced list of name and value pairs into an object, so the comparison
    // covers the names, the values and the absence of further options.
    EXPECT_EQ(s["modes"][0]["options"], (nlohmann::json{{"OnPwr", 0}, {"U_Pwr", 1}, {"U_TTL", 0}}));
    EXPECT_EQ(s["modes"][1]["options"], (nlohmann::json{{"LD120", 0}, {"PU485", 1}}));
    EXPECT_EQ(s["modes"][3]["options"], (nlohmann::json{{"OnPwr", 1}, {"U_Pwr", 0}, {"U_TTL", 1}}));
    EXPECT_TRUE(s["modes"][5]["options"].empty());
    EXPECT_EQ(s["keys"]["active"], 5);
    // Eight key bytes as 16 hex digits, byte 0 last.
    EXPECT_EQ(s["keys"]["codes"][2], "00000000000000A2");
    EXPECT_EQ(s["baud"]["active"], 6);
    // The rate is in baud: byte 2 of the converter's entry 7 holds 123, in hundreds, which gives
    // 12300.
    EXPECT_EQ(s["baud"]["entries"][7], (nlohmann::json{{"rate", 12300}, {"koef", "E9C2"}}));
    EXPECT_EQ(s["output_voltage"]["tenths"], 33);
    EXPECT_EQ(FramesOf(sim, kWriteCommand), 0u);

    // With -o the file of the window's read from memory is written too.
    const CliResult o = Cli({"read", "--json", "-o", (dir_ / "back.cfg").string(), Link(0)});
    ASSERT_EQ(o.status, 0) << o.err;
    // The file has the kept mode 3 although the converter runs mode 1 at this moment, so the
    // running mode must not leak into it.
    EXPECT_EQ(ReadFile(dir_ / "back.cfg"), SettingsFile());
    EXPECT_EQ(nlohmann::json::parse(o.out)["settings"], s);

    const CliResult info = Cli({"info", "--json", Link(0)});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(nlohmann::json::parse(info.out)["settings"], s);
    // A boot loader is no error for info: status 0, the ID, and null where the settings would be.
    const CliResult boot = Cli({"info", "--json", Link(1)});
    ASSERT_EQ(boot.status, 0) << boot.err;
    const nlohmann::json b = nlohmann::json::parse(boot.out);
    EXPECT_EQ(b["schema"], 1);
    EXPECT_EQ(b["firmware_running"], "boot loader");
    EXPECT_EQ(b["device_id"], "001FA006");
    EXPECT_TRUE(b["settings"].is_null());

    // Every JSON object says its schema.
    for (const auto& row : nlohmann::json::parse(Cli({"list", "--json"}).out)) EXPECT_EQ(row["schema"], 1);
    EXPECT_EQ(FramesOf(sim, kWriteCommand), 0u);
  });
}

// Compares an equal converter, then one changed in three places, then gives verify files and ports
// it must refuse, each outcome with its own status.
TEST_F(CliTest, VerifyComparesSettingsAndWritesNothing) {
  Judged([&] {
    zorbin_sim::Simulator& sim = AddSim();
    AddSim(BootState());
    const std::string file = (dir_ / "settings.cfg").string();
    WriteFile(file, SettingsFile());
    ASSERT_EQ(Cli({"write", Link(0), file}).status, 0);
    sim.ClearLog();

    const CliResult same = Cli({"verify", Link(0), file});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, Link(0) + " (ID 001FA005): agrees with " + file + "\n");

    zorbin_sim::DeviceState state = sim.State();
    state.mode_options[1] |= 0x10;  // LD120 on in mode 1
    state.saved_mode = 0;
    // Byte 0 of the key is printed last, so A7 becomes 00 at the right end of the text.
    state.keys[7][0] = 0x00;
    sim.SetState(state);
    const CliResult differs = Cli({"verify", Link(0), file});
    // 70 means compared and found different, apart from 65 for a bad file, 66 for a missing port
    // and 71 for a boot loader.
    EXPECT_EQ(differs.status, 70) << differs.err;
    EXPECT_EQ(differs.out, Link(0) + " (ID 001FA005): differs from " + file +
                               " in 3 settings:\n"
                               "  saved mode: file 3 (RS232-TTL), converter 0 (USB-TTL)\n"
                               "  mode 1 (Zorbin485): LD120 file 0, converter 1\n"
                               "  key 7: file 00000000000000A7, converter 0000000000000000\n");

    const CliResult json = Cli({"verify", "--json", Link(0), file});
    EXPECT_EQ(json.status, 70);
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["schema"], 1);
    EXPECT_EQ(j["agree"], false);
    EXPECT_EQ(j["file"], file);
    ASSERT_EQ(j["differences"].size(), 3u);
    // Index 1 because the list keeps the order of the text output: saved mode, modes, keys. Both
    // values are strings, even for an option that is 0 or 1.
    EXPECT_EQ(j["differences"][1], (nlohmann::json{{"field", "modes.1.LD120"},
                                                   {"file", "0"},
                                                   {"converter", "1"},
                                                   {"text", "mode 1 (Zorbin485): LD120 file 0, converter 1"}}));
    EXPECT_EQ(FramesOf(sim, kWriteCommand), 0u);

    // A file that does not load, a boot loader, no such port: each its own
    // status; the faulty file before any converter hears of it.
    // A value that a write would refuse is no file to compare with either,
    // and is said in English like write's refusal.
    for (const auto& [text, says] : std::vector<std::pair<std::string, std::string>>{
             {"[Config]\r\nMode=x\r\n", "bad.cfg: line 2: \"Mode=x\": the mode must be 0 to 5"},
             {"[Config]\r\nMode=261\r\n", "bad.cfg: line 2: \"Mode=261\": the mode must be 0 to 5"}}) {
      // 261 is 256 + 5: cut to one byte before the range check it would pass as mode 5, so the
      // check has to see the whole number. The "x" case covers a value that is no number.
      WriteFile(dir_ / "bad.cfg", text);
      sim.ClearLog();
      const CliResult bad = Cli({"verify", Link(0), (dir_ / "bad.cfg").string()});
      EXPECT_EQ(bad.status, 65) << text;
      EXPECT_NE(bad.err.find(says), std::string::npos) << bad.err;
      EXPECT_EQ(FramesOf(sim, kWriteCommand), 0u);
      const CliResult diff = Cli({"diff", (dir_ / "bad.cfg").string(), file});
      EXPECT_EQ(diff.status, 65) << diff.err;
      EXPECT_NE(diff.err.find(says), std::string::npos) << diff.err;
    }
    EXPECT_EQ(Cli({"verify", Link(1), file}).status, 71);
    EXPECT_EQ(Cli({"verify", (dir_ / "nothing").string(), file}).status, 66);
  });
}

// Covers file with file, converter with converter, and file with converter. The text names the two
// sides by the arguments as given, in their order.
TEST_F(CliTest, DiffOfFilesAndConverters) {
  Judged([&] {
    zorbin_sim::Simulator& a = AddSim();
    zorbin_sim::Simulator& b = AddSim();
    const std::string file = (dir_ / "settings.cfg").string();
    const std::string other = (dir_ / "other.cfg").string();
    WriteFile(file, SettingsFile());
    std::string changed = SettingsFile();
    // Changes the first LD120 in the file, which belongs to mode 1. Old and new text are both 7
    // characters, so nothing else moves; if the text were missing, find would return npos and
    // replace would throw.
    changed.replace(changed.find("LD120=0"), 7, "LD120=1");
    WriteFile(other, changed);

    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out;
    } cases[] = {
        {{"diff", file, file}, 0, file + " and " + file + " agree\n"},
        {{"diff", file, other},
         70,
         file + " and " + other + " differ in 1 setting:\n  mode 1 (Zorbin485): LD120 " + file + " 0, " + other +
             " 1\n"},
        {{"diff", Link(0), Link(1)}, 0, Link(0) + " and " + Link(1) + " agree\n"},
        {{"diff", (dir_ / "missing.cfg").string(), file}, 65, ""},
    };
    // Status and whole output are compared. Two untouched simulators agree because both start from
    // the default state, and a file that cannot be loaded leaves standard output empty.
    for (const Case& c : cases) {
      const CliResult r = Cli(c.args);
      EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << "\n" << r.err;
      EXPECT_EQ(r.out, c.out);
    }

    // Gives Link(0) the file's settings while Link(1) keeps its defaults: the changed file then
    // differs from Link(0) in one setting, and the two converters differ from each other.
    ASSERT_EQ(Cli({"write", Link(0), file}).status, 0);
    a.ClearLog();
    b.ClearLog();
    // A file beside a converter is what a write would leave in it.
    const CliResult r = Cli({"diff", other, Link(0)});
    EXPECT_EQ(r.status, 70) << r.err;
    EXPECT_EQ(r.out, other + " and " + Link(0) + " differ in 1 setting:\n  mode 1 (Zorbin485): LD120 " + other +
                         " 1, " + Link(0) + " 0\n");
    const CliResult two = Cli({"diff", "--json", Link(0), Link(1)});
    EXPECT_EQ(two.status, 70) << two.err;
    const nlohmann::json j = nlohmann::json::parse(two.out);
    EXPECT_EQ(j["schema"], 1);
    EXPECT_EQ(j["a"]["port"], Link(0));
    EXPECT_EQ(j["b"]["device_id"], "001FA005");
    EXPECT_FALSE(j["differences"].empty());
    // The write left Link(0) running mode 3 while Link(1) still runs its default, and the running
    // mode heads the list.
    EXPECT_EQ(j["differences"][0]["field"], "mode");
    EXPECT_EQ(FramesOf(a, kWriteCommand) + FramesOf(b, kWriteCommand), 0u);
  });
}

// ZORBIN_PORT for a command that names no port, -q and -v on any command.
TEST_F(CliTest, PortFromTheEnvironmentQuietAndVerbose) {
  Judged([&] {
    zorbin_sim::Simulator& sim = AddSim();
    const std::string file = (dir_ / "settings.cfg").string();
    WriteFile(file, SettingsFile());
    std::vector<std::string> env = Env();
    env.push_back("ZORBIN_PORT=" + Link(0));

    // One word for a command that takes two: with ZORBIN_PORT set it is the file, and the port
    // comes from the environment.
    const CliResult w = RunCli({"write", "-q", file}, env);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, "");
    // With -q standard error stays empty, so the converter's state is the proof that the write
    // happened.
    EXPECT_EQ(sim.State().mode, 3);
    const CliResult v = RunCli({"verify", file, "--verbose"}, env);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out, Link(0) + " (ID 001FA005): agrees with " + file + "\n");
    EXPECT_NE(v.err.find(" steps: done in "), std::string::npos) << v.err;
    EXPECT_NE(v.err.find(Link(0) + ": "), std::string::npos) << v.err;
    EXPECT_EQ(RunCli({"read"}, env).out, SettingsFile());
    // A port named beats the environment's.
    EXPECT_EQ(RunCli({"info", (dir_ / "nothing").string()}, env).status, 66);

    struct Case {
      std::vector<std::string> args;
      std::string err;
    } mistakes[] = {
        {{"read"}, "zorbin-cli: read: PORT is required (or set ZORBIN_PORT)"},
        {{"verify", "x.cfg"}, "zorbin-cli: verify: FILE is required"},
        {{"-q", "-v", "list"}, "excludes"},
    };
    // Without ZORBIN_PORT the single word after verify is taken as the port, hence the complaint
    // about FILE; above, the same form with the variable set was a valid call.
    for (const Case& c : mistakes) {
      const CliResult r = Cli(c.args);
      EXPECT_EQ(r.status, 64) << c.args[0];
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  });
}

// The updater is given no arguments and the converter's port in ZORBIN_PORT.
TEST_F(CliTest, TheUpdaterIsToldItsPort) {
  Judged([&] {
    AddSim();
    testsupport::UpdaterScript updater(/*gated=*/false);
    std::vector<std::string> env = Env();
    env.push_back("ZORBIN_PORT=" + Link(0));
    // The command names only the updater, so the port comes from the variable. The exit status is
    // not judged, only what the script recorded.
    const CliResult r = RunCli({"update", updater.path()}, env);
    EXPECT_EQ(updater.Read("args"), "0\n") << r.err;
    EXPECT_EQ(updater.Read("port"), Link(0) + "\n") << r.err;
  });
}

// doctor on virtual converters: each port's findings, the probe of the
// usable ones, the status of the first problem, nothing written.
TEST_F(CliTest, DoctorSaysWhichConverterCanBeUsed) {
  Judged([&] {
    zorbin_sim::Simulator& main = AddSim();
    zorbin_sim::Simulator& silent = AddSim();
    silent.Silence(true);
    AddSim(BootState());

    const CliResult all = Cli({"doctor"});
    // One usable converter is enough for status 0 here, although Link(1) is silent; asked about
    // alone below, Link(1) gives 69.
    EXPECT_EQ(all.status, 0) << all.out << all.err;
    EXPECT_NE(all.out.find(Link(0) + "  virtual  converter bridge\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("  probe: main firmware, ID 001FA005\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("  PROBLEM: " + Link(1) + ": converter silent after three tries"), std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("  probe: boot loader, ID 001FA006\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("    fix: zorbin-cli restart " + Link(2)), std::string::npos) << all.out;

    EXPECT_EQ(Cli({"doctor", Link(1)}).status, 69);
    EXPECT_EQ(Cli({"doctor", Link(0)}).status, 0);
    EXPECT_EQ(Cli({"doctor", (dir_ / "nothing").string()}).status, 66);

    const CliResult json = Cli({"doctor", "--json"});
    EXPECT_EQ(json.status, 0);
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["schema"], 1);
    EXPECT_EQ(j["usable"], true);
    ASSERT_EQ(j["ports"].size(), 3u);
    EXPECT_EQ(j["ports"][0]["schema"], 1);
    EXPECT_EQ(j["ports"][0]["probe"], "main firmware");
    EXPECT_EQ(j["ports"][0]["device_id"], "001FA005");
    EXPECT_EQ(j["ports"][0]["access"]["may_open"], true);
    EXPECT_EQ(j["ports"][1]["usable"], false);
    // The finding carries the same 69 that doctor exits with when asked about that port alone.
    EXPECT_EQ(j["ports"][1]["findings"][0]["status"], 69);
    EXPECT_EQ(FramesOf(main, 0x61), 0u);
  });
}

}  // namespace
