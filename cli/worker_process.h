// One converter's worker: this program started again on that converter
// alone. Its standard output is its result (one JSON object), its standard
// error is shared with ours (the frame trace), and its standard input
// carries the stop requests we relay to it, one byte per request holding the
// signal number. Each converter has its own process, so that nothing but the
// settings file is shared between converters written at the same time and
// one converter's silence or fault costs no other anything.
// One file per platform: worker_process_posix.cpp, worker_process_win32.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zorbin_cli {

class WorkerProcess {
 public:
  WorkerProcess();
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Starts this program with `args` (without the program name). False with
  // `error` set when it cannot be started.
  bool Start(const std::vector<std::string>& args, std::string* error);
  // One stop request, as if the worker had been sent the signal itself. A
  // worker that has ended already is left alone.
  void RelayStop(int signal_number);
  // Reads the worker's standard output to its end and waits for it to end:
  // its exit status (128 + the signal when one ended it).
  int Wait(std::string* output);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// In a worker: the stop requests come from the parent's relay on standard
// input; the end of standard input (the parent gone) counts as one request.
// The console's own stop requests are left to the parent, which relays them.
void TakeStopRequestsFromParent();

}  // namespace zorbin_cli
