// Runs the zorbin-cli program of this build as a child process, with its
// standard output and error captured and its exit status, for the tests of
// the command-line tool.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct CliResult {
  int status = -1;  // exit status; 128 + signal when killed by one
  std::string out;  // standard output
  std::string err;  // standard error
  bool timed_out = false;
};

// $ZORBIN_BINARY_DIR/cli/zorbin-cli (CTest sets the variable).
std::string CliProgram();

class CliProcess {
 public:
  // Starts zorbin-cli with `args`; `env` ("NAME=value") is added to this
  // process's environment.
  CliProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void Signal(int signal_number);
  // Collects the output until the program ends; kills it when `bound` passes.
  CliResult Wait(std::chrono::milliseconds bound = std::chrono::seconds(60));
  // Standard error as far as it has arrived (reads what is waiting).
  std::string ErrSoFar();
  // Standard output as far as it has arrived.
  std::string OutSoFar();
  pid_t pid() const { return pid_; }

 private:
  void Pump(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  CliResult result_;
};

// Start, then Wait.
CliResult RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 std::chrono::milliseconds bound = std::chrono::seconds(60));

}  // namespace testsupport
