// The doctor's view of the ports on the layouts the kernel gives them, in a
// fake sysfs tree: driver, USB IDs, product, converter bridge or not, the
// CP210x GPIO chip and the device numbers; udev's record and the rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/port_doctor.h"
#include "support/ports/fake_sysfs.h"

namespace {

using testsupport::FakeSysfs;

// Points PortDoctor at throw-away folders: the fake sysfs tree, a folder of udev records, and a
// root under which the rule folders are looked up. The roots are set by a free function and not on
// an object, so they outlive a test; SetUp and TearDown must stay a pair.
class PortDoctorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This folder lies beside the fake tree, not inside it, so TearDown has to remove it itself.
    extra_ = sysfs_.Root() + "-extra";
    std::filesystem::create_directories(extra_ + "/udev");
    PortDoctor::SetRootsForTest(sysfs_.Root(), extra_ + "/udev", extra_);
  }
  void TearDown() override {
    // The roots change before the folder is deleted, so PortDoctor is not left with a path that is
    // gone.
    PortDoctor::SetRootsForTest("", "", "");
    std::filesystem::remove_all(extra_);
  }
  FakeSysfs sysfs_;
  std::string extra_;
};

TEST_F(PortDoctorTest, EveryUsbSerialPortWithWhatItIs) {
  // The ports go in out of order on purpose. The list has to come back by number (0, 1, 2, 10);
  // sorted as plain text, ttyUSB10 would stand before ttyUSB2.
  sysfs_.AddUsbPort({"ttyUSB10", "1-4", "ftdi_sio", "ftdi_sio", "FT232R USB UART", "0403:6001", -1, "188:10"});
  sysfs_.AddUsbPort({"ttyUSB2", "1-3", "ch341-uart", "ch341", "USB Serial", "1a86:7523", -1, "188:2"});
  sysfs_.AddUsbPort(
      {"ttyUSB0", "1-1", "cp210x", "cp210x", "CP2102N USB to UART Bridge Controller", "10c4:ea60", 3, "188:0"});
  sysfs_.AddUsbPort(
      {"ttyUSB1", "1-2", "cp210x", "cp210x", "CP2102 USB to UART Bridge Controller", "10c4:ea60", -1, "188:1"});
  // A tty without a USB device behind it; the count of four below shows that it is left out.
  sysfs_.AddPlainTty("ttyS0");

  const std::vector<PortDoctor::PortFacts> ports = PortDoctor::UsbSerialPorts();
  // The loop below indexes the expected rows by position, so a longer list has to stop the test
  // here. Pairing by position also checks the order.
  ASSERT_EQ(ports.size(), 4u);
  struct Expected {
    const char* port;
    const char* driver;
    const char* vid_pid;
    bool bridge, cp210x;
    const char* gpiochip;
    unsigned minor;
  } expected[] = {
      {"ttyUSB0", "cp210x", "10c4:ea60", true, true, "gpiochip3", 0},
      {"ttyUSB1", "cp210x", "10c4:ea60", true, true, "", 1},  // a model without GPIO in the driver
      {"ttyUSB2", "ch341-uart", "1a86:7523", true, false, "", 2},
      {"ttyUSB10", "ftdi_sio", "0403:6001", false, false, "", 10},  // another kind, named, not left out
  };
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto& p = ports[i];
    const Expected& e = expected[i];
    EXPECT_EQ(p.port, e.port);
    EXPECT_EQ(p.driver, e.driver) << e.port;
    EXPECT_EQ(p.vid_pid, e.vid_pid) << e.port;
    EXPECT_EQ(p.converter_bridge, e.bridge) << e.port;
    EXPECT_EQ(p.cp210x, e.cp210x) << e.port;
    EXPECT_EQ(p.gpiochip, e.gpiochip) << e.port;
    EXPECT_TRUE(p.has_numbers) << e.port;
    // Major and minor are the two halves of the "188:N" text given with each port above.
    EXPECT_EQ(p.major, 188u) << e.port;
    EXPECT_EQ(p.minor, e.minor) << e.port;
  }
  // Index 1 is ttyUSB1, added last of the four. Its product differs from that of ttyUSB0 by the N
  // in CP2102N, so a mix-up of the two would show.
  EXPECT_EQ(ports[1].product, "CP2102 USB to UART Bridge Controller");
}

TEST_F(PortDoctorTest, AnUnboundPortAndNoBusAtAll) {
  EXPECT_TRUE(PortDoctor::UsbSerialPorts().empty());
  sysfs_.AddUsbPort({"ttyUSB0", "1-1", "", "", "USB Serial", "1a86:7523", -1, ""});
  const auto ports = PortDoctor::UsbSerialPorts();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].driver, "");
  // The same USB ID counts as a bridge under ch341-uart in the test above. Here no driver is
  // bound, so the ID alone does not make the port a usable bridge, though it is still listed.
  EXPECT_FALSE(ports[0].converter_bridge);
}

// brltty takes a bridge through usbfs: no port, and the bridge is named.
TEST_F(PortDoctorTest, ABridgeClaimedThroughUsbfs) {
  EXPECT_TRUE(PortDoctor::BridgesClaimedThroughUsbfs().empty());
  sysfs_.AddUsbPort({"ttyUSB0", "1-1", "", "usbfs", "USB Serial", "1a86:7523", -1, ""});
  sysfs_.AddUsbPort({"ttyUSB1", "1-2", "", "usbfs", "Braille display", "1c71:c005", -1, ""});
  const std::filesystem::path usbfs = std::filesystem::path(sysfs_.Root()) / "bus/usb/drivers/usbfs";
  const std::filesystem::path usb1 = std::filesystem::path(sysfs_.Root()) / "devices/pci0000:00/0000:00:14.0/usb1";
  // Sysfs shows the interfaces a driver holds as links in that driver's folder, named after the
  // interface. These two links put both devices in the hands of usbfs.
  std::filesystem::create_directory_symlink(usb1 / "1-1" / "1-1:1.0", usbfs / "1-1:1.0");
  std::filesystem::create_directory_symlink(usb1 / "1-2" / "1-2:1.0", usbfs / "1-2:1.0");
  // A driver's folder holds control files beside its links; this one must not be taken for an
  // interface.
  FakeSysfs::Write(usbfs / "bind", "");
  const auto claimed = PortDoctor::BridgesClaimedThroughUsbfs();
  // Two interfaces are claimed but one is reported: 1c71:c005 is not the ID of a converter bridge.
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0].interface, "1-1:1.0");
  EXPECT_EQ(claimed[0].vid_pid, "1a86:7523");
}

TEST_F(PortDoctorTest, UdevRecordAndRule) {
  EXPECT_EQ(PortDoctor::InstalledUdevRule(), "");
  std::filesystem::create_directories(extra_ + "/lib/udev/rules.d");
  FakeSysfs::Write(extra_ + "/lib/udev/rules.d/60-zorbin.rules", "# rule\n");
  EXPECT_EQ(PortDoctor::InstalledUdevRule(), extra_ + "/lib/udev/rules.d/60-zorbin.rules");
  // The administrator's copy overrides the package's: that one is in force.
  std::filesystem::create_directories(extra_ + "/etc/udev/rules.d");
  // The package's copy stays in place, so the next check is about precedence and not just about
  // finding a file.
  FakeSysfs::Write(extra_ + "/etc/udev/rules.d/60-zorbin.rules", "# rule\n");
  EXPECT_EQ(PortDoctor::InstalledUdevRule(), extra_ + "/etc/udev/rules.d/60-zorbin.rules");

  EXPECT_FALSE(PortDoctor::UdevRecordOf(188, 0).known);
  // Records are files named c<major>:<minor>. An E: line carries a property, and the ignore flag
  // comes from ID_MM_DEVICE_IGNORE=1; the second record lacks it, so that device is known but not
  // ignored.
  FakeSysfs::Write(extra_ + "/udev/c188:0", "I:123\nE:ID_MM_DEVICE_IGNORE=1\nG:uaccess\n");
  FakeSysfs::Write(extra_ + "/udev/c188:1", "I:123\nE:ID_VENDOR=Silicon_Labs\n");
  EXPECT_TRUE(PortDoctor::UdevRecordOf(188, 0).known);
  EXPECT_TRUE(PortDoctor::UdevRecordOf(188, 0).modem_manager_ignores);
  EXPECT_TRUE(PortDoctor::UdevRecordOf(188, 1).known);
  EXPECT_FALSE(PortDoctor::UdevRecordOf(188, 1).modem_manager_ignores);
}

// Works on a real file in the temporary folder and needs none of the fake roots.
TEST(PortDoctorSystem, AccessAndHoldersOfAFile) {
  const std::string path = std::filesystem::temp_directory_path() / "zorbin-doctor-node";
  FakeSysfs::Write(path, "");
  const PortDoctor::Access a = PortDoctor::AccessOf(path);
  EXPECT_TRUE(a.exists);
  EXPECT_TRUE(a.may_open);
  EXPECT_FALSE(a.owner.empty());
  EXPECT_FALSE(PortDoctor::AccessOf(path + "-none").exists);
  // This process is left out of its own holders; nobody else has the file.
  FILE* held = std::fopen(path.c_str(), "r");
  // The file must still be open at this call. Once closed it would have no holder at all, and the
  // check would prove nothing.
  EXPECT_TRUE(PortDoctor::HoldersOf(path).empty());
  std::fclose(held);
  std::filesystem::remove(path);
}

}  // namespace
