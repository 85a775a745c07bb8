// The ExchangeThread and the WakeEvent handshake. WakeEvent is signalled while
// a script runs; the window writes the script (and the image and port lists)
// only after it has seen the event reset, and the thread touches them only
// between its wake-up and its reset of the event. EngineLock guards nothing but
// the single operations on the event.
//
// One engine's run state (its link table, WakeEvent, EngineLock, thread) is
// one object, created at start and released at stop; the free functions act
// on it.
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
#include <new>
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

// The run state of one engine. The thread is handed the object itself, and
// reads nothing of it but the gate, the event, the lock and the stop flag.
struct EngineRun {
  LinkTable links{1};
  ManualResetEvent wake_event;
  std::mutex engine_lock;  // EngineLock
  StartGate gate;
  std::thread thread;
  std::atomic<std::uint8_t> stop_requested{0};
  ExchangeCallback callback = nullptr;

  bool Stopping() const { return stop_requested.load() == 1; }
};

// The engine of the program, from CreateEngine to ReleaseEngine.
std::unique_ptr<EngineRun> g_engine;

std::uint32_t RunExchange(EngineRun& e) {
  std::uint8_t argument = 1;
  bool receive = true;
  for (;;) {
    if (receive) {
      if (e.Stopping()) return 0;
      ReceiveFrame();
      argument = 1;
    }
    if (e.Stopping()) return 0;
    if (e.callback && e.callback(argument) != 1) {
      receive = true;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(e.engine_lock);
      e.wake_event.Reset();
    }
    e.gate.MarkReady();
    // The stop sets the flag before it sets the event: either the flag is
    // seen here or the event is set after this reset, and the wait returns.
    if (e.Stopping()) return 0;
    e.wake_event.Wait();
    if (e.Stopping()) return 0;
    argument = 0;
    receive = false;
  }
}

void ThreadBody(EngineRun* e) {
  e->gate.Wait();
  RunExchange(*e);
  e->gate.MarkReady();  // also when it ends before its first wait
}

}  // namespace

std::uint32_t ExchangeLoop() { return g_engine ? RunExchange(*g_engine) : 0; }

int CreateEngine() {
  g_engine.reset(new (std::nothrow) EngineRun());
  if (!g_engine) return -1;
  InstallLinkTable(&g_engine->links);
  try {
    g_engine->thread = std::thread(ThreadBody, g_engine.get());
  } catch (...) {
    return -2;
  }
  return 0;
}

bool StartEngine(WindowOps* ops) {
  Comand_class::SetLinkAtCursor(0);
  if (ops) InstallWindowOps(ops);
  Interrupt::Clear();
  Ops().Resume();
  // A script cut off by an earlier stop must not resume in the new engine.
  Comand_class::EndScript();
  if (CreateEngine() != 0) {
    ReleaseEngine();
    return false;
  }
  g_engine->callback = &Protocol::DriveScript;
  SetLinkSelector(&Comand_class::LinkAtCursor);
  AttachReplyBuffer(Protocol::ReplyBuffer());
  Protocol::PortList().clear();
  Protocol::LastPortList().clear();
  Protocol::PortModes().clear();
  Protocol::BridgeNames() = {"Silicon Labs CP210x USB to UART Bridge", "USB-SERIAL CH340"};
  g_engine->gate.Open();  // resume the thread
  g_engine->gate.WaitReady();
  return true;
}

bool EngineIsIdle() {
  if (!g_engine) return false;
  std::lock_guard<std::mutex> lock(g_engine->engine_lock);
  return !g_engine->wake_event.IsSet();
}

bool WakeEngine() {
  if (!g_engine) return false;
  {
    std::lock_guard<std::mutex> lock(g_engine->engine_lock);
    g_engine->wake_event.Raise();
  }
  // The wake-up outside EngineLock: the woken thread runs a short script at
  // once and takes EngineLock to reset the event, and would otherwise find
  // it still held by this thread's wake-up call, costing a second sleep and
  // wake-up on every script.
  g_engine->wake_event.Notify();
  return true;
}

void StopThread() {
  if (!g_engine || !g_engine->thread.joinable()) return;
  g_engine->stop_requested.store(1);
  Interrupt::Raise();
  Ops().Interrupt();
  g_engine->gate.Open();
  WakeEngine();
  g_engine->thread.join();
}

void ReleaseEngine() {
  InstallLinkTable(nullptr);
  if (!g_engine) return;
  // Only reached with a thread that StopThread has not joined (a failed
  // start): let it run to its end rather than kill it.
  if (g_engine->thread.joinable()) {
    g_engine->stop_requested.store(1);
    Interrupt::Raise();
    g_engine->gate.Open();
    g_engine->wake_event.Set();
    g_engine->thread.join();
  }
  g_engine.reset();
}

void StopEngine() {
  if (!g_engine) return;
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
}

// The flag only ever speaks of a running engine: none after the stop.
bool StopRequested() { return g_engine && g_engine->Stopping(); }

bool PauseExchange(unsigned ms) { return PauseLink(ms); }

}  // namespace Threadhandler
