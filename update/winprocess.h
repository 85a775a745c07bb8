// The updater process: starting the firmware updater the user chose, waiting
// for it (interruptibly by the engine stop) and releasing what the start
// holds. Also keeps the chosen updater path apart from the window's dialogs.
#pragma once

#include <string>

namespace Winprocess {

// The updater chosen by the boot-loader action (window thread, engine idle);
// read by StepRunUpdater on the exchange thread.
void SetUpdaterPath(const std::string& path);
std::string UpdaterPath();

// The port of the converter the updater is run for, as the tool names it
// ("ttyUSB0", "COM3"); the updater finds it in its environment as
// ZORBIN_PORT. Empty: ZORBIN_PORT is passed on as the tool has it.
void SetUpdaterPort(const std::string& port);

// Whether `path` can be started on this system at all. The boot-loader
// action asks before it sends the device anything: a file that cannot start
// would leave the converter in its boot loader with nothing to update it.
enum class UpdaterFileCheck {
  Ok,              // an executable program of this system
  Missing,         // no such file
  Inaccessible,    // the file's folder cannot be searched (LastCheckError tells why)
  NotAFile,        // a folder, a device, a pipe …
  WindowsProgram,  // a Windows program ("MZ" image): never starts here
  NotAProgram,     // neither an ELF image nor a script starting with "#!"
  NotExecutable,   // a program, but this user may not execute it
};
// On POSIX: a regular file (links followed), whose first bytes are an ELF
// image or "#!", and that this user may execute. A file that cannot be read
// but may be executed passes: the system can still start an ELF image.
// On Windows: an existing file whose first bytes are an "MZ" image.
UpdaterFileCheck CheckUpdaterFile(const std::string& path);
// The system error number behind the last Inaccessible answer.
int LastCheckError();

// Whether the boot-loader action should go on to run `path`: the check above
// finds nothing against it.
bool IsUpdaterFile(const std::string& path);

// Starts `path` as a new process: exactly that file, no arguments, no shell,
// the tool's environment (with ZORBIN_PORT set to the updater's port) and
// working directory, no inherited descriptors.
// False when it could not be started; LastStartError() then tells why.
bool StartUpdaterProcess(const std::string& path);

// Waits for the started process to end. Returns early, leaving the process
// running, when the engine stops. Does nothing when no process is held.
void WaitUpdaterProcess();

// Releases what the start holds. A process still running is never killed;
// it is reaped when it ends.
void CloseUpdaterHandles();

// The system error number of the last failed start (ENOENT = 2 for a file
// that does not exist); 0 after a successful start.
int LastStartError();

// How the updater that WaitUpdaterProcess last waited for ended.
struct UpdaterEnd {
  bool seen = false;    // false: no process, or the wait ended early (the engine stopped)
  bool exited = false;  // it ended by itself with `status`; otherwise a signal (`status`) ended it
  int status = 0;
};
// Cleared by each start.
UpdaterEnd LastUpdaterEnd();

// Test seam: forgets the path and the last error. A process still held is
// released as CloseUpdaterHandles does.
void ResetUpdaterForTest();

}  // namespace Winprocess
