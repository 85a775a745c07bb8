// Port discovery on Win32: the virtual ports named by COM names in the
// environment (the prefix of the tests under wine maps COM21..COM28), their
// friendly names, exact presence checks and the names the port steps read.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/devicesetupz.h"

namespace {

const std::vector<std::string> kBridgeNames = {"Silicon Labs CP210x USB to UART Bridge", "USB-SERIAL CH340"};

class VirtualPorts : public ::testing::Test {
 protected:
  void TearDown() override { ::SetEnvironmentVariableW(L"ZORBIN_VIRTUAL_PORTS", nullptr); }
  static void List(const wchar_t* value) { ::SetEnvironmentVariableW(L"ZORBIN_VIRTUAL_PORTS", value); }

  // The virtual entries of the listing: the system's own ports come first.
  static std::vector<std::string> Virtual(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& n : names)
      if (n.rfind("USB-SERIAL CH340 (COM2", 0) == 0 || n.rfind("USB-SERIAL CH340 (COM1", 0) == 0) out.push_back(n);
    return out;
  }
};

TEST_F(VirtualPorts, ExistingComNamesAreListedOnceInTheirOrder) {
  // COM199 is no device; paths, drive letters and parentheses are no
  // port names; repeats count once; a semicolon separates too.
  List(L"COM23:COM199:COM21;..\\COM3:C:(COM4):COM23:com2x:COM22");
  const std::vector<std::string> present = Devicesetupz::ListPresentPorts();
  EXPECT_EQ(Virtual(present), (std::vector<std::string>{"USB-SERIAL CH340 (COM23)", "USB-SERIAL CH340 (COM21)",
                                                        "USB-SERIAL CH340 (COM22)"}));

  std::vector<std::string> bridges = {"kept"};
  const int added = Devicesetupz::ListBridgePorts(kBridgeNames, bridges);
  ASSERT_GE(added, 3);
  EXPECT_EQ(bridges.front(), "kept") << "the target is not cleared";
  Devicesetupz::SortPortsByNumber(bridges);
  EXPECT_EQ(Virtual(bridges), (std::vector<std::string>{"USB-SERIAL CH340 (COM21)", "USB-SERIAL CH340 (COM22)",
                                                        "USB-SERIAL CH340 (COM23)"}));
}

TEST_F(VirtualPorts, PresenceIsAnExactMatchOfTheFriendlyName) {
  List(L"COM21");
  EXPECT_TRUE(Devicesetupz::PortPresent("USB-SERIAL CH340 (COM21)"));
  EXPECT_FALSE(Devicesetupz::PortPresent("USB-SERIAL CH340 (COM21) "));
  EXPECT_FALSE(Devicesetupz::PortPresent("usb-serial ch340 (COM21)"));
  EXPECT_FALSE(Devicesetupz::PortPresent("USB-SERIAL CH340 (COM22)"));
  EXPECT_EQ(Devicesetupz::ReadFriendlyName("COM21"), "USB-SERIAL CH340 (COM21)");
  EXPECT_EQ(Devicesetupz::ReadFriendlyName("COM22"), "");
  EXPECT_EQ(Devicesetupz::ReadFriendlyName(""), "");
  List(nullptr);
  EXPECT_FALSE(Devicesetupz::PortPresent("USB-SERIAL CH340 (COM21)"));
}

TEST(DevicesetupzWin32, ComNamesOfFriendlyNames) {
  struct Case {
    std::string name, port;
    int number, bridge;
  };
  const std::vector<Case> cases = {
      {"USB-SERIAL CH340 (COM5)", "COM5", 5, 1},
      {"Silicon Labs CP210x USB to UART Bridge (COM11)", "COM11", 11, 0},
      {"Communications Port (COM1)", "COM1", 1, 0},
      {"Communications Port", "", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Devicesetupz::PortNameOf(c.name), c.port) << c.name;
    EXPECT_EQ(Devicesetupz::PortNumberOf(c.name), c.number) << c.name;
    EXPECT_EQ(Devicesetupz::BridgeIndexOf(c.name, kBridgeNames), c.bridge) << c.name;
  }
  std::vector<std::string> names = {"A (COM11)", "B (COM3)", "C (COM7)"};
  Devicesetupz::SortPortsByNumber(names);
  EXPECT_EQ(names, (std::vector<std::string>{"B (COM3)", "C (COM7)", "A (COM11)"}));
}

TEST(DevicesetupzWin32, SystemPortsHaveFriendlyNamesAndNoBridgeIsInvented) {
  ::SetEnvironmentVariableW(L"ZORBIN_VIRTUAL_PORTS", nullptr);
  // Whatever the system's Ports class holds (wine lists none or a few plain
  // serial ports), every entry is a name, and only bridge names are taken.
  std::vector<std::string> bridges;
  const int added = Devicesetupz::ListBridgePorts(kBridgeNames, bridges);
  EXPECT_EQ(added, static_cast<int>(bridges.size()));
  for (const std::string& name : Devicesetupz::ListPresentPorts()) {
    EXPECT_FALSE(name.empty());
    const bool bridge =
        name.find(kBridgeNames[0]) != std::string::npos || name.find(kBridgeNames[1]) != std::string::npos;
    EXPECT_EQ(bridge, std::count(bridges.begin(), bridges.end(), name) == 1) << name;
  }
}

}  // namespace
