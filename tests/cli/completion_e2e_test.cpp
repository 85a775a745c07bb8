// The shell completions of zorbin-cli, run by their shells: commands,
// options, the converter ports present and settings files. bash always; zsh
// and fish where they are installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

#ifndef ZORBIN_SOURCE_DIR
#error "ZORBIN_SOURCE_DIR names the source tree"
#endif

namespace {

using namespace clitest;

std::string Program() { return std::string(std::getenv("ZORBIN_BINARY_DIR")) + "/cli/zorbin-cli"; }

// Runs `script` in bash in `dir` with `env`; its standard output.
std::string Shell(const std::string& shell, const std::string& script, const fs::path& dir,
                  const std::vector<std::string>& env) {
  std::string command = "cd '" + dir.string() + "' && env";
  for (const std::string& e : env) command += " '" + e + "'";
  command += " " + shell + " -c '" + script + "' 2>&1";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& what) {
  return std::find(lines.begin(), lines.end(), what) != lines.end();
}

// The completions bash offers for the words, the last one being completed.
std::vector<std::string> Bash(const std::vector<std::string>& words, const fs::path& dir,
                              const std::vector<std::string>& env) {
  std::string array;
  for (const std::string& w : words) array += " \"" + w + "\"";
  const std::string script =
      std::string("source ") + ZORBIN_SOURCE_DIR + "/packaging/completions/zorbin-cli.bash; COMP_WORDS=(" + array +
      "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; _zorbin_cli; printf \"%s\\n\" \"${COMPREPLY[@]}\"";
  return Lines(Shell("bash", script, dir, env));
}

TEST_F(CliTest, BashCompletesCommandsOptionsPortsAndSettingsFiles) {
  AddSim();
  AddSim();
  WriteFile(dir_ / "site.cfg", SettingsFile());
  WriteFile(dir_ / "notes.txt", "x\n");
  fs::create_directory(dir_ / "backups");
  const std::vector<std::string> env = Env();
  const std::string cli = Program();

  EXPECT_EQ(Bash({cli, "ve"}, dir_, env), std::vector<std::string>{"verify"});
  EXPECT_TRUE(Has(Bash({cli, ""}, dir_, env), "diff"));
  EXPECT_EQ(Bash({cli, "do"}, dir_, env), std::vector<std::string>{"doctor"});
  EXPECT_TRUE(Has(Bash({cli, "-"}, dir_, env), "--quiet"));
  EXPECT_TRUE(Has(Bash({cli, "station", "--"}, dir_, env), "--verify"));
  EXPECT_TRUE(Has(Bash({cli, "write", "--b"}, dir_, env), "--backup"));
  EXPECT_EQ(Bash({cli, "write", "--backup", "back"}, dir_, env), std::vector<std::string>{"backups"});

  // The ports present, from the program itself; nothing sent to them.
  const std::vector<std::string> ports = Bash({cli, "verify", ""}, dir_, env);
  EXPECT_TRUE(Has(ports, Link(0)));
  EXPECT_TRUE(Has(ports, Link(1)));
  EXPECT_TRUE(Has(ports, "site.cfg"));
  EXPECT_FALSE(Has(ports, "notes.txt"));
  EXPECT_TRUE(sims_[0]->sim().Log().empty());
  // A port-only command offers no files.
  EXPECT_FALSE(Has(Bash({cli, "info", ""}, dir_, env), "site.cfg"));
  EXPECT_EQ(Bash({cli, "station", "s"}, dir_, env), std::vector<std::string>{"site.cfg"});
}

TEST_F(CliTest, ZshAndFishLoadTheirCompletions) {
  const std::string src = ZORBIN_SOURCE_DIR;
  if (std::system("command -v fish >/dev/null 2>&1") == 0) {
    AddSim();
    WriteFile(dir_ / "site.cfg", SettingsFile());
    const std::string out = Shell(
        "fish", "source " + src + "/packaging/completions/zorbin-cli.fish; complete -C \"" + Program() + " verify \"",
        dir_, Env());
    EXPECT_NE(out.find(Link(0)), std::string::npos) << out;
    EXPECT_NE(out.find("site.cfg"), std::string::npos) << out;
  }
  if (std::system("command -v zsh >/dev/null 2>&1") == 0) {
    // Loads without an error in a shell with completion set up.
    const std::string out = Shell(
        "zsh", "autoload -Uz compinit && compinit -u && source " + src + "/packaging/completions/_zorbin-cli; echo ok",
        dir_, {});
    EXPECT_NE(out.find("ok"), std::string::npos) << out;
  }
}

}  // namespace
