// zorbin-cli's entry point: the console's stop requests (Ctrl-C, SIGTERM)
// become a request to stop, which the running command carries out through
// the engine's cooperative stop, so that the port is left closed and its
// control line released.
#include "cli/cli.h"
#include "cli/platform.h"

int main(int argc, char** argv) {
  zorbin_cli::WatchStopRequests();
  zorbin_cli::PrepareStandardStreams();
  return zorbin_cli::Run(argc, argv);
}
