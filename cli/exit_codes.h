// The exit statuses of zorbin-cli, one per kind of failure, so that a script
// can tell them apart. `apply` returns the number of converters that failed
// (1-63); every other failure has a code of 64 or above.
#pragma once

#include <string>

namespace zorbin_cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitApplyFailuresMax = 63,  // apply: this many or more converters failed
  kExitUsage = 64,             // the command line is wrong
  kExitFile = 65,              // the settings file cannot be loaded
  kExitPortNotFound = 66,      // no such converter port (or it went away)
  kExitPortBusy = 67,          // another program holds the port
  kExitNoAccess = 68,          // no permission to open the port
  kExitSilent = 69,            // no valid answer after three tries
  kExitMismatch = 70,          // read-back differs from what was written
  kExitBootLoader = 71,        // the converter runs its boot loader
  kExitOutput = 72,            // the output file cannot be written
  kExitUpdater = 73,           // the updater program cannot be started
  kExitNoKey = 74,             // no key touched to the reader in time
  kExitPortError = 75,         // the port failed to open for another reason
  kExitUpdaterFailed = 78,     // update: the updater ended with a non-zero status (or by a signal)
  kExitNotRestarted = 79,      // restart, boot, update: afterwards the converter answers as before
  kExitInterrupted = 128,      // + the signal number: stopped by Ctrl-C (130) or SIGTERM (143)
};

// The table printed by --help.
std::string ExitCodeHelp();

}  // namespace zorbin_cli
