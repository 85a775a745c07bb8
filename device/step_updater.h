// StepRunUpdater (step code 16): runs the chosen firmware updater with the
// device in its boot loader, then lets the device settle and arms the
// reconnection. The updater path itself is kept by Winprocess
// (SetUpdaterPath / UpdaterPath, update/winprocess.h).
#pragma once

namespace Protocol {

// Request handler; always 1 (no reply). Registered by RegisterUpdaterSteps
// (device/steps.h).
int StepRunUpdater();

// Test seams: the settling pause after the updater (5000 ms) shortened, and
// back to its real length.
void SetUpdaterSettleForTest(unsigned ms);
void ResetUpdaterStepForTest();

}  // namespace Protocol
