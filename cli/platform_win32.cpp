// zorbin-cli on Windows: the console's control events taken by a handler,
// standard output in binary mode, ports as COM names, OS errors as Win32
// error codes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "base/system_error.h"
#include "base/text_win32.h"
#include "cli/platform.h"
#include "cli/session.h"
#include "link/comport.h"

namespace zorbin_cli {
namespace {

// The exit status of the POSIX build: Ctrl-C ends with 128 + SIGINT, every
// other request to end with 128 + SIGTERM.
constexpr int kInterruptNumber = 2;
constexpr int kTerminateNumber = 15;
// Below the five seconds the system grants a console program that closes.
constexpr DWORD kCloseGraceMs = 4500;
// The part of it a group of blocks in progress gets to finish.
constexpr DWORD kGroupGraceMs = 3000;

// Runs on a thread of its own that the system starts for each event; the
// running command sees the request at its next wait and stops the engine
// (after the group of blocks in progress, when it writes one; a second
// Ctrl-C or Ctrl-Break stops it at once).
BOOL WINAPI OnConsoleControl(DWORD event) {
  RequestInterrupt(event == CTRL_C_EVENT ? kInterruptNumber : kTerminateNumber);
  // After closing the console, logging off or shutting down, the system
  // ends the process as soon as this returns: wait here instead while the
  // command stops the engine and main() returns, which ends this thread.
  // A group still unfinished when most of the grace has gone is stopped at
  // once, so that the engine's own stop closes the port before the system
  // ends the process.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    ::Sleep(kGroupGraceMs);
    RequestInterrupt(kTerminateNumber);
    ::Sleep(kCloseGraceMs - kGroupGraceMs);
  }
  return TRUE;
}

// A worker's console events: Ctrl-C and Ctrl-Break reach it and its parent
// alike, and the parent relays them; closing the console ends the worker
// when this returns, so it waits out the grace while the parent's relayed
// requests stop it.
BOOL WINAPI OnConsoleControlInWorker(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(kCloseGraceMs);
  return TRUE;
}

UINT g_console_output_cp = 0;

void RestoreConsoleOutputCp() {
  if (g_console_output_cp != 0) ::SetConsoleOutputCP(g_console_output_cp);
}

bool IsConsole(int fd) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace

void WatchStopRequests() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

void LeaveConsoleStopRequestsToParent() {
  ::SetConsoleCtrlHandler(OnConsoleControlInWorker, TRUE);
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

void PrepareStandardStreams() {
  // The settings file's CR LF line ends must not become CR CR LF.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  // The converter's texts are UTF-8; a console shows them as such while
  // the program runs.
  if (IsConsole(::_fileno(stdout)) || IsConsole(::_fileno(stderr))) {
    g_console_output_cp = ::GetConsoleOutputCP();
    if (g_console_output_cp != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreConsoleOutputCp);
  }
}

bool StderrIsTerminal() { return IsConsole(::_fileno(stderr)); }

std::size_t TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!IsConsole(::_fileno(stdout)) || !::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns < 40 ? 40 : static_cast<std::size_t>(columns);
}

bool StdoutTakesColours() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!IsConsole(::_fileno(stdout)) || !::GetConsoleMode(out, &mode)) return false;
  // Consoles before Windows 10 show escape sequences as text.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool CreateNewFile(const std::string& path, bool* exists, std::string* error) {
  const HANDLE h = ::CreateFileW(Platform::Utf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    *exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    *error = Platform::SystemErrorText(static_cast<int>(code));
    return false;
  }
  *exists = false;
  ::CloseHandle(h);
  return true;
}

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  ::localtime_s(&out, &t);
  return out;
}

std::tm UtcTime(std::time_t t) {
  std::tm out{};
  ::gmtime_s(&out, &t);
  return out;
}

std::filesystem::path ArgumentPath(const std::string& argument) {
  namespace fs = std::filesystem;
  if (argument.empty()) return {};
  if (argument.rfind("\\\\", 0) == 0) return argument;
  if (argument.find_first_of("/\\:") != std::string::npos) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(argument, ec);
    return ec ? fs::path(argument) : absolute;
  }
  return Comport::DevicePath(argument);
}

bool SamePortName(const std::string& a, const std::string& b) {
  // COM3 and com3 are the same port.
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string OsErrorText(int os_error) {
  return Platform::SystemErrorText(os_error) + " (error " + std::to_string(os_error) + ")";
}

std::string AccessHint() { return "run zorbin-cli as a user that may use the port"; }

const char* PortHelp() {
  return " PORT is a "
         "COM port name (COM3) or its device path (\\\\.\\COM3).";
}

const char* VirtualPortsHelp() { return "COM ports, separated by ';' or ':', listed as CH340 converters (zorbin-sim)"; }

const char* NoAccessHelp() { return "run zorbin-cli as a user that may use the port"; }
const char* InterruptHelp() { return "interrupted by Ctrl-C (143: by Ctrl-Break or closing the console)"; }
const char* UpdaterKindHelp() { return "a Windows program, *.exe"; }

}  // namespace zorbin_cli
