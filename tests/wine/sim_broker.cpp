// The virtual converters of the Windows tests under wine. A test program
// under wine cannot start a Linux program and wait for it, and wine's
// sockets speak TCP but not Unix sockets; this small Linux daemon does both
// for it. It listens on a loopback TCP port; a client proves that it may use
// it with the token from the broker file (readable by the owner only), asks
// for a converter with the options zorbin-sim takes, and is given a COM
// port: the wine prefix maps COM<n> to <dir>/com<n>, the link that the
// converter of that slot publishes. From then on the connection carries the
// converter's control language; when it closes, the converter is stopped.
//
//   zorbin-sim-broker start --dir DIR --sim PROGRAM [--first 21] [--count 8]
//   zorbin-sim-broker stop --dir DIR
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Config {
  std::string dir;
  std::string sim;
  int first = 21;
  int count = 8;
};

// Ends the daemon when nobody has used it for this long, so that a test run
// that was cut off leaves nothing behind for good.
constexpr auto kIdleExit = std::chrono::minutes(20);

std::mutex g_mutex;
std::vector<pid_t> g_slots;  // the converter of each slot; 0 when free
std::atomic<int> g_sessions{0};
Clock::time_point g_last_use = Clock::now();

std::string BrokerFile(const Config& c) { return c.dir + "/broker"; }
std::string PidFile(const Config& c) { return c.dir + "/broker.pid"; }
std::string LinkPath(const Config& c, int port) { return c.dir + "/com" + std::to_string(port); }
std::string ControlPath(const Config& c, int port) { return c.dir + "/ctl" + std::to_string(port); }

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One line from `fd`, without its end; false on close, error or timeout.
bool ReadLine(int fd, std::string& pending, std::string& line, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const std::size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      line = pending.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending.erase(0, nl + 1);
      return true;
    }
    if (pending.size() > 4096) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

bool IsNumber(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if ((c < '0' || c > '9') && c != '.') return false;
  return true;
}

// The options of "start" that are passed on; nothing else reaches the
// converter's command line.
bool ConverterArguments(const std::vector<std::string>& words, std::vector<std::string>& args) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--no-pacing") {
      args.push_back(w);
    } else if (w == "--firmware" && i + 1 < words.size() && (words[i + 1] == "main" || words[i + 1] == "boot")) {
      args.push_back(w);
      args.push_back(words[++i]);
    } else if ((w == "--turnaround" || w == "--restart-silence") && i + 1 < words.size() && IsNumber(words[i + 1])) {
      args.push_back(w);
      args.push_back(words[++i]);
    } else {
      return false;
    }
  }
  return true;
}

int ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void StopConverter(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {  // up to 2 s, then for good
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Starts the converter of a free slot. Its COM number, or 0 with `error`.
int StartConverter(const Config& c, const std::vector<std::string>& args, pid_t& pid, int& control,
                   std::string& error) {
  // A test lets go of a converter just before it asks for the next one, and
  // the old one takes a moment to stop: wait for a free slot a while.
  int slot = -1;
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (slot < 0 && Clock::now() < give_up) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      for (int i = 0; i < c.count; ++i) {
        if (g_slots[static_cast<std::size_t>(i)] == 0) {
          slot = i;
          g_slots[static_cast<std::size_t>(i)] = -1;  // taken
          break;
        }
      }
    }
    if (slot < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (slot < 0) {
    error = "all converters are in use";
    return 0;
  }
  const int port = c.first + slot;
  auto release = [&] {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_slots[static_cast<std::size_t>(slot)] = 0;
  };
  const std::string link = LinkPath(c, port);
  const std::string socket_path = ControlPath(c, port);
  ::unlink(link.c_str());
  ::unlink(socket_path.c_str());

  std::vector<std::string> argv_s = {c.sim, "--link", link, "--control", socket_path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string log = c.dir + "/sim" + std::to_string(port) + ".log";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = ::posix_spawn(&pid, c.sim.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    release();
    error = std::string("cannot start ") + c.sim + ": " + std::strerror(rc);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_slots[static_cast<std::size_t>(slot)] = pid;
  }
  // Ready once its control socket answers.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    control = ConnectUnix(socket_path);
    if (control >= 0) return port;
    if (::waitpid(pid, nullptr, WNOHANG) == pid || Clock::now() > deadline) {
      StopConverter(pid);
      release();
      error = "the converter did not start (see " + log + ")";
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Copies bytes both ways until either side closes.
void Relay(int a, int b) {
  char buf[65536];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    const int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (!WriteAll(to, std::string(buf, static_cast<std::size_t>(n)))) return;
    }
  }
}

void Session(const Config& c, const std::string& token, int client) {
  std::string pending, line, error;
  std::vector<std::string> args;
  if (!ReadLine(client, pending, line, 5000) || line != "hello " + token) {
    WriteAll(client, "error who are you\n");
  } else if (!ReadLine(client, pending, line, 5000) || Words(line).empty() || Words(line)[0] != "start" ||
             !ConverterArguments(Words(line), args)) {
    WriteAll(client,
             "error usage: start [--no-pacing] [--firmware main|boot] [--turnaround MS] "
             "[--restart-silence MS]\n");
  } else {
    pid_t pid = 0;
    int control = -1;
    const int port = StartConverter(c, args, pid, control, error);
    if (port == 0) {
      WriteAll(client, "error " + error + "\n");
    } else {
      if (WriteAll(client, "ok COM" + std::to_string(port) + "\n")) {
        if (!pending.empty()) WriteAll(control, pending);
        Relay(client, control);
      }
      ::close(control);
      StopConverter(pid);
      std::lock_guard<std::mutex> lock(g_mutex);
      g_slots[static_cast<std::size_t>(port - c.first)] = 0;
    }
  }
  ::close(client);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_last_use = Clock::now();
  --g_sessions;
}

void StopAll() {
  std::vector<pid_t> pids;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (pid_t p : g_slots)
      if (p > 0) pids.push_back(p);
  }
  for (pid_t p : pids) StopConverter(p);
}

std::string NewToken() {
  std::random_device rd;
  char buf[33];
  for (int i = 0; i < 32; i += 8) std::snprintf(buf + i, 9, "%08x", rd());
  return std::string(buf, 32);
}

// Serves until SIGTERM or the idle limit. `ready` gets one byte once the
// broker file exists.
int Serve(const Config& c, int ready) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("zorbin-sim-broker: listen");
    return 1;
  }
  const std::string token = NewToken();
  const std::string temp = BrokerFile(c) + ".tmp";
  {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string text = std::to_string(ntohs(addr.sin_port)) + " " + token + "\n";
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::perror("zorbin-sim-broker: broker file");
      return 1;
    }
    ::close(fd);
  }
  if (::rename(temp.c_str(), BrokerFile(c).c_str()) != 0) return 1;
  { std::ofstream(PidFile(c)) << ::getpid() << "\n"; }
  g_slots.assign(static_cast<std::size_t>(c.count), 0);

  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  if (ready >= 0) {
    [[maybe_unused]] ssize_t n = ::write(ready, "1", 1);
    ::close(ready);
  }

  for (;;) {
    timespec zero{0, 0};
    siginfo_t info;
    if (::sigtimedwait(&term, &info, &zero) > 0) break;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_sessions == 0 && Clock::now() - g_last_use > kIdleExit) break;
    }
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      ++g_sessions;
      g_last_use = Clock::now();
    }
    std::thread(Session, std::cref(c), token, client).detach();
  }
  ::close(listener);
  StopAll();
  ::unlink(BrokerFile(c).c_str());
  ::unlink(PidFile(c).c_str());
  std::fflush(nullptr);
  ::_exit(0);  // sessions still relaying end with the process
}

pid_t RunningBroker(const Config& c) {
  std::ifstream in(PidFile(c));
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  // Ours only if it is still this program.
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.rfind("zorbin-sim-brok", 0) == 0 ? pid : 0;
}

int Stop(const Config& c) {
  const pid_t pid = RunningBroker(c);
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::unlink(BrokerFile(c).c_str());
  ::unlink(PidFile(c).c_str());
  return 0;
}

int Start(const Config& c) {
  Stop(c);  // a broker left over from a run that was cut off
  if (::mkdir(c.dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::perror("zorbin-sim-broker: mkdir");
    return 1;
  }
  if (::access(c.sim.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "zorbin-sim-broker: no converter program at %s\n", c.sim.c_str());
    return 1;
  }
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    const int log = ::open((c.dir + "/broker.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log >= 0 ? log : null, STDERR_FILENO);
    if (::fork() != 0) ::_exit(0);  // no session leader: never gets a terminal
    ::_exit(Serve(c, pipe_fds[1]));
  }
  ::close(pipe_fds[1]);
  ::waitpid(child, nullptr, 0);
  char byte = 0;
  const bool ready = ::read(pipe_fds[0], &byte, 1) == 1;
  ::close(pipe_fds[0]);
  if (!ready) {
    std::fprintf(stderr, "zorbin-sim-broker: did not start (see %s/broker.log)\n", c.dir.c_str());
    return 1;
  }
  std::printf("zorbin-sim-broker: COM%d-COM%d in %s\n", c.first, c.first + c.count - 1, c.dir.c_str());
  return 0;
}

void Usage() {
  std::fprintf(stderr,
               "usage: zorbin-sim-broker start --dir DIR --sim PROGRAM [--first N] [--count N]\n"
               "       zorbin-sim-broker stop --dir DIR\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  const std::string verb = argv[1];
  Config c;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") {
      c.dir = argv[i + 1];
    } else if (a == "--sim") {
      c.sim = argv[i + 1];
    } else if (a == "--first") {
      c.first = std::atoi(argv[i + 1]);
    } else if (a == "--count") {
      c.count = std::atoi(argv[i + 1]);
    } else {
      Usage();
      return 2;
    }
  }
  if (c.dir.empty() || c.dir.front() != '/' || c.first < 1 || c.count < 1 || c.count > 64) {
    Usage();
    return 2;
  }
  if (verb == "stop") return Stop(c);
  if (verb == "start" && !c.sim.empty()) return Start(c);
  Usage();
  return 2;
}
