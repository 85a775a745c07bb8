// A stand-in firmware updater for tests: an executable shell script in a
// folder whose name has blanks, that records how it was started (argument
// count and arguments, argv[0], working directory, one environment
// variable, the port it was given in ZORBIN_PORT, its process id) and, when gated, waits at a named pipe until the
// test lets it finish.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class UpdaterScript {
 public:
  explicit UpdaterScript(bool gated);
  ~UpdaterScript();  // lets a waiting script finish, removes the folder
  UpdaterScript(const UpdaterScript&) = delete;
  UpdaterScript& operator=(const UpdaterScript&) = delete;

  // ".../my dir/up date.sh"; the folder also holds an executable ".../my dir"
  // prefix decoy ".../my" that records "decoy" if anything splits the path.
  const std::string& path() const { return path_; }
  const std::string& folder() const { return folder_; }
  const std::string& gate() const { return gate_; }

  // A record the script wrote ("args", "argv0", "cwd", "env", "port", "pid"), or ""
  // when it has not been written.
  std::string Read(const std::string& name) const;
  bool DecoyRan() const;

  // Gated script: waits (at most `timeout_ms`) until the script has reached
  // the gate; its process id then, or -1.
  pid_t AwaitGate(int timeout_ms = 10000);
  // Lets the script at the gate finish.
  void OpenGate();

  // Whether the process has ended (it may not have been reaped yet), waiting
  // up to `timeout_ms` for it. Uses a pidfd of its own.
  static bool AwaitExit(pid_t pid, int timeout_ms);
  // Whether `pid` still exists at all (running or not yet reaped).
  static bool Exists(pid_t pid);
  // Whether `pid` exists and has not ended.
  static bool Running(pid_t pid);

 private:
  std::string root_, folder_, path_, gate_;
  int gate_fd_ = -1;
};

}  // namespace testsupport
