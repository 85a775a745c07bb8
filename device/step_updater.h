// StepRunUpdater (step code 16): runs the chosen firmware updater with the
// device in its boot loader, then lets the device settle and arms the
// reconnection.
#pragma once

namespace Protocol {

// Request handler; always 1 (no reply).
int StepRunUpdater();

}  // namespace Protocol
