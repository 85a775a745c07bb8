// What zorbin-cli needs of its platform: the stop request from the console
// (Ctrl-C and the like), the standard streams, whether standard error is a
// terminal, how a port argument and an OS error read on this system.
// One file per platform: platform_posix.cpp, platform_win32.cpp.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>

namespace zorbin_cli {

// Before any thread starts: the console's stop requests (Ctrl-C, SIGTERM;
// on Windows Ctrl-C, Ctrl-Break and closing the console) become
// RequestInterrupt() with the signal number the exit status carries.
void WatchStopRequests();
// In a worker (worker_process.h): the console's stop requests are the
// parent's to relay, so the worker does not also take them itself. On POSIX
// the worker's own process group keeps the terminal's signals away already.
void LeaveConsoleStopRequestsToParent();
// The settings text goes to standard output byte for byte (CR LF stays
// CR LF).
void PrepareStandardStreams();
bool StderrIsTerminal();
// The columns of the terminal standard output is (at least 40), 80 when it
// is not a terminal.
std::size_t TerminalColumns();
// Whether standard output is a terminal that shows colours (switched on
// where the console needs it).
bool StdoutTakesColours();
// Makes `path` as a new empty file, failing when something of that name
// exists already: a name taken this way is no other process's. `exists`
// tells that case apart; `error` gets the system's text otherwise.
bool CreateNewFile(const std::string& path, bool* exists, std::string* error);

// The calendar time of `t`, local and UTC.
std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);

// The path a port argument that is not a port name spells, made absolute,
// for comparing it with a port's device path.
std::filesystem::path ArgumentPath(const std::string& argument);
// Whether two spellings of a port name mean the same port.
bool SamePortName(const std::string& a, const std::string& b);

// "<text> (errno N)" / "<text> (error N)".
std::string OsErrorText(int os_error);
// What to do when the port refuses access.
std::string AccessHint();

// The help texts that name ports (the end of the program's description)
// and ZORBIN_VIRTUAL_PORTS.
const char* PortHelp();
const char* VirtualPortsHelp();
// The exit-status help's words for 68 (what to do) and 130/143 (what stops
// the program on this system).
const char* NoAccessHelp();
const char* InterruptHelp();
// What an updater program is on this system.
const char* UpdaterKindHelp();

}  // namespace zorbin_cli
