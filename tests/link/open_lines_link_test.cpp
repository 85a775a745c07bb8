// What the serial back end asks of a port's lines at open and close, seen
// through its call observer on a pseudo-terminal: the idle lines dropped
// before anything else, again after a rate of B0 that another program left,
// and a close that leaves the line settings alone (the hang-up rate at
// close changed nothing on either kernel driver: every open raises DTR and
// RTS all the same).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "link/comport.h"
#include "link/comport_observer.h"
#include "support/ports/pty_pair.h"

namespace {

using Comport::PortEvent;

class Calls : public Comport::PortObserver {
 public:
  void OnPortEvent(const PortEvent& e) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string line;
    switch (e.kind) {
      case PortEvent::Kind::Open:
        line = "open";
        break;
      case PortEvent::Kind::RaiseLines:
      case PortEvent::Kind::LowerLines:
      case PortEvent::Kind::AssignLines:
        line = e.kind == PortEvent::Kind::RaiseLines   ? "raise"
               : e.kind == PortEvent::Kind::LowerLines ? "lower"
                                                       : "set";
        if (e.lines & Comport::kLineDtr) line += " DTR";
        if (e.lines & Comport::kLineRts) line += " RTS";
        break;
      case PortEvent::Kind::Configure:
        line = "configure " + std::to_string(e.baud) + (e.hupcl ? " hupcl" : "");
        break;
      case PortEvent::Kind::Write:
        line = "write";
        break;
      case PortEvent::Kind::Close:
        line = "close";
        break;
    }
    calls_.push_back(line);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class OpenLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { Comport::SetPortObserverForTest(&calls_); }
  void TearDown() override { Comport::SetPortObserverForTest(nullptr); }

  // The rate saved with the port before the tool opens it.
  void SaveRate(speed_t speed) {
    const int fd = ::open(pty_.PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
    ::close(fd);
  }

  testsupport::PtyPair pty_;
  Calls calls_;
};

TEST_F(OpenLinesTest, TheIdleLinesDropAtOnceAndTheCloseLeavesTheSettingsAlone) {
  struct Case {
    const char* name;
    speed_t saved;
    Comport::RtsRole rts;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"CP210x", B9600, Comport::RtsRole::Idle, {"open", "lower DTR RTS", "configure 19200", "close"}},
      {"CH340", B9600, Comport::RtsRole::ControlLine, {"open", "lower DTR", "configure 19200", "close"}},
      // ch341 raises both lines as the rate leaves B0.
      {"CH340 left at B0 by another program",
       B0,
       Comport::RtsRole::ControlLine,
       {"open", "lower DTR", "configure 19200", "lower DTR", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveRate(c.saved);
    calls_.Take();
    Comport::ComHandle port = Comport::kNoHandle;
    ASSERT_TRUE(Comport::OpenComPort(port, pty_.PortPath(), 19200, std::chrono::milliseconds(50), c.rts));
    Comport::CloseComPort(port);
    EXPECT_EQ(calls_.Take(), c.calls);
  }
}

}  // namespace
