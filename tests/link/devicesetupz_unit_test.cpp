// Port discovery: friendly-name parsing and ordering, the listing over a fake
// sysfs tree, virtual ports from the environment, exact presence checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/comport.h"
#include "link/devicesetupz.h"
#include "support/ports/fake_sysfs.h"

namespace {

using testsupport::FakeSysfs;

const std::string kCp210x = "Silicon Labs CP210x USB to UART Bridge";
const std::string kCh340 = "USB-SERIAL CH340";
// The order matters: the tests below expect a bridge's index in this list, 0 for the CP210x and 1
// for the CH340. Swapping the entries would break those expectations.
const std::vector<std::string> kBridgeNames = {kCp210x, kCh340};

// ---------------------------------------------------------------------------
// Name functions

struct NameCase {
  std::string name;
  std::string port;
  // Read from the digits at the end of the port name: 12 for COM0012, 7 for /dev/pts/7. Without
  // such digits it is 0, and a number too large for an int becomes INT_MAX.
  int number;
  // An index into kBridgeNames. It is 0 for a CP210x and also for a name that matches neither
  // entry, so 0 alone does not prove a match.
  int bridge;
};

// The port name is the parenthesised group that ends the friendly name. Its closing parenthesis is
// paired with its own opening one, so "(v2) (ttyACM1)" gives ttyACM1 while "(/tmp/a(b)c)" keeps
// the inner pair. With either parenthesis missing the port name is empty and the number 0.
TEST(DevicesetupzNames, PortNameNumberAndBridgeOfFriendlyNames) {
  const std::vector<NameCase> cases = {
      {"USB-SERIAL CH340 (COM5)", "COM5", 5, 1},
      {"Silicon Labs CP210x USB to UART Bridge (COM11)", "COM11", 11, 0},
      {"USB-SERIAL CH340 (ttyUSB0)", "ttyUSB0", 0, 1},
      {"Silicon Labs CP210x USB to UART Bridge (ttyUSB12)", "ttyUSB12", 12, 0},
      {"USB-SERIAL CH340 (/dev/pts/7)", "/dev/pts/7", 7, 1},
      {"USB-SERIAL CH340 (/tmp/zorbin-port)", "/tmp/zorbin-port", 0, 1},
      // A product name with its own parentheses, and a path with some inside.
      {"USB Serial (v2) (ttyACM1)", "ttyACM1", 1, 0},
      {"USB-SERIAL CH340 (/tmp/a(b)c)", "/tmp/a(b)c", 0, 1},
      // Names of other makers match no bridge and count as the latch bridge.
      {"FT232R USB UART (ttyUSB2)", "ttyUSB2", 2, 0},
      // Comparisons are case-sensitive.
      {"usb-serial ch340 (COM3)", "COM3", 3, 0},
      // Both entries: the first in BridgeNames order wins.
      {"USB-SERIAL CH340 / Silicon Labs CP210x USB to UART Bridge (COM1)", "COM1", 1, 0},
      {"COM9 (COM0012)", "COM0012", 12, 0},
      {"Communications Port", "", 0, 0},
      {"", "", 0, 0},
      {"Port (COM)", "COM", 0, 0},
      {"Port ()", "", 0, 0},
      {"Port (COM7", "", 0, 0},
      {"Port COM7)", "", 0, 0},
      {"Port (ttyUSB99999999999999999999)", "ttyUSB99999999999999999999", INT_MAX, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Devicesetupz::PortNameOf(c.name), c.port);
    EXPECT_EQ(Devicesetupz::PortNumberOf(c.name), c.number);
    EXPECT_EQ(Devicesetupz::BridgeIndexOf(c.name, kBridgeNames), c.bridge);
  }
}

// The two /tmp paths and the name without a port all count as 0, and COM3 ties with ttyUSB3, so
// the result shows that the sort is stable. A sort by text would put COM11 ahead of COM3.
TEST(DevicesetupzNames, SortOrdersByNumberNotTextAndKeepsEqualNumbersInOrder) {
  std::vector<std::string> names = {
      "USB-SERIAL CH340 (COM11)",   "USB-SERIAL CH340 (/tmp/b)", "USB-SERIAL CH340 (COM3)",
      "USB-SERIAL CH340 (ttyUSB3)", "Communications Port",       "USB-SERIAL CH340 (COM7)",
      "USB-SERIAL CH340 (/tmp/a)",
  };
  Devicesetupz::SortPortsByNumber(names);
  const std::vector<std::string> expected = {
      "USB-SERIAL CH340 (/tmp/b)",  "Communications Port",     "USB-SERIAL CH340 (/tmp/a)", "USB-SERIAL CH340 (COM3)",
      "USB-SERIAL CH340 (ttyUSB3)", "USB-SERIAL CH340 (COM7)", "USB-SERIAL CH340 (COM11)",
  };
  EXPECT_EQ(names, expected);

  std::vector<std::string> one = {"X"};
  Devicesetupz::SortPortsByNumber(one);
  EXPECT_EQ(one, std::vector<std::string>{"X"});
}

// ---------------------------------------------------------------------------
// Listing over a fake sysfs tree

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value set outside the test run would add its own ports to the listings, so it is put aside
    // here and restored in TearDown. The optional keeps a variable that was unset apart from one
    // that was set but empty.
    if (const char* v = ::getenv(kVariable)) saved_env_ = v;
    ::unsetenv(kVariable);
    Devicesetupz::SetSysfsRootForTest(sysfs_.Root());
  }
  void TearDown() override {
    // The root is set outside the fixture and would outlast it. It is replaced here, while sysfs_
    // still exists, so that no later test looks into this test's tree.
    Devicesetupz::SetSysfsRootForTest("");
    if (saved_env_) {
      ::setenv(kVariable, saved_env_->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
  }

  // The machine the tests look at: one converter of each bridge, an FTDI
  // cable, the board's own UART and a port whose driver was unbound.
  void PlugTypicalPorts() {
    sysfs_.AddUsbPort({"ttyUSB1", "1-2", "cp210x", "cp210x", "CP2102N USB to UART Bridge Controller", "10c4:ea60", 0});
    sysfs_.AddUsbPort({"ttyUSB0", "1-3", "ch341-uart", "ch341", "USB Serial", "1a86:7523"});
    sysfs_.AddUsbPort({"ttyUSB2", "1-4", "ftdi_sio", "ftdi_sio", "FT232R USB UART", "0403:6001"});
    // Same product and ids as ttyUSB0, but with empty driver names. The driver is thus what
    // decides whether the port is listed.
    sysfs_.AddUsbPort({"ttyUSB3", "1-5", "", "", "USB Serial", "1a86:7523"});
    sysfs_.AddPlainTty("ttyS0");
  }

  // Starts from an empty target and drops the returned count. Tests of appending or of the count
  // call ListBridgePorts themselves.
  static std::vector<std::string> List() {
    std::vector<std::string> out;
    Devicesetupz::ListBridgePorts(kBridgeNames, out);
    return out;
  }

  static constexpr const char* kVariable = "ZORBIN_VIRTUAL_PORTS";
  FakeSysfs sysfs_;
  std::optional<std::string> saved_env_;
};

TEST_F(DiscoveryTest, ListsOnlyBridgePortsAppendingToTheTarget) {
  PlugTypicalPorts();
  std::vector<std::string> target = {"kept"};
  // The result counts the entries added, not the size of the target: 2 here, although the target
  // then holds 3.
  EXPECT_EQ(Devicesetupz::ListBridgePorts(kBridgeNames, target), 2);
  const std::vector<std::string> expected = {"kept", "USB-SERIAL CH340 (ttyUSB0)", kCp210x + " (ttyUSB1)"};
  EXPECT_EQ(target, expected);
}

TEST_F(DiscoveryTest, NoUsbSerialBusOrOnlyOtherMakersListsNothing) {
  std::vector<std::string> target = {"kept"};
  EXPECT_EQ(Devicesetupz::ListBridgePorts(kBridgeNames, target), 0);
  sysfs_.AddUsbPort({"ttyUSB2", "1-4", "ftdi_sio", "ftdi_sio", "FT232R USB UART", "0403:6001"});
  sysfs_.AddPlainTty("ttyS0");
  EXPECT_EQ(Devicesetupz::ListBridgePorts(kBridgeNames, target), 0);
  EXPECT_EQ(target, std::vector<std::string>{"kept"});
  // The FTDI cable is present but is no bridge port, so this list has it and the one above does
  // not. The plain ttyS0 is in neither.
  EXPECT_EQ(Devicesetupz::ListPresentPorts(), std::vector<std::string>{"FT232R USB UART (ttyUSB2)"});
}

// The ch341 and cp210x drivers replace the product string with the fixed bridge name. Another
// driver keeps the product string, and its own name stands in when that string is empty, as for
// pl2303.
TEST_F(DiscoveryTest, NamesFollowTheKernelDriver) {
  PlugTypicalPorts();
  sysfs_.AddUsbPort({"ttyUSB4", "1-6", "ch341", "ch341", "USB2.0-Serial", "1a86:7523"});
  sysfs_.AddUsbPort({"ttyUSB5", "1-7", "pl2303", "pl2303", "", "067b:2303"});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ttyUSB0", "USB-SERIAL CH340 (ttyUSB0)"},
      {"ttyUSB1", kCp210x + " (ttyUSB1)"},
      {"ttyUSB2", "FT232R USB UART (ttyUSB2)"},
      {"ttyUSB3", ""},  // no driver bound: the kernel made no tty for it
      {"ttyUSB4", "USB-SERIAL CH340 (ttyUSB4)"},
      {"ttyUSB5", "pl2303 (ttyUSB5)"},  // no product string
      {"ttyS0", ""},
      {"ttyUSB9", ""},
      {"..", ""},
      {"../../class/tty/ttyS0", ""},
      {"", ""},
  };
  for (const auto& [port, name] : cases) {
    SCOPED_TRACE(port);
    EXPECT_EQ(Devicesetupz::ReadFriendlyName(port), name);
  }
}

TEST_F(DiscoveryTest, ListingIsInPortNumberOrderWhateverTheDirectoryOrder) {
  for (const char* port : {"ttyUSB10", "ttyUSB2", "ttyUSB1"}) {
    // Skips the six characters of "ttyUSB", so ttyUSB10 is plugged in at 1-10 and each port gets a
    // place of its own.
    sysfs_.AddUsbPort({port, std::string("1-") + (port + 6), "ch341-uart", "ch341", "USB Serial", "1a86:7523"});
  }
  const std::vector<std::string> expected = {"USB-SERIAL CH340 (ttyUSB1)", "USB-SERIAL CH340 (ttyUSB2)",
                                             "USB-SERIAL CH340 (ttyUSB10)"};
  EXPECT_EQ(List(), expected);
}

TEST_F(DiscoveryTest, PortPresentComparesTheWholeNameExactly) {
  PlugTypicalPorts();
  EXPECT_TRUE(Devicesetupz::PortPresent("USB-SERIAL CH340 (ttyUSB0)"));
  EXPECT_TRUE(Devicesetupz::PortPresent(kCp210x + " (ttyUSB1)"));
  EXPECT_TRUE(Devicesetupz::PortPresent("FT232R USB UART (ttyUSB2)"));
  // Each entry misses in its own way: a trailing space, letter case, a lost space, a missing part,
  // or a port that exists under another name, such as ttyUSB1, which is a CP210x.
  for (const std::string& near_miss :
       {std::string("USB-SERIAL CH340 (ttyUSB0) "), std::string("usb-serial ch340 (ttyUSB0)"),
        std::string("USB-SERIAL CH340 (ttyusb0)"), std::string("USB-SERIAL CH340 (ttyUSB1)"),
        std::string("USB-SERIAL CH340(ttyUSB0)"), std::string("USB-SERIAL CH340"), std::string("ttyUSB0"),
        std::string("USB Serial (ttyUSB3)"), std::string("")}) {
    EXPECT_FALSE(Devicesetupz::PortPresent(near_miss)) << '"' << near_miss << '"';
  }
  sysfs_.RemoveUsbPort("ttyUSB0");
  // The answer follows the tree at the time of the call, so a removed port is gone without any
  // refresh step.
  EXPECT_FALSE(Devicesetupz::PortPresent("USB-SERIAL CH340 (ttyUSB0)"));
  EXPECT_EQ(List(), std::vector<std::string>{kCp210x + " (ttyUSB1)"});
}

// ---------------------------------------------------------------------------
// Virtual ports

class VirtualPortsTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    // Must come first: it clears the variable and sets the root that the listings below depend on.
    DiscoveryTest::SetUp();
    dir_ = std::filesystem::path(sysfs_.Root()) / "virtual";
    std::filesystem::create_directories(dir_);
    target_ = dir_ / "pts-stand-in";
    // An ordinary file is enough as the target, because a virtual port is listed when its path
    // exists, whatever kind of node is behind it.
    FakeSysfs::Write(target_, "");
  }
  // A symlink to the stand-in node, the way a test harness names a pty.
  std::string Symlink(const std::string& name) {
    const auto link = dir_ / name;
    std::filesystem::create_symlink(target_, link);
    return link.string();
  }

  std::filesystem::path dir_;
  std::filesystem::path target_;
};

TEST_F(VirtualPortsTest, ExistingAbsolutePathsAreListedAfterSysfsPortsAsCh340) {
  sysfs_.AddUsbPort({"ttyUSB0", "1-3", "ch341-uart", "ch341", "USB Serial", "1a86:7523"});
  const std::string a = Symlink("port-a");
  const std::string b = Symlink("port-b");
  const std::string missing = (dir_ / "gone").string();
  // Eight entries, of which two survive: three are empty, one is missing on disk, one is relative,
  // and the second mention of port-a is a repeat.
  const std::string list = ":" + a + ":" + missing + "::relative/port:" + b + ":" + a + ":";
  ::setenv(kVariable, list.c_str(), 1);

  const std::vector<std::string> expected = {"USB-SERIAL CH340 (ttyUSB0)", kCh340 + " (" + a + ")",
                                             kCh340 + " (" + b + ")"};
  EXPECT_EQ(List(), expected);
  EXPECT_TRUE(Devicesetupz::PortPresent(kCh340 + " (" + a + ")"));
  EXPECT_FALSE(Devicesetupz::PortPresent(kCh340 + " (" + missing + ")"));
  EXPECT_EQ(Devicesetupz::ReadFriendlyName(b), kCh340 + " (" + b + ")");
  EXPECT_EQ(Devicesetupz::ReadFriendlyName(missing), "");

  // The name leads back to the path that the port is opened by.
  EXPECT_EQ(Comport::DevicePath(Devicesetupz::PortNameOf(expected[1])), a);
  EXPECT_EQ(Devicesetupz::BridgeIndexOf(expected[1], kBridgeNames), 1);
}

TEST_F(VirtualPortsTest, RemovingTheSymlinkOrItsTargetUnplugsThePort) {
  const std::string a = Symlink("port-a");
  const std::string b = Symlink("port-b");
  ::setenv(kVariable, (a + ":" + b).c_str(), 1);
  ASSERT_EQ(List().size(), 2u);

  // The variable still names both paths. Only the link is gone, which shows that existence is
  // checked anew at each listing.
  std::filesystem::remove(a);
  EXPECT_FALSE(Devicesetupz::PortPresent(kCh340 + " (" + a + ")"));
  EXPECT_EQ(List(), std::vector<std::string>{kCh340 + " (" + b + ")"});

  std::filesystem::remove(target_);  // b now dangles, like a symlink to a closed pty
  EXPECT_TRUE(List().empty());
}

TEST_F(VirtualPortsTest, PathsThatWouldNotReadBackAreSkipped) {
  const std::string balanced = Symlink("port(1)");
  // In "(.../port(2)" the closing parenthesis would pair with the inner opening one, and the name
  // would read back as "2" instead of the path. The balanced "port(1)" survives the round trip.
  const std::string unbalanced = Symlink("port(2");
  ::setenv(kVariable, (unbalanced + ":" + balanced).c_str(), 1);
  EXPECT_EQ(List(), std::vector<std::string>{kCh340 + " (" + balanced + ")"});
  EXPECT_EQ(Devicesetupz::PortNameOf(List().at(0)), balanced);
}

TEST_F(VirtualPortsTest, UnsetOrEmptyVariableAddsNothing) {
  EXPECT_TRUE(List().empty());
  ::setenv(kVariable, "", 1);
  EXPECT_TRUE(List().empty());
  ::setenv(kVariable, ":::", 1);
  // Only separators, so each entry is empty and is skipped like the empty ones among real paths.
  EXPECT_TRUE(List().empty());
}

}  // namespace
