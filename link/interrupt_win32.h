// The engine-stop signal as the Win32 back ends wait on it.
#pragma once

namespace Interrupt {

// A manual-reset event (a HANDLE) that is signalled while the signal is
// raised, to wait on beside a port's or a process's own handle.
void* StopEvent();

}  // namespace Interrupt
