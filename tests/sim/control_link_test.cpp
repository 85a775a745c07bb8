// The control language over the Unix socket, and the zorbin-sim program:
// command line, state file at start and exit, clean-up on SIGTERM/SIGINT.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/converter/sim_fixture.h"

// POSIX leaves this declaration to the program. posix_spawn below passes it on, so the child runs
// with the test's environment.
extern char** environ;

namespace {

using json = nlohmann::json;

// Uses lstat, which does not follow links: a link whose pseudo-terminal is gone still counts as
// existing, so one left behind after an exit is noticed.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Reads one line from `fd`, waiting at most `bound` for it.
std::string ReadLine(int fd, std::string& pending, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  // Fixed once for the whole line, so input that trickles in without a newline cannot stretch the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Looks in the kept text before it touches the descriptor. One read may bring "ok 1\nok 1\n":
    // the first call returns one line, and the second finds the other here without polling.
    const std::size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The check for zero or less comes first because poll takes a negative timeout as no limit.
    // Timeout and poll error both give this text, which no expected answer equals, so the caller's
    // comparison fails.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "<no answer>";
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file or a read error. An unfinished line stays in `pending` and is not returned.
    if (n <= 0) return "<closed>";
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

// One connection to the control socket. Answers carry no mark of their command and are matched by
// order alone, so each command sent needs its answer read before the next Ask.
class ControlClient {
 public:
  // ASSERT macros cannot be used in a constructor, so the outcome is kept for the test to check
  // through connected().
  explicit ControlClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and the copy stops one byte short, so the path always ends in a zero
    // byte.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~ControlClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Sends the text as it stands; the caller adds the newlines, which lets one write carry two
  // commands. A failed ASSERT leaves this method but not its caller.
  void Send(const std::string& text) {
    ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string Answer() { return ReadLine(fd_, pending_); }
  std::string Ask(const std::string& line) {
    Send(line + "\n");
    return Answer();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// Writes a request straight into the port, as a host would.
void HostWrite(const std::string& link, const std::vector<std::uint8_t>& frame) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
  const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  ::close(fd);
}

// The simulator runs inside the test process, so a test can compare what the socket answers with
// what sim() reports directly.
class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<testsupport::TempSim>(zorbin_sim::Options{}, /*with_control=*/true);
    ASSERT_TRUE(temp_->started()) << temp_->sim().LastError();
    client_ = std::make_unique<ControlClient>(temp_->ControlPath());
    ASSERT_TRUE(client_->connected());
  }
  std::unique_ptr<testsupport::TempSim> temp_;
  // Declared after temp_ and therefore destroyed before it: the connection closes while the
  // simulator still exists.
  std::unique_ptr<ControlClient> client_;
};

// The rows run in order against one simulator and build on each other, so moving a row can change
// later answers.
TEST_F(ControlSocketTest, CommandsAnswerOneLineEach) {
  const struct {
    const char* command;
    const char* answer;
  } cases[] = {
      {"ping", "ok"},
      {"set mode 4", "ok"},
      {"set firmware boot", "ok"},
      {"set key2 0123456789ABCDEF", "ok"},
      {"set speed1 8E00 24", "ok"},
      {"set device_id 11223344", "ok"},
      {"set-state {\"saved_mode\": 3, \"reader_on\": true}", "ok"},
      {"set mode 256", "error mode: a number 0-255 expected"},
      {"set colour blue", "error unknown field colour"},
      {"set key9 0123456789ABCDEF", "error unknown field key9"},
      {"drop 2", "ok"},
      {"noise 1 65", "error usage: noise N [BYTES 1-64]"},
      {"fragment 3 2", "ok"},
      {"fragment 1 0", "error usage: fragment N [K 1-255]"},
      {"late 2 70", "ok"},
      {"late 1 0", "error usage: late N [MS 1-60000]"},
      {"faults", "ok drop=2 corrupt=0 truncate=0/0 fragment=3/2 noise=0/3 late=2/70 silence=off"},
      {"clear-faults", "ok"},
      {"faults", "ok drop=0 corrupt=0 truncate=0/0 fragment=0/2 noise=0/3 late=0/70 silence=off"},
      {"drop x", "error unknown command or wrong arguments: drop x"},
      {"log-count", "ok 0"},
      {"dump", "error no state file"},
      {"unplug", "ok"},
      {"port", "ok"},
      {"bogus", "error unknown command or wrong arguments: bogus"},
  };
  // The first "faults" row shows that refused commands change nothing: noise stays 0/3 after
  // "noise 1 65", late stays 2/70 after "late 1 0". After clear-faults the counts are 0, but the
  // sizes set before (fragment 2, late 70) remain.
  for (const auto& c : cases) EXPECT_EQ(client_->Ask(c.command), c.answer) << c.command;

  const zorbin_sim::DeviceState s = temp_->sim().State();
  // Still 4: "set mode 256" was refused, and set-state touched just the fields it named.
  EXPECT_EQ(s.mode, 4);
  EXPECT_EQ(s.firmware, zorbin_sim::Firmware::Boot);
  // A key is typed with its highest byte first and stored lowest byte first.
  EXPECT_EQ(s.keys[2], (std::array<std::uint8_t, 8>{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
  // The hex word 8E00 is stored low byte first as 00 8E; the decimal 24 follows as the third byte.
  // The device ID below keeps the order it was typed in.
  EXPECT_EQ(s.speeds[1], (std::array<std::uint8_t, 4>{0x00, 0x8E, 24, 0}));
  EXPECT_EQ(s.device_id, (std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(s.saved_mode, 3);
  EXPECT_TRUE(s.reader_on);
  // The "unplug" row took the link away, which is also why "port" then answered without a path.
  EXPECT_FALSE(Exists(temp_->LinkPath()));

  const std::string state = client_->Ask("state");
  // Has to hold before the substr below, which cuts off the three characters of "ok ".
  ASSERT_EQ(state.rfind("ok {", 0), 0u) << state;
  EXPECT_EQ(json::parse(state.substr(3))["device_id"], "11223344");

  const std::string plug = client_->Ask("plug");
  EXPECT_EQ(plug, "ok " + temp_->sim().PortPath());
  EXPECT_TRUE(Exists(temp_->LinkPath()));
}

TEST_F(ControlSocketTest, WaitLogAnswersWhenFramesArriveAndKeepsTheOrderOfAnswers) {
  // The second command waits behind the first, deferred one.
  client_->Send("wait-log 1 10000\nlog-count\n");
  // Written while wait-log is pending. Ask could not be used above, as it would block until a
  // frame came.
  HostWrite(temp_->LinkPath(), {0x60, 0x01, 0x01, 0x3F});
  // Had log-count overtaken the waiting command, the first answer would be "ok 0".
  EXPECT_EQ(client_->Answer(), "ok 1");
  EXPECT_EQ(client_->Answer(), "ok 1");
  // The log holds one frame, so a wait for two runs out after 20 ms.
  EXPECT_EQ(client_->Ask("wait-log 2 20"), "error timeout");

  const std::string log = client_->Ask("log");
  ASSERT_EQ(log.rfind("ok [", 0), 0u) << log;
  const json entries = json::parse(log.substr(3));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["frame"], "60 01 01 3F");
  EXPECT_EQ(entries[0]["crc_ok"], true);
  EXPECT_EQ(entries[0]["reply"].get<std::string>().substr(0, 3), "60 ");
  // Seven bytes as two hex digits and a space each, less the last space: 7 * 3 - 1 = 20
  // characters.
  EXPECT_EQ(entries[0]["reply"].get<std::string>().size(), 7u * 3 - 1);
  EXPECT_EQ(entries[0]["note"], "");

  EXPECT_EQ(client_->Ask("clear-log"), "ok");
  EXPECT_EQ(client_->Ask("log"), "ok []");
}

// A program beside the converter puts its events on the frame log's time
// line through `clock`: a frame written between two readings is logged
// between them, less the time its four bytes take on a 19200-baud wire
// (the frame log counts a frame complete when its last byte would be).
TEST_F(ControlSocketTest, ClockIsTheFrameLogsClock) {
  // Returns the number behind "ok ". For "ok 12.345" the size is 9 and the dot is at 5, so 9 - 5 -
  // 1 = 3 decimals. An answer too short to hold a number gives -1, which the check for zero or
  // more catches.
  auto reading = [&] {
    const std::string a = client_->Ask("clock");
    EXPECT_EQ(a.rfind("ok ", 0), 0u) << a;
    const std::size_t dot = a.find('.');
    EXPECT_TRUE(dot != std::string::npos && a.size() - dot - 1 == 3) << a << ": three decimals expected";
    return a.size() > 3 ? std::strtod(a.c_str() + 3, nullptr) : -1.0;
  };
  const double before = reading();
  EXPECT_GE(before, 0.0);
  // The wait makes sure that the second reading is taken after the frame is in the log.
  client_->Send("wait-log 1 10000\n");
  HostWrite(temp_->LinkPath(), {0x60, 0x01, 0x01, 0x3F});
  EXPECT_EQ(client_->Answer(), "ok 1");
  const double after = reading();
  const std::string log = client_->Ask("log");
  ASSERT_EQ(log.rfind("ok [", 0), 0u) << log;
  const double frame = json::parse(log.substr(3)).at(0).at("t_ms").get<double>();
  EXPECT_LE(before, frame);
  // Ten bits a byte at 19.2 bits per millisecond: 40 / 19.2 is about 2.08 ms, and with the 0.5 ms
  // of slack the frame may lie about 2.58 ms past the second reading.
  EXPECT_LE(frame, after + 4 * 10 / 19.2 + 0.5);
  EXPECT_EQ(client_->Ask("clock 1"), "error unknown command or wrong arguments: clock 1");
}

TEST_F(ControlSocketTest, AnotherSimulatorCannotTakeALiveSocket) {
  zorbin_sim::Options o;
  // A link path of its own, so that the shared control socket is the one thing the two can clash
  // over.
  o.link_path = temp_->Dir() + "/other";
  o.control_path = temp_->ControlPath();
  zorbin_sim::Simulator second(o);
  EXPECT_FALSE(second.Start());
  EXPECT_NE(second.LastError().find("in use"), std::string::npos) << second.LastError();
  // The refused start has not disturbed the first simulator's connection.
  EXPECT_EQ(client_->Ask("ping"), "ok");
}

// ---- the program --------------------------------------------------------

// The build folder from the environment, else from where this test lives
// (<build>/tests/<test>).
std::string ProgramPath() {
  const char* dir = std::getenv("ZORBIN_BINARY_DIR");
  std::filesystem::path build =
      dir ? std::filesystem::path(dir) : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  return (build / "tools" / "zorbin-sim" / "zorbin-sim").string();
}

// Runs zorbin-sim as a child with its output and error text on one pipe. Line reads that text,
// Finish collects the exit status, and the destructor ends a child that no Finish has collected.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    const std::string exe = ProgramPath();
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies that dup2 makes at 1 and 2
    // do not inherit the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, so that vector must not change from here until
    // posix_spawn has returned.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc) below.
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << exe << ": " << std::strerror(rc);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // With the parent's write end closed, ReadLine meets the end of the pipe once the child is
    // gone, instead of waiting out its time limit.
    out_ = out[0];
  }
  // A failed ASSERT can leave a test before Finish. The child is then killed and waited for, so
  // neither a running program nor a zombie stays behind.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  bool spawned() const { return pid_ > 0; }
  std::string Line() { return ReadLine(out_, pending_); }
  // The exit status after `signal` (0: none sent).
  int Finish(int signal = 0) {
    // Check spawned() first: kill and waitpid give a pid of -1 a wider meaning than one child. The
    // wait below has no time limit.
    if (signal) ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once the child is collected its number may be used again, so the destructor must not signal
    // it.
    pid_ = -1;
    // Death by a signal becomes 128 plus its number, as in a shell: an unhandled SIGTERM gives 143
    // and cannot pass for a clean exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// Each test gets a new folder, so link, socket and state file never meet those of another run.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this text, so it has to be a writable array.
    char tmpl[] = "/tmp/zorbin-sim-program-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    link_ = dir_ + "/tty";
    control_ = dir_ + "/ctl";
    state_ = dir_ + "/state.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, link_, control_, state_;
};

TEST_F(ProgramTest, RunsUntilSignalledThenCleansUpAndKeepsTheState) {
  {
    Program p({"--link", link_, "--control", control_, "--state", state_, "--no-pacing"});
    ASSERT_TRUE(p.spawned());
    // Reading this line also serves as the wait for the start; the client connects after it.
    EXPECT_EQ(p.Line().rfind("zorbin-sim: " + link_ + " -> /dev/pts/", 0), 0u);
    ControlClient c(control_);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.Ask("set mode 2"), "ok");
    EXPECT_EQ(c.Ask("dump"), "ok " + state_);
    EXPECT_TRUE(Exists(link_));
    // Zero means that the program caught the signal and left by its normal way out.
    EXPECT_EQ(p.Finish(SIGTERM), 0);
  }
  EXPECT_FALSE(Exists(link_));
  EXPECT_FALSE(Exists(control_));
  {
    std::ifstream in(state_);
    EXPECT_EQ(json::parse(in)["mode"], 2);
  }
  {
    // The state file is loaded at start; --firmware overrides it.
    Program p({"--link", link_, "--control", control_, "--state", state_, "--firmware", "boot"});
    ASSERT_TRUE(p.spawned());
    EXPECT_NE(p.Line().find("/dev/pts/"), std::string::npos);
    ControlClient c(control_);
    ASSERT_TRUE(c.connected());
    const std::string state = c.Ask("state");
    ASSERT_EQ(state.rfind("ok ", 0), 0u) << state;
    // The mode set in the first run has come back through the state file.
    EXPECT_EQ(json::parse(state.substr(3))["mode"], 2);
    EXPECT_EQ(p.Finish(SIGINT), 0);
  }
  std::ifstream in(state_);
  // This run asked for no dump, so the firmware from the command line reached the file through the
  // save at exit.
  EXPECT_EQ(json::parse(in)["firmware"], "boot");
  EXPECT_FALSE(Exists(link_));
}

TEST_F(ProgramTest, BrokenStateFileStopsTheStartAndIsLeftAsItWas) {
  {
    std::ofstream out(state_);
    // Valid JSON with a wrong type: the refusal has to come from the check of the field, and the
    // message names it.
    out << "{\"mode\": \"two\"}";
  }
  Program p({"--link", link_, "--state", state_});
  ASSERT_TRUE(p.spawned());
  EXPECT_NE(p.Line().find("mode: a number 0-255 expected"), std::string::npos);
  // No signal is sent: the program has to end by itself. It gives 1 for a start that fails and 2
  // for a bad command line.
  EXPECT_EQ(p.Finish(), 1);
  std::ifstream in(state_);
  std::stringstream text;
  text << in.rdbuf();
  // The whole text is compared, since a save on the way out would have replaced it.
  EXPECT_EQ(text.str(), "{\"mode\": \"two\"}");
  EXPECT_FALSE(Exists(link_));
}

TEST_F(ProgramTest, RefusesABadCommandLine) {
  // In turn: no arguments, an option without its value, an unknown firmware name, and an unknown
  // option.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--link"},
                                               {"--link", link_, "--firmware", "other"},
                                               {"--link", link_, "--colour"}}) {
    Program p(args);
    ASSERT_TRUE(p.spawned());
    EXPECT_EQ(p.Finish(), 2);
  }
  EXPECT_FALSE(Exists(link_));
}

TEST_F(ProgramTest, ARegularFileAtTheLinkPathIsNeverReplaced) {
  { std::ofstream(link_) << "keep"; }
  // The unnamed stream above is destroyed at the end of its statement, so "keep" is in the file
  // before the program starts.
  Program p({"--link", link_});
  ASSERT_TRUE(p.spawned());
  // What stands at the path decides: a regular file stops the start with this message, and its
  // content must survive.
  EXPECT_NE(p.Line().find("not a symlink"), std::string::npos);
  EXPECT_EQ(p.Finish(), 1);
  std::ifstream in(link_);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

}  // namespace
