// zorbin-cli on POSIX: SIGINT and SIGTERM taken by a watcher thread, ports
// as device paths, OS errors as errno.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/system_error.h"
#include "cli/platform.h"
#include "cli/session.h"
#include "link/comport.h"

namespace zorbin_cli {

// Answers the platform questions of cli/platform.h with POSIX calls: signals, terminal, file
// creation, time and port paths. Stop signals are blocked and collected by a detached watcher
// thread with sigwait, which hands them to RequestInterrupt as ordinary calls outside any signal
// handler. The other functions do not depend on one another and keep no state.
void WatchStopRequests() {
  // Blocked before any thread exists, so that only the watcher below sees
  // them; the updater program gets the default mask back when it starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The set is captured by copy because the thread outlives this function. The loop goes on after
  // the first signal, so a second Ctrl-C is passed on as well.
  std::thread watcher([stop_signals] {
    for (;;) {
      int signal_number = 0;
      if (sigwait(&stop_signals, &signal_number) != 0) return;
      RequestInterrupt(signal_number);
    }
  });
  // It waits for signals until the program ends.
  watcher.detach();
}

void LeaveConsoleStopRequestsToParent() {}

// POSIX streams have no text mode, so CR LF passes unchanged without any setup.
void PrepareStandardStreams() {}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t TerminalColumns() {
  winsize w{};
  // Some terminals report 0 columns, which counts as unknown and gives 80. A width of 30 is raised
  // to 40, and 120 stays 120.
  if (::isatty(STDOUT_FILENO) != 1 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) != 0 || w.ws_col == 0) return 80;
  return w.ws_col < 40 ? 40 : w.ws_col;
}

bool StdoutTakesColours() {
  const char* term = std::getenv("TERM");
  return ::isatty(STDOUT_FILENO) == 1 && term && std::strcmp(term, "dumb") != 0;
}

bool CreateNewFile(const std::string& path, bool* exists, std::string* error) {
  // O_CREAT with O_EXCL makes the test and the creation one step, so two processes cannot both get
  // the name. The umask narrows 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  *exists = fd < 0 && errno == EEXIST;
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

std::tm UtcTime(std::time_t t) {
  std::tm out{};
  ::gmtime_r(&t, &out);
  return out;
}

// /dev/ttyUSB0 is returned as it is, ./port is resolved against the current directory, and a bare
// ttyUSB0 goes to Comport::DevicePath.
std::filesystem::path ArgumentPath(const std::string& argument) {
  namespace fs = std::filesystem;
  if (argument.empty()) return {};
  if (argument.front() == '/') return argument;
  if (argument.find('/') != std::string::npos) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(argument, ec);
    return ec ? fs::path(argument) : absolute;
  }
  return Comport::DevicePath(argument);
}

bool SamePortName(const std::string& a, const std::string& b) { return a == b; }

std::string OsErrorText(int os_error) {
  return Platform::SystemErrorText(os_error) + " (errno " + std::to_string(os_error) + ")";
}

std::string AccessHint() {
  return "add your user to the dialout group (sudo usermod -aG dialout $USER) and log in again";
}

const char* PortHelp() {
  return " PORT is a "
         "port name (ttyUSB0), its path (/dev/ttyUSB0, a link to it) or a virtual path.";
}

const char* VirtualPortsHelp() { return "colon-separated paths listed as CH340 converters (zorbin-sim)"; }

const char* NoAccessHelp() { return "join the dialout group and log in again"; }
const char* InterruptHelp() { return "interrupted by Ctrl-C (143: by SIGTERM)"; }
const char* UpdaterKindHelp() { return "an executable ELF file or a script starting with #!"; }

}  // namespace zorbin_cli
