// The updater state the portable part keeps for both platforms (the chosen
// path, the last errors, and the lock that also guards the held process),
// and the one thing each platform's process code gives back to it.
#pragma once

#include <mutex>
#include <string>

#include "update/winprocess.h"

namespace Winprocess {

// Guards the chosen path, the last errors and the platform's held process.
std::mutex& StateMutex();
// Caller holds StateMutex(). `error` 0: the last start succeeded.
void SetLastStartErrorLocked(int error);
// Caller holds StateMutex(). Also cleared by SetLastStartErrorLocked.
void SetUpdaterEndLocked(const UpdaterEnd& end);
// Caller holds StateMutex(): the port set by SetUpdaterPort.
std::string UpdaterPortLocked();
// Takes StateMutex() itself.
void SetLastCheckError(int error);

// Platform process code, caller holds StateMutex(): releases the held
// process without ever killing it, and whatever released process has ended
// since.
void ReleaseProcessLocked();

}  // namespace Winprocess
