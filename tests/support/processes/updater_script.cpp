/*
 * Writes a shell script that records how it was started, then reads those records back from the
 * script's folder. The constructor lays out the folder and the script; the caller starts the
 * script itself. For a gated script, AwaitGate keeps the pipe's write end in gate_fd_, and
 * OpenGate uses it up to let the script go on. The process checks are static and need only a pid.
 */
#include "support/processes/updater_script.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

namespace testsupport {
namespace {

void WriteExecutable(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), 0755);
}

}  // namespace

UpdaterScript::UpdaterScript(bool gated) {
  char tmpl[] = "/tmp/zorbin-updater-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  root_ = tmpl;
  folder_ = root_ + "/my dir";
  ::mkdir(folder_.c_str(), 0755);
  path_ = folder_ + "/up date.sh";
  gate_ = folder_ + "/gate";
  if (gated) ::mkfifo(gate_.c_str(), 0600);
  const std::string out = "'" + folder_ + "'";
  // Brackets keep blanks and empty arguments visible: "a b" and "" are recorded as 2, [a b] and
  // []. The pid is written before the gate is read, which AwaitGate relies on.
  WriteExecutable(path_,
                  "#!/bin/sh\n"
                  "out=" +
                      out +
                      "\n"
                      "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$out/args\"\n"
                      "echo \"$0\" > \"$out/argv0\"\n"
                      "pwd > \"$out/cwd\"\n"
                      "echo \"${ZORBIN_UPDATER_TEST-unset}\" > \"$out/env\"\n"
                      "echo \"${ZORBIN_PORT-unset}\" > \"$out/port\"\n"
                      "echo $$ > \"$out/pid\"\n"
                      "if [ -p \"$out/gate\" ]; then read line < \"$out/gate\"; fi\n");
  WriteExecutable(root_ + "/my", "#!/bin/sh\necho decoy > " + out + "/decoy\n");
}

UpdaterScript::~UpdaterScript() {
  OpenGate();
  std::system(("rm -rf '" + root_ + "'").c_str());
}

// Keeps the script's trailing newline, so a comparison has to include it.
std::string UpdaterScript::Read(const std::string& name) const {
  std::ifstream in(folder_ + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool UpdaterScript::DecoyRan() const { return ::access((folder_ + "/decoy").c_str(), F_OK) == 0; }

pid_t UpdaterScript::AwaitGate(int timeout_ms) {
  // Opening a pipe for writing returns once the script has opened it for
  // reading, i.e. when it waits at the gate.
  auto opened = std::async(std::launch::async, [this] { return ::open(gate_.c_str(), O_WRONLY | O_CLOEXEC); });
  if (opened.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
    // Without a reader the open stays blocked, and get() with it; the reader is therefore closed
    // only after get() returns.
    const int reader = ::open(gate_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // releases the open
    gate_fd_ = opened.get();
    if (reader >= 0) ::close(reader);
    return -1;
  }
  gate_fd_ = opened.get();
  const std::string pid = Read("pid");
  return pid.empty() ? -1 : static_cast<pid_t>(std::atoi(pid.c_str()));
}

void UpdaterScript::OpenGate() {
  if (gate_fd_ < 0) return;
  // The newline completes the script's `read line`.
  [[maybe_unused]] ssize_t n = ::write(gate_fd_, "go\n", 3);
  ::close(gate_fd_);
  // Makes a second call, such as the destructor's, do nothing.
  gate_fd_ = -1;
}

bool UpdaterScript::AwaitExit(pid_t pid, int timeout_ms) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // already reaped
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, timeout_ms);
  ::close(fd);
  // A pidfd turns readable when its process ends, even before it is reaped.
  return r > 0;
}

bool UpdaterScript::Exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// An ended but unreaped process still exists, so the zero-timeout poll tells it apart.
bool UpdaterScript::Running(pid_t pid) { return Exists(pid) && !AwaitExit(pid, 0); }

}  // namespace testsupport
