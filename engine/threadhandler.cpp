// The ExchangeThread and the WakeEvent handshake. WakeEvent is signalled while
// a script runs; the window writes the script (and the image and port lists)
// only after it has seen the event reset, and the thread touches them only
// between its wake-up and its reset of the event. EngineLock guards nothing but
// the single operations on the event.
//
// The engine is never stopped by killing its thread from outside: a thread
// killed while holding the allocator's or the toolkit's locks can hang the
// program at exit. The stop raises the interrupt signal that every wait of the
// exchange thread also watches, and the thread ends by itself.
#include "engine/threadhandler.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/window_ops.h"
#include "link/interrupt.h"
#include "link/link_table.h"

namespace Threadhandler {
namespace {

// A manual-reset event: stays signalled until reset.
class ManualResetEvent {
 public:
  void Set() {
    Raise();
    Notify();
  }
  // Set in two halves, so that a caller holding another lock can wake the
  // waiter after releasing it.
  void Raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  void Notify() { cv_.notify_all(); }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return signalled_;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return signalled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// Holds a new thread until the engine has been set up ("created suspended"),
// and tells the starter when the thread's first pass has ended in its wait.
// Without the second half the window could write its first script while the
// thread's first pass still reads the script record.
class StartGate {
 public:
  void Open() { Signal(open_); }
  void Wait() { WaitFor(open_); }
  void MarkReady() { Signal(ready_); }
  void WaitReady() { WaitFor(ready_); }

 private:
  void Signal(bool& flag) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flag = true;
    }
    cv_.notify_all();
  }
  void WaitFor(bool& flag) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&flag] { return flag; });
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  bool ready_ = false;
};

using ExchangeCallback = std::uint8_t (*)(std::uint8_t);

std::unique_ptr<ManualResetEvent> g_wake_event;
std::unique_ptr<std::mutex> g_engine_lock;
std::unique_ptr<std::thread> g_thread;
std::unique_ptr<StartGate> g_gate;
std::atomic<std::uint8_t> g_stop_requested{0};
ExchangeCallback g_callback = nullptr;

bool Stopping() { return g_stop_requested.load() == 1; }

void ThreadBody() {
  g_gate->Wait();
  ExchangeLoop();
  g_gate->MarkReady();  // also when it ends before its first wait
}

}  // namespace

std::uint32_t ExchangeLoop() {
  std::uint8_t argument = 1;
  bool receive = true;
  for (;;) {
    if (receive) {
      if (Stopping()) return 0;
      ReceiveFrame();
      argument = 1;
    }
    if (Stopping()) return 0;
    if (g_callback && g_callback(argument) != 1) {
      receive = true;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(*g_engine_lock);
      g_wake_event->Reset();
    }
    g_gate->MarkReady();
    // The stop sets the flag before it sets the event: either the flag is
    // seen here or the event is set after this reset, and the wait returns.
    if (Stopping()) return 0;
    g_wake_event->Wait();
    if (Stopping()) return 0;
    argument = 0;
    receive = false;
  }
}

int CreateEngine() {
  if (!CreateLinkTable(1)) return -3;
  g_thread.reset();
  g_wake_event.reset();
  g_wake_event.reset(new (std::nothrow) ManualResetEvent());
  if (!g_wake_event) return -1;
  g_gate.reset(new (std::nothrow) StartGate());
  if (!g_gate) return -2;
  try {
    g_thread = std::make_unique<std::thread>(ThreadBody);
  } catch (...) {
    g_thread.reset();
    return -2;
  }
  g_engine_lock = std::make_unique<std::mutex>();
  return 0;
}

bool StartEngine(WindowOps* ops) {
  Comand_class::SetLinkAtCursor(0);
  if (ops) InstallWindowOps(ops);
  g_stop_requested.store(0);
  Interrupt::Clear();
  Ops().Resume();
  // A script cut off by an earlier stop must not resume in the new engine.
  Comand_class::EndScript();
  if (CreateEngine() != 0) {
    ReleaseEngine();
    return false;
  }
  g_callback = &Protocol::DriveScript;
  SetLinkSelector(&Comand_class::LinkAtCursor);
  AttachReplyBuffer(Protocol::ReplyBuffer());
  Protocol::PortList().clear();
  Protocol::LastPortList().clear();
  Protocol::PortModes().clear();
  Protocol::BridgeNames() = {"Silicon Labs CP210x USB to UART Bridge", "USB-SERIAL CH340"};
  g_gate->Open();  // resume the thread
  g_gate->WaitReady();
  return true;
}

bool EngineIsIdle() {
  if (!g_engine_lock || !g_wake_event) return false;
  std::lock_guard<std::mutex> lock(*g_engine_lock);
  return !g_wake_event->IsSet();
}

bool WakeEngine() {
  if (!g_engine_lock || !g_wake_event) return false;
  {
    std::lock_guard<std::mutex> lock(*g_engine_lock);
    g_wake_event->Raise();
  }
  // The wake-up outside EngineLock: the woken thread runs a short script at
  // once and takes EngineLock to reset the event, and would otherwise find
  // it still held by this thread's wake-up call, costing a second sleep and
  // wake-up on every script.
  g_wake_event->Notify();
  return true;
}

bool LockHeldElsewhere() {
  if (!g_engine_lock) return false;
  if (!g_engine_lock->try_lock()) return true;
  g_engine_lock->unlock();
  return false;
}

void StopThread() {
  if (!g_thread) return;
  g_stop_requested.store(1);
  Interrupt::Raise();
  Ops().Interrupt();
  if (g_gate) g_gate->Open();
  WakeEngine();
  if (g_thread->joinable()) g_thread->join();
}

void ReleaseEngine() {
  DestroyLinkTable();
  if (g_thread) {
    // Only reached with a thread that StopThread has not joined (a failed
    // start): let it run to its end rather than kill it.
    if (g_thread->joinable()) {
      g_stop_requested.store(1);
      Interrupt::Raise();
      if (g_gate) g_gate->Open();
      if (g_wake_event) g_wake_event->Set();
      g_thread->join();
    }
    g_thread.reset();
  }
  g_gate.reset();
  g_wake_event.reset();
  g_engine_lock.reset();
}

void StopEngine() {
  if (!g_thread && !g_wake_event) return;
  Ops().HideForm2();
  StopThread();
  // A script cut off by the stop may have left its port open with the
  // control line active. The thread has ended, so the link is this thread's
  // now: close the port, as the script's own close would have, rather than
  // leave the line to whatever the OS does at exit. That close releases the
  // line, except in the restart into the boot loader: once its port is open
  // the restart request has gone out in the same turn, the converter may
  // already wait in its boot loader with the line held, and releasing the
  // line now would break what that script promised it.
  if (ActiveLink().settings.is_open) {
    SetControlLine(Comand_class::NextCloseKeepsControlLine());
    CloseLink();
  }
  ReleaseEngine();
  Protocol::PortList().clear();
  Protocol::BridgeNames().clear();
  Protocol::LastPortList().clear();
  Protocol::PortModes().clear();
  g_callback = nullptr;
  // The thread is gone; the flag only ever speaks of a running engine.
  g_stop_requested.store(0);
}

bool StopRequested() { return Stopping(); }

bool PauseExchange(unsigned ms) { return Interrupt::Sleep(ms); }

}  // namespace Threadhandler
