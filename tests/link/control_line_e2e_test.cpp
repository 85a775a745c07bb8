// The bridge's control line and modem lines over every action script, on a
// CH340 (RTS) and on a CP210x (GPIO pin 3 through the kernel's GPIO chip),
// fault-free and given up after a silent converter; and a CP210x whose GPIO
// cannot be driven, reported instead of vanishing from the list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/protocol.h"
#include "link/bridge_latch.h"
#include "link/comport_observer.h"
#include "link/devicesetupz.h"
#include "support/faults/fault_matrix.h"

namespace {

using testsupport::BridgeKind;
using testsupport::Fault;
using Threadhandler::PortProblem;

class Ch340Lines : public testsupport::FaultMatrixTest {};

class Cp210xLines : public testsupport::FaultMatrixTest {
 protected:
  testsupport::Wire TheWire() const override {
    testsupport::Wire w;
    w.bridge = BridgeKind::Cp210x;
    return w;
  }
};

TEST_P(Ch340Lines, EveryCallInOrder) { RunLineSequences(); }
TEST_P(Cp210xLines, EveryCallInOrder) { RunLineSequences(); }

std::vector<std::string> ScriptNames() {
  std::vector<std::string> names;
  for (const testsupport::ScriptCase& c : testsupport::AllScripts()) names.push_back(c.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Scripts, Ch340Lines,
                         ::testing::Combine(::testing::ValuesIn(ScriptNames()), ::testing::Values(Fault::Silence)),
                         testsupport::FaultMatrixTest::ParamName);
INSTANTIATE_TEST_SUITE_P(Scripts, Cp210xLines,
                         ::testing::Combine(::testing::ValuesIn(ScriptNames()), ::testing::Values(Fault::Silence)),
                         testsupport::FaultMatrixTest::ParamName);

// Two CP210x converters in a fake sysfs tree: a CP2102N whose gpiochip node
// cannot be opened (a folder, which root cannot open either), and a CP2102,
// whose GPIO the kernel driver does not support.
class LatchFailureTest : public testsupport::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    if (HasFatalFailure()) return;
    with_gpio_ = &AddConverter();
    without_gpio_ = &AddConverter();
    device_dir_ = std::filesystem::path(converters.front()->Dir()) / "dev";
    std::filesystem::create_directories(device_dir_);
    std::filesystem::create_directory(device_dir_ / "gpiochip5");
    AddPort("ttyUSB0", "CP2102N USB to UART Bridge Controller", 5, *converters[0]);
    AddPort("ttyUSB1", "CP2102 USB to UART Bridge Controller", -1, *converters[1]);
    Devicesetupz::SetSysfsRootForTest(sysfs_.Root());
    Comport::SetDeviceDirForTest(device_dir_.string());
  }
  void TearDown() override {
    StepFixture::TearDown();
    lines_.reset();
    Comport::SetDeviceDirForTest("");
  }

  void AddPort(const std::string& port, const std::string& product, int gpiochip, testsupport::TempSim& sim) {
    struct stat st {};
    ASSERT_EQ(::stat(sim.sim().PortPath().c_str(), &st), 0);
    const std::string dev = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    sysfs_.AddUsbPort({port, "1-" + port.substr(6) + "1", "cp210x", "cp210x", product, "10c4:ea60", gpiochip, dev});
    std::filesystem::create_symlink(sim.LinkPath(), device_dir_ / port);
  }

  static std::string Name(const std::string& port) { return "Silicon Labs CP210x USB to UART Bridge (" + port + ")"; }

  testsupport::FakeSysfs sysfs_;
  std::filesystem::path device_dir_;
  zorbin_sim::Simulator* with_gpio_ = nullptr;
  zorbin_sim::Simulator* without_gpio_ = nullptr;
  std::unique_ptr<testsupport::BridgeLines> lines_;
};

TEST_F(LatchFailureTest, EachConverterIsDroppedAndItsCauseReportedOnce) {
  ScanAndExpect(0);
  const auto problems = ops.Problems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].name, Name("ttyUSB0"));
  EXPECT_EQ(problems[0].problem, PortProblem::GpioNoAccess);
  EXPECT_EQ(problems[0].os_error, EISDIR);
  EXPECT_EQ(problems[1].name, Name("ttyUSB1"));
  EXPECT_EQ(problems[1].problem, PortProblem::NoGpio3Chip);
  EXPECT_EQ(problems[1].os_error, ENODEV);
  // Not a frame went to either: without its line the converter is not asked.
  EXPECT_TRUE(Frames(*with_gpio_).empty());
  EXPECT_TRUE(Frames(*without_gpio_).empty());

  // The same ports at the next scan: nothing is probed or reported again.
  ScanAndExpect(0);
  EXPECT_EQ(ops.Problems().size(), 2u);
}

TEST_F(LatchFailureTest, OnceTheGpioCanBeDrivenTheConverterIsListed) {
  ScanAndExpect(0);
  // Access given (the udev rule); the port set changes (the other converter
  // is unplugged), so the first one is probed again.
  lines_ = std::make_unique<testsupport::BridgeLines>(BridgeKind::Cp210x);
  lines_->Install((device_dir_ / "gpiochip5").string());
  sysfs_.RemoveUsbPort("ttyUSB1");
  ScanAndExpect(1);
  EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Main"});
  EXPECT_EQ(ops.Problems().size(), 2u) << "nothing more to report";
  // Probed with its line active, and left released.
  EXPECT_EQ(lines_->Violations(), std::vector<std::string>{});
  EXPECT_FALSE(lines_->ControlLineActive());
  EXPECT_FALSE(Frames(*with_gpio_).empty());
}

// The CP210x layouts whose GPIO3 the kernel does not offer, beside one that
// works: a plain CP2102 (no gpiochip), the two ports of a CP2105 (chips of
// 2 and 3 lines) and a CP2102N whose GPIO3 serves its alternate function
// (line 3 used by the kernel). Each is named for what it is, before a byte
// is sent to it; only the working one is listed.
class Gpio3LayoutTest : public testsupport::StepFixture {
 protected:
  struct Layout {
    const char* port;
    const char* product;
    int gpiochip;
    BridgeLatch::ChipLines lines;
    PortProblem problem;  // Other: none, listed
  };
  static const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> layouts = {
        {"ttyUSB0", "CP2102 USB to UART Bridge Controller", -1, {}, PortProblem::NoGpio3Chip},
        {"ttyUSB1", "CP2105 Dual USB to UART Bridge Controller", 6, {2, false, ""}, PortProblem::NoGpio3Lines},
        {"ttyUSB2", "CP2105 Dual USB to UART Bridge Controller", 7, {3, false, ""}, PortProblem::NoGpio3Lines},
        {"ttyUSB3", "CP2102N USB to UART Bridge Controller", 8, {7, true, ""}, PortProblem::NoGpio3Taken},
        {"ttyUSB4", "CP2102N USB to UART Bridge Controller", 9, {7, false, ""}, PortProblem::Other},
    };
    return layouts;
  }

  void SetUp() override {
    StepFixture::SetUp();
    if (HasFatalFailure()) return;
    for (std::size_t i = 0; i < Layouts().size(); ++i) AddConverter();
    device_dir_ = std::filesystem::path(converters.front()->Dir()) / "dev";
    std::filesystem::create_directories(device_dir_);
    for (std::size_t i = 0; i < Layouts().size(); ++i) {
      const Layout& l = Layouts()[i];
      struct stat st {};
      ASSERT_EQ(::stat(converters[i]->sim().PortPath().c_str(), &st), 0);
      const std::string dev = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
      sysfs_.AddUsbPort(
          {l.port, "1-" + std::to_string(i + 2), "cp210x", "cp210x", l.product, "10c4:ea60", l.gpiochip, dev});
      std::filesystem::create_symlink(converters[i]->LinkPath(), device_dir_ / l.port);
    }
    Devicesetupz::SetSysfsRootForTest(sysfs_.Root());
    Comport::SetDeviceDirForTest(device_dir_.string());
    lines_ = std::make_unique<testsupport::BridgeLines>(BridgeKind::Cp210x);
    lines_->Install((device_dir_ / "gpiochip9").string());
    BridgeLatch::SetChipDescriberForTest([this](const std::string& chip, BridgeLatch::ChipLines& lines) {
      for (const Layout& l : Layouts()) {
        if (l.gpiochip >= 0 && chip == (device_dir_ / ("gpiochip" + std::to_string(l.gpiochip))).string()) {
          lines = l.lines;
          return 0;
        }
      }
      return ENODEV;
    });
  }
  void TearDown() override {
    StepFixture::TearDown();
    BridgeLatch::SetChipDescriberForTest({});
    lines_.reset();
    Comport::SetDeviceDirForTest("");
  }

  testsupport::FakeSysfs sysfs_;
  std::filesystem::path device_dir_;
  std::unique_ptr<testsupport::BridgeLines> lines_;
};

TEST_F(Gpio3LayoutTest, EachLayoutIsNamedAndOnlyTheWorkingOneListed) {
  ScanAndExpect(1);
  EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Main"});
  const auto problems = ops.Problems();
  std::size_t reported = 0;
  for (std::size_t i = 0; i < Layouts().size(); ++i) {
    const Layout& l = Layouts()[i];
    SCOPED_TRACE(l.port);
    if (l.problem == PortProblem::Other) {
      EXPECT_FALSE(Frames(converters[i]->sim()).empty()) << "the working CP2102N is probed";
      continue;
    }
    ASSERT_LT(reported, problems.size());
    EXPECT_EQ(problems[reported].name, std::string("Silicon Labs CP210x USB to UART Bridge (") + l.port + ")");
    EXPECT_EQ(problems[reported].problem, l.problem);
    ++reported;
    EXPECT_TRUE(Frames(converters[i]->sim()).empty()) << "a converter whose line cannot be set is not asked";
  }
  EXPECT_EQ(problems.size(), reported) << "each told once";
  EXPECT_EQ(lines_->Violations(), std::vector<std::string>{});
}

}  // namespace
