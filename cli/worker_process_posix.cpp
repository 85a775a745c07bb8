// Worker processes on POSIX: posix_spawn of /proc/self/exe with pipes for
// standard input and output, in a process group of its own so that the
// terminal's Ctrl-C reaches only the parent, which relays each request once.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/system_error.h"
#include "cli/session.h"
#include "cli/worker_process.h"

extern char** environ;

namespace zorbin_cli {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct WorkerProcess::Impl {
  pid_t pid = -1;
  int stop_fd = -1;    // the write end of the worker's standard input
  int result_fd = -1;  // the read end of its standard output
  std::mutex stop_mutex;
};

WorkerProcess::WorkerProcess() : impl_(std::make_unique<Impl>()) {}

WorkerProcess::~WorkerProcess() {
  CloseFd(impl_->stop_fd);
  CloseFd(impl_->result_fd);
  if (impl_->pid > 0) {
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool WorkerProcess::Start(const std::vector<std::string>& args, std::string* error) {
  // A relay to a worker that has just ended must fail with EPIPE, not end
  // this program and every other converter's run with it.
  ::signal(SIGPIPE, SIG_IGN);
  // Close-on-exec on all four ends: a worker started later by another
  // thread must not hold this one's pipes, or its end would never be seen.
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    *error = "cannot make a pipe: " + Platform::SystemErrorText(errno);
    CloseFd(in[0]), CloseFd(in[1]), CloseFd(out[0]), CloseFd(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  // dup2 clears close-on-exec on the copies the worker keeps.
  ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_text{"zorbin-cli"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  CloseFd(in[0]);
  CloseFd(out[1]);
  if (rc != 0) {
    *error = "cannot start a worker process: " + Platform::SystemErrorText(rc);
    CloseFd(in[1]);
    CloseFd(out[0]);
    return false;
  }
  impl_->pid = pid;
  impl_->stop_fd = in[1];
  impl_->result_fd = out[0];
  return true;
}

void WorkerProcess::RelayStop(int signal_number) {
  std::lock_guard<std::mutex> lock(impl_->stop_mutex);
  if (impl_->stop_fd < 0) return;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  // A worker that has ended closed its end: EPIPE.
  while (::write(impl_->stop_fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

int WorkerProcess::Wait(std::string* output) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(impl_->result_fd, buffer, sizeof buffer);
    if (n > 0) {
      output->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  CloseFd(impl_->result_fd);
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(impl_->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  impl_->pid = -1;
  {
    std::lock_guard<std::mutex> lock(impl_->stop_mutex);
    CloseFd(impl_->stop_fd);
  }
  if (r < 0) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TakeStopRequestsFromParent() {
  std::thread reader([] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n == 1) {
        RequestInterrupt(byte);
      } else if (n == 0 || errno != EINTR) {
        // The parent is gone: finish the group in progress and stop.
        RequestInterrupt(SIGTERM);
        return;
      }
    }
  });
  // It listens until the program ends.
  reader.detach();
}

}  // namespace zorbin_cli
