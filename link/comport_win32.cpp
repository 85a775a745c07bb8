// Serial port access on Win32: a COM port opened for overlapped I/O, so that
// every read and write waits on the port and on the engine-stop event
// together and the stop never waits out a read timeout. The timeouts are the
// port's own (COMMTIMEOUTS), as a synchronous read would see them.
//
// Modem lines: the control block disables DTR and RTS control, so the driver
// never raises them by itself; the control line (RTS of a CH340) is driven
// only through DriveRts.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/platform_common.h"
#include "base/text_win32.h"
#include "link/comport.h"
#include "link/interrupt.h"
#include "link/interrupt_win32.h"

namespace Comport {
namespace {

constexpr std::uint32_t kChunk = 32;
constexpr DWORD kWriteTimeoutMs = 1200;
constexpr DWORD kQueueSize = 256;

thread_local DWORD t_last_open_error = 0;

HANDLE HandleOf(const ComHandle& slot) { return reinterpret_cast<HANDLE>(slot); }

// The open ports whose device has gone; a hang-up must be known after the
// call that met it.
std::mutex g_hung_up_mutex;
std::unordered_set<HANDLE> g_hung_up;

void MarkHungUp(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_hung_up_mutex);
  g_hung_up.insert(h);
}

bool KnownHungUp(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_hung_up_mutex);
  return g_hung_up.count(h) != 0;
}

void ForgetPort(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_hung_up_mutex);
  g_hung_up.erase(h);
}

// The errors a port call meets once its USB-serial device was removed: the
// bridge drivers answer "bad command" or "device removed", a stack that lost
// the device "not connected", "not functioning" or "not ready" (wine's
// answer to every call on a port whose device end has closed).
bool IsGoneError(DWORD e) {
  return e == ERROR_BAD_COMMAND || e == ERROR_DEVICE_REMOVED || e == ERROR_DEVICE_NOT_CONNECTED ||
         e == ERROR_GEN_FAILURE || e == ERROR_NOT_READY;
}

// A read or write cut off by the driver (not by this program, whose own
// cancels end as timeouts or stops), refused on a handle that was open, or
// ended by the far end closing (wine's read of a port whose device end has
// closed), is a removal only when a plain status call on the handle fails
// as well.
bool MaybeGoneError(DWORD e) {
  return e == ERROR_OPERATION_ABORTED || e == ERROR_ACCESS_DENIED || e == ERROR_BROKEN_PIPE;
}

bool StatusCallFails(HANDLE h) {
  DWORD errors = 0;
  COMSTAT stat{};
  if (::ClearCommError(h, &errors, &stat)) return false;
  const DWORD e = ::GetLastError();
  return IsGoneError(e) || MaybeGoneError(e);
}

// Notes a failed call's error when it says the device has gone.
void NoteFailure(HANDLE h, DWORD error) {
  if (IsGoneError(error) || (MaybeGoneError(error) && StatusCallFails(h))) MarkHungUp(h);
}

bool ApplyTimeouts(HANDLE h, DWORD read_timeout_ms) {
  COMMTIMEOUTS t{};
  // MAXDWORD / 0 / constant: a read returns at once with what is queued,
  // or waits up to the constant for the first byte.
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = read_timeout_ms;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = kWriteTimeoutMs;
  return ::SetCommTimeouts(h, &t) != 0;
}

// One event for the overlapped operations of one call, closed on every path.
class IoEvent {
 public:
  IoEvent() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~IoEvent() {
    if (event_) ::CloseHandle(event_);
  }
  IoEvent(const IoEvent&) = delete;
  IoEvent& operator=(const IoEvent&) = delete;
  explicit operator bool() const { return event_ != nullptr; }
  HANDLE get() const { return event_; }

 private:
  HANDLE event_;
};

enum class Io { Done, Failed, Stopped };

// How long past the port's own timeout an operation may take before it is
// given up as timed out. The port's timeouts end every operation on Windows;
// under wine a read has been seen to stay pending for many seconds on a busy
// machine, which would hold the engine far beyond any reply window.
constexpr DWORD kOverdueMs = 1000;

// Finishes an overlapped read or write: waits for it and the stop event
// together, at most `bound_ms`. A stop cancels the operation and waits until
// the driver has let go of the buffer, which it does at once for a cancelled
// read; an overdue operation is cancelled the same way and counts as timed
// out with what it transferred.
Io Finish(HANDLE h, OVERLAPPED& ov, BOOL started, DWORD bound_ms, DWORD& transferred) {
  transferred = 0;
  if (!started && ::GetLastError() != ERROR_IO_PENDING) {
    NoteFailure(h, ::GetLastError());
    return Io::Failed;
  }
  const HANDLE waits[2] = {ov.hEvent, static_cast<HANDLE>(Interrupt::StopEvent())};
  const DWORD r = ::WaitForMultipleObjects(2, waits, FALSE, bound_ms);
  if (r == WAIT_TIMEOUT) {
    ::CancelIoEx(h, &ov);
    ::GetOverlappedResult(h, &ov, &transferred, TRUE);
    return Io::Done;
  }
  if (r != WAIT_OBJECT_0) {
    ::CancelIoEx(h, &ov);
    ::GetOverlappedResult(h, &ov, &transferred, TRUE);
    return Io::Stopped;
  }
  if (::GetOverlappedResult(h, &ov, &transferred, FALSE)) return Io::Done;
  // A read whose timeout passed with nothing is a success with no bytes on
  // Windows (STATUS_TIMEOUT is a success code); wine reports it as a failed
  // read with ERROR_TIMEOUT. Both mean: nothing came.
  const DWORD error = ::GetLastError();
  if (error == ERROR_TIMEOUT) {
    transferred = static_cast<DWORD>(ov.InternalHigh);
    return Io::Done;
  }
  NoteFailure(h, error);
  return Io::Failed;
}

// One read call of at most `count` bytes under the port's timeouts, of which
// the total is `timeout_ms`.
Io ReadOnce(HANDLE h, HANDLE event, std::uint8_t* buffer, DWORD count, DWORD timeout_ms, DWORD& got) {
  OVERLAPPED ov{};
  ov.hEvent = event;
  ::ResetEvent(event);
  if (Interrupt::IsRaised()) return Io::Stopped;
  const BOOL started = ::ReadFile(h, buffer, count, nullptr, &ov);
  return Finish(h, ov, started, timeout_ms + kOverdueMs, got);
}

// The read timeout the port has now.
DWORD ReadTimeoutOf(HANDLE h) {
  COMMTIMEOUTS t{};
  if (!::GetCommTimeouts(h, &t) || t.ReadTotalTimeoutConstant == MAXDWORD) return INFINITE - kOverdueMs;
  return t.ReadTotalTimeoutConstant;
}

// The timer resolution raised while a port is open: the 1 ms pause before
// each chunk would otherwise last a whole scheduler tick (15.6 ms by
// default), on every chunk of every reply.
using TimePeriodFn = UINT(WINAPI*)(UINT);
void TimePeriod(const char* function) {
  static const HMODULE winmm = ::LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!winmm) return;
  if (auto fn = reinterpret_cast<TimePeriodFn>(reinterpret_cast<void*>(::GetProcAddress(winmm, function)))) fn(1);
}

}  // namespace

std::string DevicePath(const std::string& port_name) {
  if (port_name.rfind("\\\\", 0) == 0) return port_name;
  return "\\\\.\\" + port_name;
}

int LastOpenErrorCode() { return static_cast<int>(t_last_open_error); }

OpenError ClassifyOpenError(int os_code) {
  switch (static_cast<DWORD>(os_code)) {
    case ERROR_SUCCESS:
      return OpenError::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    // "A device attached to the system is not functioning": a bridge
    // pulled during the open. The open also stands it in for a port call
    // that failed without a code.
    case ERROR_GEN_FAILURE:
      return OpenError::NotFound;
    // A COM port that another program holds refuses a second open with
    // "access denied": on Windows that means busy, not a missing right.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenError::Busy;
    // The port calls on a handle whose driver knows none of them (wine
    // answers so for a COM name mapped to something that is no port).
    case ERROR_INVALID_FUNCTION:
      return OpenError::NotSerialDevice;
    default:
      return OpenError::Other;
  }
}

OpenError LastOpenError() { return ClassifyOpenError(static_cast<int>(t_last_open_error)); }

// Both roles open alike here: the DCB disables DTR and RTS control, so neither
// line is raised by the open, and only EscapeCommFunction drives RTS.
bool OpenComPort(ComHandle& slot, const std::string& port_name, std::uint32_t baud,
                 std::chrono::milliseconds read_timeout, RtsRole /*rts*/) {
  t_last_open_error = ERROR_SUCCESS;
  slot = kNoHandle;
  if (port_name.empty()) {
    t_last_open_error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  const std::wstring path = Platform::Utf16(DevicePath(port_name));
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    t_last_open_error = ::GetLastError();
    return false;
  }
  slot = reinterpret_cast<ComHandle>(h);
  TimePeriod("timeBeginPeriod");
  auto fail = [&]() {
    t_last_open_error = ::GetLastError();
    if (t_last_open_error == ERROR_SUCCESS) t_last_open_error = ERROR_GEN_FAILURE;
    CloseComPort(slot);
    return false;
  };

  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(h, &dcb)) return fail();
  // Only these members change; the rest (software flow control among them)
  // stays as the driver reports it.
  dcb.BaudRate = baud;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!::SetCommState(h, &dcb)) return fail();
  if (!ApplyTimeouts(h, Platform::MsCount(read_timeout))) return fail();
  if (!::SetupComm(h, kQueueSize, kQueueSize)) return fail();
  if (!::PurgeComm(h, PURGE_RXCLEAR)) return fail();
  return true;
}

int CloseComPort(ComHandle& slot) {
  if (slot == kNoHandle) return 0;
  const HANDLE h = HandleOf(slot);
  slot = kNoHandle;
  ForgetPort(h);
  TimePeriod("timeEndPeriod");
  return ::CloseHandle(h) ? 1 : 0;
}

bool SetComTimeout(ComHandle& slot, std::chrono::milliseconds read_timeout) {
  if (slot == kNoHandle) return false;
  return ApplyTimeouts(HandleOf(slot), Platform::MsCount(read_timeout));
}

bool DriveRts(ComHandle& slot, std::uint8_t active) {
  if (slot == kNoHandle) return false;
  const HANDLE h = HandleOf(slot);
  if (::EscapeCommFunction(h, active == 1 ? CLRRTS : SETRTS)) return true;
  NoteFailure(h, ::GetLastError());
  return false;
}

bool ReadComPort(ComHandle& slot, std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& received) {
  if (slot == kNoHandle) return false;
  const HANDLE h = HandleOf(slot);
  IoEvent event;
  if (!event) {
    received = 0;
    return false;
  }
  const DWORD timeout = ReadTimeoutOf(h);
  std::uint32_t total = 0;
  bool result = false;
  std::uint32_t chunk = wanted < kChunk ? wanted : kChunk;
  while (chunk > 0) {
    // The chunk rule's pause; it overlaps with bytes still on the wire.
    if (!Interrupt::Sleep(1)) break;
    DWORD got = 0;
    // Each chunk asks for exactly the bytes still missing (at most 32): a
    // read for more than will come waits out the whole timeout under some
    // drivers even when bytes have arrived.
    const Io io = ReadOnce(h, event.get(), buffer + total, chunk, timeout, got);
    if (io != Io::Done) break;  // a failed read: error, unplugged or engine stop
    total += got;
    if (total == wanted) {
      result = true;
      break;
    }
    if (got == 0) {  // the read timed out: what came is the reply
      result = total > 0;
      // A removed device may also just fall silent; the next request must
      // not be sent into it.
      if (!result && StatusCallFails(h)) MarkHungUp(h);
      break;
    }
    const std::uint32_t missing = wanted - total;
    chunk = missing < kChunk ? missing : kChunk;
  }
  received = total;
  return result;
}

bool DiscardInput(ComHandle& slot, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  if (slot == kNoHandle) return false;
  const HANDLE h = HandleOf(slot);
  COMMTIMEOUTS saved{};
  if (!::GetCommTimeouts(h, &saved)) return false;
  IoEvent event;
  if (!event) return false;
  const std::uint32_t quiet_ms = Platform::MsCount(quiet);
  const Platform::Deadline deadline(limit);
  ::PurgeComm(h, PURGE_RXCLEAR);
  bool ok = true;
  for (;;) {
    const int left = deadline.LeftMs();
    if (left <= 0) break;
    const DWORD wait = static_cast<DWORD>(left < static_cast<int>(quiet_ms) ? left : quiet_ms);
    if (!ApplyTimeouts(h, wait)) {
      ok = false;
      break;
    }
    std::uint8_t sink[64];
    DWORD got = 0;
    if (ReadOnce(h, event.get(), sink, sizeof sink, wait, got) != Io::Done) {
      ok = false;
      break;
    }
    if (got == 0) break;  // quiet
  }
  ::SetCommTimeouts(h, &saved);
  return ok;
}

bool WriteComPort(ComHandle& slot, const std::uint8_t* buffer, std::uint32_t count) {
  if (slot == kNoHandle) return false;
  const HANDLE h = HandleOf(slot);
  IoEvent event;
  if (!event) return false;
  if (Interrupt::IsRaised()) return false;
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  DWORD written = 0;
  const BOOL started = ::WriteFile(h, buffer, count, nullptr, &ov);
  // The count written is not compared: the write timeout bounds the call,
  // and a short write shows as a missing reply.
  return Finish(h, ov, started, kWriteTimeoutMs + kOverdueMs, written) == Io::Done;
}

int WatchComPort(ComHandle& slot, std::chrono::milliseconds wait) {
  if (slot == kNoHandle) return Interrupt::Sleep(Platform::MsCount(wait)) ? 1 : -1;
  // The port's status is asked in short slices: a removal completes no
  // event of its own that a plain wait could watch.
  constexpr unsigned kSliceMs = 50;
  const Platform::Deadline deadline(wait);
  for (;;) {
    if (ComPortHungUp(slot)) return 0;
    const int left = deadline.LeftMs();
    if (left <= 0) return 1;
    if (!Interrupt::Sleep(left < static_cast<int>(kSliceMs) ? static_cast<unsigned>(left) : kSliceMs)) return -1;
  }
}

bool ComPortHungUp(ComHandle& slot) {
  if (slot == kNoHandle) return false;
  const HANDLE h = HandleOf(slot);
  if (KnownHungUp(h)) return true;
  if (!StatusCallFails(h)) return false;
  MarkHungUp(h);
  return true;
}

}  // namespace Comport
