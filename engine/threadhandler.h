// The exchange engine's life: the ExchangeThread, the WakeEvent hand-over
// between the window thread and that thread, start, idle test, wake-up, stop.
#pragma once

#include <cstdint>

namespace Threadhandler {

class WindowOps;

// Window thread. Starts the engine (installing `ops` as the window
// operations when given); false when it could not be started.
bool StartEngine(WindowOps* ops = nullptr);
void StopEngine();
// 0 ready; -1 WakeEvent failed; -2 thread failed; -3 link table failed.
int CreateEngine();
void ReleaseEngine();
bool EngineIsIdle();
bool WakeEngine();
void StopThread();
std::uint32_t ExchangeLoop();

// True once the engine has been asked to stop.
bool StopRequested();
// A fixed pause of the protocol on the exchange thread; returns false at
// once when the engine stops. With a port held it ends early, and true,
// when that port hangs up (the dispatcher then ends the script).
bool PauseExchange(unsigned ms);

}  // namespace Threadhandler
