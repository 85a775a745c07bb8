// GPIO latch of a CP210x: finding the gpiochip behind a port in a fake sysfs
// tree, and the failures when no latch can be driven, each with its cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "link/bridge_latch.h"
#include "link/comport_observer.h"
#include "link/devicesetupz.h"
#include "support/ports/fake_sysfs.h"

namespace {

using testsupport::FakeSysfs;

// The sysfs root outlives a test object, so TearDown resets it; otherwise the next test would
// search the tree of this one.
class BridgeLatchTest : public ::testing::Test {
 protected:
  void SetUp() override { Devicesetupz::SetSysfsRootForTest(sysfs_.Root()); }
  void TearDown() override { Devicesetupz::SetSysfsRootForTest(""); }

  FakeSysfs sysfs_;
};

TEST_F(BridgeLatchTest, GpioChipIsTheOneUnderThePortsUsbInterface) {
  // The last number is the gpiochip created under the port's interface; leaving it out creates
  // none.
  sysfs_.AddUsbPort({"ttyUSB0", "1-2", "cp210x", "cp210x", "CP2102N", "10c4:ea60", 3});
  sysfs_.AddUsbPort({"ttyUSB1", "1-3", "ch341-uart", "ch341", "USB Serial", "1a86:7523"});
  sysfs_.AddUsbPort({"ttyUSB2", "1-4", "cp210x", "cp210x", "CP2102", "10c4:ea60"});  // no GPIO
  sysfs_.AddUsbPort({"ttyUSB3", "1-5", "cp210x", "cp210x", "CP2105", "10c4:ea70", 12});
  sysfs_.AddPlainTty("ttyS0");
  // Besides ports without a chip, the list holds names that are no plain entry, such as ".." and
  // "ttyUSB0/../..". They must give an empty result instead of leading the search to another
  // folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ttyUSB0", "gpiochip3"},
      {"ttyUSB1", ""},
      {"ttyUSB2", ""},
      {"ttyUSB3", "gpiochip12"},
      {"ttyS0", ""},
      {"ttyUSB9", ""},
      {"..", ""},
      {"ttyUSB0/../..", ""},
      {"", ""},
  };
  for (const auto& [port, chip] : cases) {
    SCOPED_TRACE(port);
    EXPECT_EQ(Devicesetupz::GpioChipForPort(port), chip);
  }
}

TEST_F(BridgeLatchTest, LowestNumberedChipWinsAndOtherEntriesAreIgnored) {
  sysfs_.AddUsbPort({"ttyUSB0", "1-2", "cp210x", "cp210x", "CP2108", "10c4:ea71", 10});
  // This must match the folder AddUsbPort laid out for "1-2", because create_directory does not
  // create missing parents.
  const auto interface = std::filesystem::path(sysfs_.Root()) / "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";
  for (const char* entry : {"gpiochip2", "gpiochip", "gpiochipX", "gpiochip1a"}) {
    std::filesystem::create_directory(interface / entry);
  }
  // The numbers are compared as numbers: sorted as text, "gpiochip10" would come before
  // "gpiochip2". Names with no digits, or with a letter after them, do not count.
  EXPECT_EQ(Devicesetupz::GpioChipForPort("ttyUSB0"), "gpiochip2");
}

TEST_F(BridgeLatchTest, FailsWithoutAnOpenPort) {
  EXPECT_NE(BridgeLatch::WriteLatch(Comport::kNoHandle, 0x0008, 0x0008), 0);
  // A descriptor number that is not open.
  EXPECT_NE(BridgeLatch::WriteLatch(987654, 0x0008, 0x0008), 0);
  EXPECT_EQ(BridgeLatch::LastFailure(), BridgeLatch::Failure::NoGpio3);
}

// /dev/null (1:3) stands in for an open port: the fake tree names it as a
// USB-serial port through dev/char, the way sysfs names a ttyUSB node.
class LatchFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    dev_ = std::filesystem::path(sysfs_.Root()) / "fake-dev";
    std::filesystem::create_directories(dev_);
    Devicesetupz::SetSysfsRootForTest(sysfs_.Root());
    Comport::SetDeviceDirForTest(dev_.string());
  }
  void TearDown() override {
    BridgeLatch::SetChipDriverForTest({});
    BridgeLatch::SetChipDescriberForTest({});
    Comport::SetDeviceDirForTest("");
    Devicesetupz::SetSysfsRootForTest("");
    if (fd_ >= 0) ::close(fd_);
  }
  void AddPort(int gpiochip) {
    sysfs_.AddUsbPort({"ttyUSB0", "1-2", "cp210x", "cp210x", "CP2102N", "10c4:ea60", gpiochip, "1:3"});
  }
  int Latch(std::uint16_t latch) { return BridgeLatch::WriteLatch(fd_, 0x0008, latch); }

  FakeSysfs sysfs_;
  std::filesystem::path dev_;
  int fd_ = -1;
};

TEST_F(LatchFailureTest, PortFoundByItsDeviceNumbers) {
  AddPort(7);
  EXPECT_EQ(Devicesetupz::PortNameOfDevice(1, 3), "ttyUSB0");
  EXPECT_EQ(Devicesetupz::PortNameOfDevice(1, 4), "");
  // A device that is no tty.
  std::filesystem::create_directories(std::filesystem::path(sysfs_.Root()) / "devices/virtual/mem/zero");
  // The target is relative to the link's own folder, dev/char, so two steps up reach the root of
  // the tree.
  std::filesystem::create_directory_symlink("../../devices/virtual/mem/zero",
                                            std::filesystem::path(sysfs_.Root()) / "dev/char/1:5");
  EXPECT_EQ(Devicesetupz::PortNameOfDevice(1, 5), "");
}

TEST_F(LatchFailureTest, NoGpiochipMeansTheBridgeModelHasNone) {
  EXPECT_EQ(Latch(0x0008), ENODEV);  // not even a USB-serial port
  EXPECT_EQ(BridgeLatch::LastFailure(), BridgeLatch::Failure::NoGpio3);
  AddPort(-1);
  EXPECT_EQ(Latch(0x0008), ENODEV);
  EXPECT_EQ(BridgeLatch::LastFailure(), BridgeLatch::Failure::NoGpio3);
  EXPECT_EQ(BridgeLatch::LastGpio3Absence(), BridgeLatch::Gpio3Absence::NoChip);
  EXPECT_EQ(BridgeLatch::LastFailureCode(), ENODEV);
}

// What the gpiochip says of its lines decides before the pin is driven: a
// chip without line 3 (the ports of a CP2105) and a line 3 the kernel keeps
// for the pin's alternate function are named, and never driven.
TEST_F(LatchFailureTest, AChipWithoutAUsableLine3IsNamedAndNotDriven) {
  AddPort(7);
  using BridgeLatch::ChipLines;
  using BridgeLatch::Gpio3Absence;
  struct Case {
    const char* name;
    ChipLines lines;
    int result;
    Gpio3Absence absence;
  };
  const Case cases[] = {
      {"CP2102N, 7 lines", {7, false, ""}, 0, Gpio3Absence::None},
      {"CP2104, 4 lines", {4, false, ""}, 0, Gpio3Absence::None},
      {"CP2105 port, 3 lines", {3, false, ""}, EINVAL, Gpio3Absence::FewLines},
      {"CP2105 port, 2 lines", {2, false, ""}, EINVAL, Gpio3Absence::FewLines},
      {"GPIO3 given to its alternate function", {7, true, ""}, EBUSY, Gpio3Absence::Taken},
      // Held by a program: the request itself answers for that.
      {"GPIO3 held by another program", {7, true, "gpioset"}, 0, Gpio3Absence::None},
  };
  int driven = 0;
  BridgeLatch::SetChipDriverForTest([&](const std::string&, std::uint16_t, std::uint16_t) {
    ++driven;
    return 0;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeLatch::SetChipDescriberForTest([&](const std::string& chip, ChipLines& lines) {
      EXPECT_EQ(chip, (dev_ / "gpiochip7").string());
      lines = c.lines;
      return 0;
    });
    driven = 0;
    EXPECT_EQ(Latch(0x0008), c.result);
    EXPECT_EQ(driven, c.result == 0 ? 1 : 0);
    EXPECT_EQ(BridgeLatch::LastGpio3Absence(), c.absence);
    EXPECT_EQ(BridgeLatch::LastFailure(), c.result == 0 ? BridgeLatch::Failure::None : BridgeLatch::Failure::NoGpio3);
  }
  // A chip that cannot be asked is a failure of its own.
  BridgeLatch::SetChipDescriberForTest([](const std::string&, ChipLines&) { return EIO; });
  EXPECT_EQ(Latch(0x0008), EIO);
  EXPECT_EQ(BridgeLatch::LastFailure(), BridgeLatch::Failure::Other);
}

// Root opens any node, so the node is made unopenable for everyone: missing
// (a dangling link) or a folder.
TEST_F(LatchFailureTest, AChipNodeThatCannotBeOpenedIsNoAccess) {
  AddPort(7);
  // Opening follows the link to a name that is never created, so the result is ENOENT although the
  // entry itself exists.
  std::filesystem::create_symlink(dev_ / "nowhere", dev_ / "gpiochip7");
  EXPECT_EQ(Latch(0x0008), ENOENT);
  EXPECT_EQ(BridgeLatch::LastFailure(), BridgeLatch::Failure::NoAccess);
  EXPECT_EQ(BridgeLatch::LastFailureCode(), ENOENT);

  // The link has to be removed first, since the folder takes the same name. A folder opened for
  // writing is refused with EISDIR.
  std::filesystem::remove(dev_ / "gpiochip7");
  std::filesystem::create_directory(dev_ / "gpiochip7");
  EXPECT_EQ(Latch(0x0000), EISDIR);
  EXPECT_EQ(BridgeLatch::LastFailure(), BridgeLatch::Failure::NoAccess);
}

TEST_F(LatchFailureTest, TheChipFoundIsTheOneDrivenAndItsRefusalIsReported) {
  AddPort(7);
  std::vector<std::string> driven;
  int answer = 0;
  // Takes the place of the real chip access, so no gpiochip7 node is needed. Capturing by
  // reference lets the test change the answer between calls.
  BridgeLatch::SetChipDriverForTest([&](const std::string& chip, std::uint16_t mask, std::uint16_t latch) {
    driven.push_back(chip + " " + std::to_string(mask) + " " + std::to_string(latch));
    return answer;
  });
  EXPECT_EQ(Latch(0x0008), 0);
  EXPECT_EQ(BridgeLatch::LastFailure(), BridgeLatch::Failure::None);
  EXPECT_EQ(BridgeLatch::LastFailureCode(), 0);
  // The driver's error is passed on unchanged as the result and the failure code, but its cause is
  // Other: the chip was reached and refused.
  answer = EBUSY;
  EXPECT_EQ(Latch(0x0000), EBUSY);
  EXPECT_EQ(BridgeLatch::LastFailure(), BridgeLatch::Failure::Other);
  EXPECT_EQ(BridgeLatch::LastFailureCode(), EBUSY);
  const std::string chip = (dev_ / "gpiochip7").string();
  // Exactly two entries, in call order: the refused call reached the driver once and was not
  // repeated. The driver gets the full node path, not just the chip name.
  EXPECT_EQ(driven, (std::vector<std::string>{chip + " 8 8", chip + " 8 0"}));
}

}  // namespace
