// zorbin-cli of this build run from a benchmark against virtual converters,
// and the settings file the benchmarks write.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef ZORBIN_CLI_PROGRAM
#error "ZORBIN_CLI_PROGRAM names the zorbin-cli program of this build"
#endif

extern char** environ;

namespace bench {

// zorbin-cli with `args` and ZORBIN_VIRTUAL_PORTS = `ports`, standard
// output to `out_fd` (-1: thrown away), standard error thrown away.
inline pid_t StartCli(const std::vector<std::string>& args, const std::string& ports, int out_fd = -1) {
  std::vector<std::string> text = {ZORBIN_CLI_PROGRAM};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"ZORBIN_VIRTUAL_PORTS=" + ports, "ZORBIN_TRACE="};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ZORBIN_VIRTUAL_PORTS=", 0) != 0 && entry.rfind("ZORBIN_TRACE=", 0) != 0) env_text.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline int WaitCli(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A settings file unlike the converter's defaults, in another mode.
inline std::string SettingsFile() {
  std::string t = "[Config]\r\nMode=3\r\nKey=5\r\nSpeed=6\r\n";
  t += "[Modes_0]\r\nOnPwr=0\r\nU_Pwr=1\r\nU_TTL=0\r\n[Modes_1]\r\nLD120=0\r\nPU485=1\r\n";
  t += "[Modes_3]\r\nOnPwr=1\r\nU_Pwr=0\r\nU_TTL=1\r\n[Modes_4]\r\nLD120=1\r\nPU485=0\r\n[Keys]\r\n";
  for (int k = 0; k < 8; ++k) t += "Key" + std::to_string(k) + "=0123456789ABCD0" + std::to_string(k) + "\r\n";
  const char* koef[8] = {"8E00", "C700", "E380", "ED00", "F1C0", "F8F4", "FB5A", "E9C2"};
  const char* baud[8] = {"2400", "4800", "9600", "14400", "19200", "38400", "57600", "12300"};
  for (int k = 0; k < 8; ++k)
    t += "[Speeds" + std::to_string(k) + "]\r\nBaud=" + baud[k] + "\r\nKoef=" + koef[k] + "\r\n";
  return t;
}

// Runs zorbin-cli to its end; its output is thrown away. The exit status
// (-1 when it could not run).
inline int RunCli(const std::vector<std::string>& args, const std::string& ports) {
  return WaitCli(StartCli(args, ports));
}

}  // namespace bench
