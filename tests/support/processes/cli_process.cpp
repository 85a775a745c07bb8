// The zorbin-cli child process of the tests.
#include "support/processes/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace testsupport {

std::string CliProgram() {
  const char* dir = std::getenv("ZORBIN_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/cli/zorbin-cli";
}

// Any failure returns early with pid_ still -1, so started() is false and Wait hands back the
// default result with status -1.
CliProcess::CliProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; only the copies made by dup2
  // survive. Together with closing the parent's write ends after the spawn, this lets the reads
  // reach end of file.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child starts with every signal at its default and none blocked,
  // whatever the test program did with its own.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> arg_text = {CliProgram()};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of arg_text, which must therefore stay unchanged until the
  // spawn; env_text and envp follow the same rule.
  for (std::string& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Names are compared up to the equals sign, so an inherited A=1 is dropped when the caller
    // passes A=2. Keeping both would leave it open which one the child finds.
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& mine : env)
      if (mine.substr(0, mine.find('=')) == name) replaced = true;
    if (!replaced) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // Returns the error number directly instead of setting errno, and takes argv[0] as a path
  // without searching PATH.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return;
  }
  pid_ = pid;
  out_fd_ = out[0];
  err_fd_ = err[0];
}

CliProcess::~CliProcess() {
  // Still positive only if Wait has not collected the child; killing and then reaping it leaves no
  // zombie behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void CliProcess::Signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

void CliProcess::Pump(int timeout_ms) {
  // poll skips negative descriptors and reports no events for them, so a stream that has already
  // closed needs no special case.
  pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  const int r = ::poll(p, 2, timeout_ms);
  if (r <= 0) return;
  for (int i = 0; i < 2; ++i) {
    // Tests for any event, not just POLLIN, because a hang-up can come alone; the read then
    // returns 0 and the descriptor is closed.
    if (!p[i].revents) continue;
    char buf[4096];
    const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
    if (n > 0) {
      (i == 0 ? result_.out : result_.err).append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      ::close(p[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
}

std::string CliProcess::ErrSoFar() {
  if (out_fd_ >= 0 || err_fd_ >= 0) Pump(0);
  return result_.err;
}

std::string CliProcess::OutSoFar() {
  if (out_fd_ >= 0 || err_fd_ >= 0) Pump(0);
  return result_.out;
}

// Drains both pipes before reaping, since a child blocked on a full pipe would never exit. Later
// calls return the stored result.
CliResult CliProcess::Wait(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return result_;
  const auto end = std::chrono::steady_clock::now() + bound;
  // Ends when both streams reach end of file, so a descendant that inherited them can prolong the
  // wait up to the bound.
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result_.timed_out = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    // Waits in slices of at most 100 ms: with 2500 ms left it polls for 100, with 40 left for 40.
    Pump(static_cast<int>(std::min<long long>(left.count(), 100)));
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Once reaped, the pid may be reused, so clearing it stops Signal and the destructor from
  // hitting another process.
  pid_ = -1;
  if (WIFEXITED(status)) result_.status = WEXITSTATUS(status);
  // A child ended by SIGTERM, signal 15, gives 143; one killed at the bound gives 137.
  if (WIFSIGNALED(status)) result_.status = 128 + WTERMSIG(status);
  return result_;
}

CliResult RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 std::chrono::milliseconds bound) {
  CliProcess process(args, env);
  return process.Wait(bound);
}

}  // namespace testsupport
