// The engine-stop signal as the blocking waits of the platform layer see it:
// serial reads, fixed protocol pauses and the wait for the updater all return
// at once while it is raised. One process-wide signal, raised by the engine
// stop and cleared by the engine start.
#pragma once

namespace Interrupt {

void Raise();
void Clear();
bool IsRaised();

// Sleeps `ms` milliseconds; returns false at once (or as soon as it is
// raised) when the signal is raised.
bool Sleep(unsigned ms);

// POSIX: a descriptor that polls readable while the signal is raised.
// (Win32: the event of link/interrupt_win32.h.)
int WaitHandle();

}  // namespace Interrupt
