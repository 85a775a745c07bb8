// GPIO latch of a CP210x: finding the gpiochip behind a port in a fake sysfs
// tree, and the failures when no latch can be driven.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "link/bridge_latch.h"
#include "link/devicesetupz.h"
#include "support/fake_sysfs.h"

namespace {

using testsupport::FakeSysfs;

class BridgeLatchTest : public ::testing::Test {
 protected:
  void SetUp() override { Devicesetupz::SetSysfsRootForTest(sysfs_.Root()); }
  void TearDown() override { Devicesetupz::SetSysfsRootForTest(""); }

  FakeSysfs sysfs_;
};

TEST_F(BridgeLatchTest, GpioChipIsTheOneUnderThePortsUsbInterface) {
  sysfs_.AddUsbPort({"ttyUSB0", "1-2", "cp210x", "cp210x", "CP2102N", "10c4:ea60", 3});
  sysfs_.AddUsbPort({"ttyUSB1", "1-3", "ch341-uart", "ch341", "USB Serial", "1a86:7523"});
  sysfs_.AddUsbPort({"ttyUSB2", "1-4", "cp210x", "cp210x", "CP2102", "10c4:ea60"});  // no GPIO
  sysfs_.AddUsbPort({"ttyUSB3", "1-5", "cp210x", "cp210x", "CP2105", "10c4:ea70", 12});
  sysfs_.AddPlainTty("ttyS0");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ttyUSB0", "gpiochip3"}, {"ttyUSB1", ""}, {"ttyUSB2", ""}, {"ttyUSB3", "gpiochip12"},
      {"ttyS0", ""},            {"ttyUSB9", ""}, {"..", ""},     {"ttyUSB0/../..", ""},
      {"", ""},
  };
  for (const auto& [port, chip] : cases) {
    SCOPED_TRACE(port);
    EXPECT_EQ(Devicesetupz::GpioChipForPort(port), chip);
  }
}

TEST_F(BridgeLatchTest, LowestNumberedChipWinsAndOtherEntriesAreIgnored) {
  sysfs_.AddUsbPort({"ttyUSB0", "1-2", "cp210x", "cp210x", "CP2108", "10c4:ea71", 10});
  const auto interface = std::filesystem::path(sysfs_.Root()) / "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";
  for (const char* entry : {"gpiochip2", "gpiochip", "gpiochipX", "gpiochip1a"}) {
    std::filesystem::create_directory(interface / entry);
  }
  EXPECT_EQ(Devicesetupz::GpioChipForPort("ttyUSB0"), "gpiochip2");
}

TEST_F(BridgeLatchTest, FailsWithoutAnOpenPort) {
  EXPECT_NE(BridgeLatch::WriteLatch(Comport::kNoHandle, 0x0008, 0x0008), 0);
  // A descriptor number that is not open.
  EXPECT_NE(BridgeLatch::WriteLatch(987654, 0x0008, 0x0008), 0);
}

// /dev/null stands in for a port node directly under /dev. The fake tree
// gives it a gpiochip that has no device node, so the lookup succeeds and
// the open of the chip must fail.
TEST_F(BridgeLatchTest, FailsWhenThePortHasNoGpiochipOrItCannotBeOpened) {
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(BridgeLatch::WriteLatch(fd, 0x0008, 0x0008), ENODEV);

  sysfs_.AddUsbPort({"null", "1-2", "cp210x", "cp210x", "CP2102N", "10c4:ea60", 4321});
  ASSERT_EQ(Devicesetupz::GpioChipForPort("null"), "gpiochip4321");
  ASSERT_FALSE(std::filesystem::exists("/dev/gpiochip4321"));
  EXPECT_EQ(BridgeLatch::WriteLatch(fd, 0x0008, 0x0000), ENOENT);
  ::close(fd);
}

}  // namespace
