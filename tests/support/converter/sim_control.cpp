// The control-socket client for tests.
#include "support/converter/sim_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

// Every failure returns with fd_ still -1, so a caller learns of it from connected() or from
// Send() returning false.
SimControl::SimControl(const std::string& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= keeps room for the terminating NUL that the memcpy below copies too.
  if (socket_path.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

SimControl::~SimControl() {
  if (fd_ >= 0) ::close(fd_);
}

bool SimControl::Send(const std::vector<std::string>& lines) {
  if (fd_ < 0) return false;
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    // A stream socket may take only part of the text, so `done` marks where to resume.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<std::string> SimControl::Read(std::size_t count, std::chrono::milliseconds bound) {
  std::vector<std::string> lines;
  // Fixed once, so retries and partial reads don't extend the bound.
  const auto end = std::chrono::steady_clock::now() + bound;
  while (lines.size() < count) {
    // Buffered lines go first, even after the deadline. With "ok\ner" pending, "ok" is returned
    // and "er" waits for its newline, if need be until a later Read().
    const std::size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      lines.push_back(pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
      continue;
    }
    if (fd_ < 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // A negative timeout would make poll() wait forever.
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
  return lines;
}

// Answers are matched by order alone: a line still unread from an earlier command is returned
// first.
std::string SimControl::Call(const std::string& line, std::chrono::milliseconds bound) {
  if (!Send({line})) return {};
  const std::vector<std::string> answer = Read(1, bound);
  return answer.empty() ? std::string() : answer.front();
}

}  // namespace testsupport
