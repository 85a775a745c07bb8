// The updater process on POSIX: posix_spawn of exactly the chosen file (no
// shell, no arguments), a wait on a pidfd beside the engine-stop descriptor,
// and the reaping of a child that outlives an interrupted wait.
//
// Descriptors: every descriptor this tool opens itself is close-on-exec, but
// libraries (the toolkit, the C library's own helpers) may not be; the child
// therefore closes everything above stderr before it runs the updater
// (posix_spawn_file_actions_addclosefrom_np, glibc 2.34 and later).
//
// Reaping: a wait that is cut short by the engine stop leaves the updater
// running, and the tool never kills it. Its process id is kept and reaped
// without blocking at the next start or close; the engine stops only when the
// tool closes, so such a child is at worst a zombie until the tool exits, when
// the system takes it over. No signal disposition is changed for this.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/platform_common.h"
#include "link/interrupt.h"
#include "update/winprocess.h"
#include "update/winprocess_state.h"

extern char** environ;

namespace Winprocess {
namespace {

// Guarded by StateMutex().
// UpdaterProcess: the child and its pidfd; -1 when none is held.
pid_t g_pid = -1;
int g_pidfd = -1;
// Children released while still running, reaped when they have ended.
std::vector<pid_t> g_orphans;

// Reaps the released children that have ended. Caller holds StateMutex().
void ReapOrphans() {
  for (auto it = g_orphans.begin(); it != g_orphans.end();) {
    int status = 0;
    const pid_t r = ::waitpid(*it, &status, WNOHANG);
    if (r == *it || (r < 0 && errno == ECHILD))
      it = g_orphans.erase(it);
    else
      ++it;
  }
}

// The kernel sets close-on-exec on every pidfd.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

class SpawnSetup {
 public:
  SpawnSetup() {
    file_actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (file_actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error number.
  int Prepare() {
    if (!file_actions_ok_ || !attr_ok_) return ENOMEM;
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return e;
    // The updater starts as a fresh program would: no signal blocked (the
    // exchange thread's mask would otherwise be inherited) and every signal
    // at its default (an ignored SIGPIPE, for one, survives exec).
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (int e = ::posix_spawnattr_setsigmask(&attr_, &none)) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attr_, &all)) return e;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool file_actions_ok_ = false;
  bool attr_ok_ = false;
};

// Releases the held child: closes its pidfd and, when it has not been
// reaped yet, reaps it now or hands it to the orphans. Caller holds
// StateMutex().
void ReleaseHeld() {
  if (g_pidfd >= 0) ::close(g_pidfd);
  g_pidfd = -1;
  if (g_pid > 0) {
    int status = 0;
    const pid_t r = ::waitpid(g_pid, &status, WNOHANG);
    if (r == 0) g_orphans.push_back(g_pid);
  }
  g_pid = -1;
}

}  // namespace

void ReleaseProcessLocked() {
  ReleaseHeld();
  ReapOrphans();
}

UpdaterFileCheck CheckUpdaterFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return UpdaterFileCheck::Missing;
    SetLastCheckError(error);
    return UpdaterFileCheck::Inaccessible;
  }
  if (!S_ISREG(st.st_mode)) return UpdaterFileCheck::NotAFile;
  // O_NONBLOCK: a file on a stalled network share must not hang the window.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    unsigned char head[4] = {};
    ssize_t n;
    do {
      n = ::read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    const bool elf = n == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
    const bool script = n >= 2 && head[0] == '#' && head[1] == '!';
    if (!elf && !script) {
      const bool windows = n >= 2 && head[0] == 'M' && head[1] == 'Z';
      return windows ? UpdaterFileCheck::WindowsProgram : UpdaterFileCheck::NotAProgram;
    }
  }
  if ((st.st_mode & 0111) == 0 || ::access(path.c_str(), X_OK) != 0) return UpdaterFileCheck::NotExecutable;
  return UpdaterFileCheck::Ok;
}

bool StartUpdaterProcess(const std::string& path) {
  std::lock_guard<std::mutex> lock(StateMutex());
  ReapOrphans();
  ReleaseHeld();
  SpawnSetup setup;
  int error = setup.Prepare();
  pid_t pid = -1;
  if (error == 0) {
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    // The tool's environment, with the converter's port for the updater.
    const std::string port = UpdaterPortLocked();
    const std::string port_entry = "ZORBIN_PORT=" + port;
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
      if (port.empty() || std::strncmp(*e, "ZORBIN_PORT=", 12) != 0) env.push_back(*e);
    if (!port.empty()) env.push_back(const_cast<char*>(port_entry.c_str()));
    env.push_back(nullptr);
    // posix_spawn (not posix_spawnp): the path names the file, no search
    // and no shell. glibc reports a failed exec (ENOENT, EACCES, ENOEXEC)
    // as the result of this call.
    error = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv, env.data());
  }
  SetLastStartErrorLocked(error);
  if (error != 0) return false;
  g_pid = pid;
  g_pidfd = PidfdOpen(pid);  // -1: the wait falls back to polling
  return true;
}

void WaitUpdaterProcess() {
  pid_t pid;
  int pidfd;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    pid = g_pid;
    pidfd = g_pidfd;
  }
  if (pid <= 0) return;
  for (;;) {
    if (Interrupt::IsRaised()) return;
    pollfd p[2] = {{Interrupt::WaitHandle(), POLLIN, 0}, {pidfd, POLLIN, 0}};
    // Without a pidfd (kernel before 5.3) the child is looked at every
    // 100 ms; the engine stop still wakes the poll at once.
    const int r = ::poll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 100);
    if (r < 0 && errno != EINTR) return;
    if (r > 0 && (p[0].revents & POLLIN)) return;
    if (pidfd >= 0 && !(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    int status = 0;
    const pid_t w = ::waitpid(pid, &status, pidfd >= 0 ? 0 : WNOHANG);
    if (w == 0) continue;
    if (w < 0 && errno == EINTR) continue;
    // Reaped (or, on ECHILD, not ours to wait for): nothing is held any more.
    std::lock_guard<std::mutex> lock(StateMutex());
    if (w == pid && WIFEXITED(status)) SetUpdaterEndLocked({true, true, WEXITSTATUS(status)});
    if (w == pid && WIFSIGNALED(status)) SetUpdaterEndLocked({true, false, WTERMSIG(status)});
    if (g_pid == pid) {
      g_pid = -1;
      if (g_pidfd >= 0) ::close(g_pidfd);
      g_pidfd = -1;
    }
    return;
  }
}

}  // namespace Winprocess
