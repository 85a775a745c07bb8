// Serial port access: open and configure a port, read with the chunk rule,
// write a frame, drive RTS. Synchronous; used by the exchange thread only.
// Reads and writes return at once while the engine-stop signal is raised.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace Comport {

// OS handle of an open port; kNoHandle when none.
using ComHandle = std::intptr_t;
inline constexpr ComHandle kNoHandle = -1;

// Why a port could not be opened: the one vocabulary of port failures. The
// back end translates its OS error into it here, once; the window's message
// and zorbin-cli's exit status start from it, with the OS code kept beside
// it for the detail.
enum class OpenError {
  None,
  NotFound,         // the port is not there, or has gone
  AccessDenied,     // the user may not open it
  Busy,             // another program holds it
  NotSerialDevice,  // the name opens something that is no serial port
  Other,
  HungUp,  // the open port hung up: its device went away (a pulled cable) while it was held
};

// What the port's RTS carries. DTR never carries anything and is held
// deasserted while the port is open; so is RTS unless it is the control line.
enum class RtsRole { Idle, ControlLine };

// Opens `port_name` (a bare name such as ttyUSB0 lives in /dev; an absolute
// path is used as it is) exclusively, raw 8N1 at `baud`, no flow control,
// receive queue purged, the idle modem lines deasserted at once and no
// hang-up on close. Any failure after the open closes the port again.
bool OpenComPort(ComHandle& slot, const std::string& port_name, std::uint32_t baud,
                 std::chrono::milliseconds read_timeout, RtsRole rts = RtsRole::Idle);
// The OS close result (0 when nothing was open); the slot is empty afterwards.
// The modem lines stay as last driven.
int CloseComPort(ComHandle& slot);
bool SetComTimeout(ComHandle& slot, std::chrono::milliseconds read_timeout);
// active == 1 clears RTS, any other value sets it.
bool DriveRts(ComHandle& slot, std::uint8_t active);
// Reads up to `wanted` bytes in chunks of at most 32, 1 ms apart; ends when
// all arrived, when a chunk brings nothing within the read timeout, or on an
// error. True when any byte came; `received` is left alone on an empty slot.
bool ReadComPort(ComHandle& slot, std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& received);
// One write of the whole buffer, bounded by the 1200 ms write timeout.
bool WriteComPort(ComHandle& slot, const std::uint8_t* buffer, std::uint32_t count);

// Waits `wait` with the port held, and ends early when the port hangs up.
// 1: the time has passed; 0: the port hung up; -1: the engine stops.
int WatchComPort(ComHandle& slot, std::chrono::milliseconds wait);

// Whether the open port has hung up: the device behind it has gone (a
// cable pulled, the bridge reset) and nothing more can pass. A hang-up seen
// by any call on the port stays; the test itself is cheap and asks the OS
// again, for callers that met a failure they cannot explain otherwise.
bool ComPortHungUp(ComHandle& slot);

// Throws away what is waiting in the receive queue and whatever follows
// until the line has been quiet for `quiet` (at most `limit` in all).
// The tail of a reply that was read short must not be taken for the next one.
bool DiscardInput(ComHandle& slot, std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

// The OS error of the last failed OpenComPort on this thread (errno on
// POSIX, a Win32 error code on Windows), and its meaning.
int LastOpenErrorCode();
OpenError LastOpenError();
// What an OS error of a failed open means on this platform (0: None). For a
// code that was carried away from the open, such as the trace's.
OpenError ClassifyOpenError(int os_code);

// The device path a port name opens.
std::string DevicePath(const std::string& port_name);

}  // namespace Comport
