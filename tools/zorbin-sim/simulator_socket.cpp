// The virtual converter's control socket: a Unix stream socket for its owner
// only, line-based clients served by the worker without blocking it.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/zorbin-sim/simulator_impl.h"

namespace zorbin_sim {
namespace {

using sim_internal::Errno;

// Applies to input that has no newline yet: past 64 KiB without one, ProcessClient answers with an
// error and marks the client closing.
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::size_t kMaxClientOutput = 16 * 1024 * 1024;
constexpr std::size_t kMaxClients = 16;

}  // namespace

// Sets listener only when every step has succeeded, and on failure returns false with error filled
// in and no descriptor left open.
bool Simulator::Impl::OpenListener(std::string& error) {
  const std::string& path = options.control_path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The comparison keeps a byte for the terminator: with the 108-byte sun_path of Linux, the
  // longest path accepted has 107 characters.
  if (path.size() >= sizeof addr.sun_path) {
    error = "control socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path is refused as not being a socket
  // and is left in place.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + " exists and is not a socket";
      return false;
    }
    // A socket nobody answers on is left over from a run that died.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (alive) {
      error = path + " is in use by another simulator";
      return false;
    }
    ::unlink(path.c_str());
  }
  // Non-blocking, because AcceptClients calls accept4 until it fails; on a blocking socket the
  // last call would stall the worker.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = Errno("socket");
    return false;
  }
  // A failed bind has created no file, so only the descriptor is closed; from here on a failure
  // must also unlink the path.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = Errno("bind " + path);
    ::close(fd);
    return false;
  }
  // The socket changes the device at will: its owner only.
  ::chmod(path.c_str(), 0600);
  if (::listen(fd, 8) != 0) {
    error = Errno("listen " + path);
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  listener = fd;
  return true;
}

// Resetting listener to -1 makes a second call harmless: it neither closes a stale descriptor nor
// unlinks the path again.
void Simulator::Impl::CloseListener() {
  for (auto& [id, c] : clients) ::close(c.fd);
  clients.clear();
  if (listener >= 0) {
    ::close(listener);
    listener = -1;
    ::unlink(options.control_path.c_str());
  }
}

void Simulator::Impl::AcceptClients() {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Surplus connections are accepted and closed at once, so that they do not stay in the
    // backlog.
    if (clients.size() >= kMaxClients) {
      ::close(fd);
      continue;
    }
    // Clients are keyed by a running number, not by the descriptor, which the system reuses: a
    // late answer cannot reach a newer client.
    clients[next_client++].fd = fd;
  }
}

// Runs one command at a time per client. If Execute answers at once, the loop takes the next line;
// otherwise waiting ends it, and the answer puts the id in resume. The client is looked up again
// on each pass, so no reference is kept across Execute.
void Simulator::Impl::ProcessClient(std::uint64_t id) {
  for (;;) {
    auto it = clients.find(id);
    if (it == clients.end()) return;
    Client& c = it->second;
    if (c.waiting || c.closing) return;
    const std::size_t pos = c.in.find('\n');
    if (pos == std::string::npos) {
      if (c.in.size() > kMaxLine) {
        c.out += "error line too long\n";
        c.closing = true;
      }
      return;
    }
    std::string line = c.in.substr(0, pos);
    c.in.erase(0, pos + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // Must be set before Execute: an answer given during the call clears it, and setting it
    // afterwards would leave the client waiting for good.
    c.waiting = true;
    // Captures the id instead of a reference, since the client may be gone when the answer comes.
    Execute(line, [this, id](std::string a) {
      auto client = clients.find(id);
      if (client == clients.end()) return;
      client->second.out += a + "\n";
      client->second.waiting = false;
      resume.insert(id);
    });
  }
}

void Simulator::Impl::ReadClient(std::uint64_t id, Client& c) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n > 0) {
      c.in.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    c.closing = true;  // end of file or error
    break;
  }
  resume.insert(id);
}

// Sends what the socket takes and keeps the rest in c.out for a later call. MSG_NOSIGNAL turns a
// vanished peer into an error instead of a SIGPIPE that would end the process.
void Simulator::Impl::WriteClient(Client& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    c.out.clear();
    c.closing = true;
    break;
  }
  // Tested after sending, so only output the client has not taken counts towards the limit.
  if (c.out.size() > kMaxClientOutput) c.closing = true;
}

}  // namespace zorbin_sim
