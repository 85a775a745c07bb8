// The engine-stop signal on Win32: a manual-reset event that stays signalled
// while raised, so that a wait on a serial read, a pause or the updater
// process can include it.
#include <windows.h>

#include <atomic>

#include "base/platform_common.h"
#include "link/interrupt.h"
#include "link/interrupt_win32.h"

namespace Interrupt {
namespace {

HANDLE Event() {
  // Manual reset, not signalled, unnamed; lives as long as the process.
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

std::atomic<bool> g_raised{false};

}  // namespace

void* StopEvent() { return Event(); }

void Raise() {
  g_raised.store(true);
  ::SetEvent(Event());
}

void Clear() {
  g_raised.store(false);
  ::ResetEvent(Event());
}

bool IsRaised() { return g_raised.load(); }

bool Sleep(unsigned ms) {
  const Platform::Deadline deadline = Platform::Deadline::InMs(ms);
  for (;;) {
    if (IsRaised()) return false;
    const int left = deadline.LeftMs();
    if (left <= 0) return true;
    const DWORD r = ::WaitForSingleObject(Event(), static_cast<DWORD>(left));
    if (r == WAIT_OBJECT_0) return false;
    // WAIT_TIMEOUT goes round once more: a wait may end a little early.
    if (r == WAIT_FAILED) return !IsRaised();
  }
}

}  // namespace Interrupt
