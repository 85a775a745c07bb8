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

// Whether the boot-loader action should go on to run `path`: its extension is
// ".exe" in any letter case, or it names an executable regular file.
bool IsUpdaterFile(const std::string& path);

// Starts `path` as a new process: exactly that file, no arguments, no shell,
// the tool's environment and working directory, no inherited descriptors.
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

// Test seam: forgets the path and the last error. A process still held is
// released as CloseUpdaterHandles does.
void ResetUpdaterForTest();

}  // namespace Winprocess
