// Pseudo-terminal pair in raw mode on both sides.
#include "support/ports/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("posix_openpt");
  const char* name = ::ptsname(master_);
  if (!name) throw std::runtime_error("ptsname");
  port_path_ = name;
  // Raw mode keeps the line discipline from echoing bytes, translating carriage returns or holding
  // input until a newline, which would corrupt binary frames.
  termios tio{};
  ::tcgetattr(master_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(master_, TCSANOW, &tio);
  // Keep a slave descriptor open so that the master does not see a hang-up
  // between the port's opens and closes.
  slave_keepalive_ = ::open(port_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_keepalive_ >= 0) {
    termios s{};
    ::tcgetattr(slave_keepalive_, &s);
    ::cfmakeraw(&s);
    ::tcsetattr(slave_keepalive_, TCSANOW, &s);
  }
}

PtyPair::~PtyPair() {
  if (slave_keepalive_ >= 0) ::close(slave_keepalive_);
  if (master_ >= 0) ::close(master_);
}

void PtyPair::DeviceWrite(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may accept only part of the buffer, so each pass resumes at the first byte not yet
    // taken.
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("device write");
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> PtyPair::DeviceRead(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<std::uint8_t> out;
  // Fixed once for the whole call, so bytes trickling in do not extend the total wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    std::uint8_t buf[256];
    // Never asks for more than is still missing, so surplus bytes stay queued for the next call. A
    // count of 300 reads at most 256 bytes first, then the other 44.
    const ssize_t n = ::read(master_, buf, std::min<std::size_t>(sizeof buf, count - out.size()));
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  // Holds fewer than count bytes after a timeout or a failed read; callers have to check the size.
  return out;
}

void PtyPair::Unplug() {
  if (slave_keepalive_ >= 0) {
    ::close(slave_keepalive_);
    // Resetting both descriptors to -1 keeps the destructor, or a second Unplug, from closing a
    // number that has since been reused.
    slave_keepalive_ = -1;
  }
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
}

}  // namespace testsupport
