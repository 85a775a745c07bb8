// One program per port: a port that this or another program holds does not
// open a second time, for root too (TIOCEXCL lets root through), and the
// refused open asks nothing of the port its holder is using.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/comport.h"
#include "link/comport_observer.h"
#include "support/ports/pty_pair.h"

namespace {

using namespace std::chrono_literals;

class Calls : public Comport::PortObserver {
 public:
  Calls() { Comport::SetPortObserverForTest(this); }
  ~Calls() override { Comport::SetPortObserverForTest(nullptr); }
  void OnPortEvent(const Comport::PortEvent& e) override {
    std::lock_guard<std::mutex> lock(mutex_);
    kinds_.push_back(e.kind);
  }
  std::vector<Comport::PortEvent::Kind> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(kinds_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Comport::PortEvent::Kind> kinds_;
};

class PortLockTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Comport::CloseComPort(first_);
    Comport::CloseComPort(second_);
  }
  // The second open fails as "busy", whoever runs the test.
  void ExpectBusy(const std::string& path) {
    EXPECT_FALSE(Comport::OpenComPort(second_, path, 19200, 50ms)) << path;
    EXPECT_EQ(second_, Comport::kNoHandle);
    EXPECT_EQ(Comport::LastOpenError(), Comport::OpenError::Busy);
    // Root passes TIOCEXCL; only the lock can have refused it.
    if (::geteuid() == 0) {
      EXPECT_EQ(Comport::LastOpenErrorCode(), EWOULDBLOCK);
    }
  }

  testsupport::PtyPair pty_;
  Comport::ComHandle first_ = Comport::kNoHandle;
  Comport::ComHandle second_ = Comport::kNoHandle;
};

TEST_F(PortLockTest, AHeldPortIsBusyUntilItsHolderClosesIt) {
  ASSERT_TRUE(Comport::OpenComPort(first_, pty_.PortPath(), 19200, 50ms));
  ExpectBusy(pty_.PortPath());

  // The same node under another name, as a virtual converter's link is.
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("zorbin-lock-" + std::to_string(::getpid()));
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty_.PortPath(), link);
  ExpectBusy(link.string());
  std::filesystem::remove(link);

  // The holder still talks to the device.
  const std::uint8_t frame[] = {0x62, 0x01, 0x00, 0x2E};
  ASSERT_TRUE(Comport::WriteComPort(first_, frame, sizeof frame));
  EXPECT_EQ(pty_.DeviceRead(4), (std::vector<std::uint8_t>{0x62, 0x01, 0x00, 0x2E}));

  Comport::CloseComPort(first_);
  EXPECT_TRUE(Comport::OpenComPort(second_, pty_.PortPath(), 19200, 50ms)) << "the lock goes with the close";

  // So does the exclusive mark, though the device side stays open (a
  // virtual converter): a user that TIOCEXCL stops finds the port free.
  Comport::CloseComPort(second_);
  const int plain = ::open(pty_.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(plain, 0);
  int exclusive = -1;
  ASSERT_EQ(::ioctl(plain, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ::close(plain);
}

// The refused open is told before it drives a line, sets the line settings
// or purges the queue of the port that the holder uses; a close of its own
// would put the hang-up rate on the holder's port.
TEST_F(PortLockTest, TheRefusedOpenLeavesTheHoldersPortAlone) {
  ASSERT_TRUE(Comport::OpenComPort(first_, pty_.PortPath(), 19200, 50ms));
  termios before{};
  ASSERT_EQ(::tcgetattr(static_cast<int>(first_), &before), 0);
  Calls calls;
  ExpectBusy(pty_.PortPath());
  EXPECT_TRUE(calls.Take().empty());
  termios after{};
  ASSERT_EQ(::tcgetattr(static_cast<int>(first_), &after), 0);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);

  // What the device sends while the second open is refused reaches the holder.
  pty_.DeviceWrite({0x01, 0x02});
  std::uint8_t got[2] = {};
  std::uint32_t count = 0;
  EXPECT_TRUE(Comport::ReadComPort(first_, got, 2, count));
  EXPECT_EQ(count, 2u);
}

TEST(PortLockErrorTest, ALockHeldElsewhereIsBusy) {
  EXPECT_EQ(Comport::ClassifyOpenError(EWOULDBLOCK), Comport::OpenError::Busy);
}

}  // namespace
