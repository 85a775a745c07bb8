// zorbin-cli's entry point: Ctrl-C and SIGTERM become a request to stop,
// which the running command carries out through the engine's cooperative
// stop, so that the port is left closed and its control line released.
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "cli/cli.h"
#include "cli/session.h"

int main(int argc, char** argv) {
  // Blocked before any thread exists, so that only the watcher below sees
  // them; the updater program gets the default mask back when it starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::thread watcher([stop_signals] {
    for (;;) {
      int signal_number = 0;
      if (sigwait(&stop_signals, &signal_number) != 0) return;
      zorbin_cli::RequestInterrupt(signal_number);
    }
  });
  // It waits for signals until the program ends.
  watcher.detach();

  return zorbin_cli::Run(argc, argv);
}
