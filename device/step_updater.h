// StepRunUpdater (step code 16): runs the chosen firmware updater with the
// device in its boot loader, then lets the device settle and arms the
// reconnection. The updater path itself is kept by Winprocess
// (SetUpdaterPath / UpdaterPath, update/winprocess.h).
#pragma once

namespace Protocol {

// Request handler; always 1 (no reply). Registered by RegisterUpdaterSteps
// (device/steps.h). Its settling pause goes through StepPause
// (device/steps.h), where tests can replace it.
int StepRunUpdater();

}  // namespace Protocol
