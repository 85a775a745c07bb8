// The scan script against virtual converters: nothing happens while the port
// set stays the same; a new port is probed after the start-up pause and
// listed as "Main" or "Boot"; a port with no converter is dropped after the
// three main and three boot-loader probes; unplugs keep or renew the
// selection; a port that cannot be opened is reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "engine/protocol.h"
#include "support/engine/step_fixture.h"
#include "support/ports/pty_pair.h"

namespace {

using testsupport::StepFixture;
using Threadhandler::PortProblem;

// Main-firmware identification request as the frame log prints it. It is four bytes long, the
// boot-loader probe below three; the byte count in the no-converter test rests on both lengths.
constexpr const char* kMainProbe = "60 01 00 61";
constexpr const char* kBootProbe = "F0 00 99";

class PortScanTest : public StepFixture {};

TEST_F(PortScanTest, UnchangedPortSetEndsTheScanWithoutTrafficOrWindowChanges) {
  Judged([&] {
    // Nothing attached, nothing before: the very first scan already matches.
    ASSERT_TRUE(runner->Scan());
    EXPECT_TRUE(ops.Calls().empty());

    // The first scan above matched an empty set, so this converter is what turns the next scan
    // into a changed one.
    zorbin_sim::Simulator& sim = AddConverter();
    ListConverters();
    ScanAndExpect(1);
    ClearLog(sim);
    // Clearing the converter's log leaves the window calls and pauses in place, so their counts
    // are taken here and compared after the idle scans.
    const std::size_t calls = ops.Calls().size();
    const std::size_t pauses = Pauses().size();

    // Two idle scans in a row show that a scan which changed nothing also leaves the remembered
    // port set as it was.
    ASSERT_TRUE(runner->Scan());
    ASSERT_TRUE(runner->Scan());
    EXPECT_TRUE(Frames(sim).empty());
    EXPECT_EQ(ops.Calls().size(), calls);
    EXPECT_EQ(Pauses().size(), pauses);
    EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Main"});
  });
}

TEST_F(PortScanTest, PluggedInConverterIsProbedOnceAfterThePauseListedAndSelected) {
  Judged([&] {
    zorbin_sim::Simulator& sim = AddConverter();
    ListConverters();
    ScanAndExpect(1);

    // The whole pause list is compared, so a second pause, or one of another length, fails as
    // well.
    EXPECT_EQ(Pauses(), std::vector<unsigned>{4000});
    // The main firmware answers the first probe, which ends the probing: no repeat and no
    // boot-loader probe may follow.
    EXPECT_EQ(Frames(sim), std::vector<std::string>{kMainProbe});
    EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Main"});
    // The fields of ops are read directly from here on, so the test holds their mutex itself,
    // until the end of the body.
    std::lock_guard<std::mutex> lock(ops.mutex());
    EXPECT_EQ(ops.combo_items, std::vector<std::string>{FriendlyName(sim)});
    EXPECT_EQ(ops.combo_index, 0);
    // One change call stands for one connect. The index alone would not show whether the window
    // was told about the selection.
    EXPECT_EQ(ops.combo_change_calls, 1);
    EXPECT_TRUE(ops.device_pages_shown);
    EXPECT_TRUE(ops.bitbtn16 && ops.bitbtn17 && ops.bitbtn18);
  });
}

TEST_F(PortScanTest, AnotherConverterPluggedInKeepsTheSelection) {
  Judged([&] {
    zorbin_sim::Simulator& first = AddConverter();
    ListConverters();
    ScanAndExpect(1);
    zorbin_sim::Simulator& second = AddConverter();
    ListConverters();
    // The first converter was already probed by the scan above. Without this its log would hold
    // two probes and hide whether the second scan sent exactly one.
    ClearLog(first);

    ScanAndExpect(2);
    // The list spans both scans: 4000 ms for the first converter and again for the second, as each
    // scan found a new port.
    EXPECT_EQ(Pauses(), (std::vector<unsigned>{4000, 4000}));
    // Every listed port is classified afresh when the set changes.
    EXPECT_EQ(Frames(first), std::vector<std::string>{kMainProbe});
    EXPECT_EQ(Frames(second), std::vector<std::string>{kMainProbe});
    EXPECT_EQ(Protocol::PortModes(), (std::vector<std::string>{"Main", "Main"}));
    std::lock_guard<std::mutex> lock(ops.mutex());
    EXPECT_EQ(ops.combo_items, (std::vector<std::string>{FriendlyName(first), FriendlyName(second)}));
    EXPECT_EQ(ops.combo_index, 0);
    EXPECT_EQ(ops.combo_change_calls, 1);  // nothing reconnected
  });
}

TEST_F(PortScanTest, BootLoaderAnswersAfterThreeMainProbesAndIsListedAsBoot) {
  Judged([&] {
    zorbin_sim::Simulator& sim = AddConverter(/*boot=*/true);
    ListConverters();
    ScanAndExpect(1);

    // The boot loader leaves the main probe unanswered, so all three tries go out before the boot
    // probe, which is answered at once: four frames, not six.
    EXPECT_EQ(Frames(sim), (std::vector<std::string>{kMainProbe, kMainProbe, kMainProbe, kBootProbe}));
    EXPECT_EQ(Protocol::PortModes(), std::vector<std::string>{"Boot"});
    std::lock_guard<std::mutex> lock(ops.mutex());
    EXPECT_EQ(ops.combo_index, 0);
    EXPECT_EQ(ops.active_page, 0);
    EXPECT_FALSE(ops.device_pages_shown);
    EXPECT_TRUE(ops.bitbtn16);
    EXPECT_TRUE(ops.bitbtn17);
    // This button is what tells the two modes apart: a listed main firmware enables all three, a
    // boot loader only the other two.
    EXPECT_FALSE(ops.bitbtn18);
  });
}

TEST_F(PortScanTest, PortWithoutConverterGetsSixProbesAndIsDropped) {
  // A bare pseudo-terminal takes the bytes and never replies, so every probe runs through all its
  // tries.
  testsupport::PtyPair bare;
  ListPaths({bare.PortPath()});
  ScanAndExpect(0);

  const std::string main_probes = std::string(kMainProbe) + " " + kMainProbe + " " + kMainProbe;
  const std::string boot_probes = std::string(kBootProbe) + " " + kBootProbe + " " + kBootProbe;
  // Three main probes of 4 bytes and three boot probes of 3 bytes make 12 + 9 = 21 bytes, read as
  // one run and compared as one string.
  EXPECT_EQ(testsupport::HexBytes(bare.DeviceRead(21)), main_probes + " " + boot_probes);
  EXPECT_TRUE(Protocol::PortList().empty());
  EXPECT_TRUE(Protocol::PortModes().empty());
  EXPECT_EQ(ops.combo_change_calls, 0);

  // Dropped ports are probed again only after the port set changes.
  ASSERT_TRUE(runner->Scan());
  // The port is still attached while the port list is empty. A scan that compared the attached
  // ports with that list would see a new port each time and probe again; silence for 200 ms shows
  // that it does not.
  EXPECT_TRUE(bare.DeviceRead(1, std::chrono::milliseconds(200)).empty());
}

TEST_F(PortScanTest, UnplugOfTheSelectedConverterSelectsTheOtherWithoutPause) {
  Judged([&] {
    zorbin_sim::Simulator& a = AddConverter();
    zorbin_sim::Simulator& b = AddConverter();
    ListConverters();
    ScanAndExpect(2);
    ASSERT_EQ(ops.combo_index, 0);
    // The first scan paused for the new ports, so only growth beyond this count would mean that
    // the unplug paused too.
    const std::size_t pauses = Pauses().size();

    a.Unplug();
    ListPaths({b.options().link_path});
    ClearLog(b);
    ScanAndExpect(1);

    EXPECT_EQ(Pauses().size(), pauses);
    EXPECT_EQ(Frames(b), std::vector<std::string>{kMainProbe});
    std::lock_guard<std::mutex> lock(ops.mutex());
    EXPECT_EQ(ops.combo_items, std::vector<std::string>{FriendlyName(b)});
    // The index was 0 before as well, but it now points at the other converter. Only the item list
    // and the second change call show that the selection moved.
    EXPECT_EQ(ops.combo_index, 0);
    EXPECT_EQ(ops.combo_change_calls, 2);  // connect to the remaining one
  });
}

TEST_F(PortScanTest, UnplugOfAnUnselectedConverterKeepsTheSelection) {
  Judged([&] {
    zorbin_sim::Simulator& a = AddConverter();
    zorbin_sim::Simulator& b = AddConverter();
    ListConverters();
    ScanAndExpect(2);
    const std::size_t pauses = Pauses().size();

    // The second converter goes, so the selected one keeps index 0 and the change count must stay
    // at the single connect of the first scan.
    b.Unplug();
    ListPaths({a.options().link_path});
    ScanAndExpect(1);

    EXPECT_EQ(Pauses().size(), pauses);
    std::lock_guard<std::mutex> lock(ops.mutex());
    EXPECT_EQ(ops.combo_items, std::vector<std::string>{FriendlyName(a)});
    EXPECT_EQ(ops.combo_index, 0);
    EXPECT_EQ(ops.combo_change_calls, 1);
  });
}

TEST_F(PortScanTest, LastConverterUnpluggedLeavesNoSelectionAndNoConnect) {
  Judged([&] {
    zorbin_sim::Simulator& a = AddConverter();
    ListConverters();
    ScanAndExpect(1);
    a.Unplug();
    ListPaths({});
    ScanAndExpect(0);

    std::lock_guard<std::mutex> lock(ops.mutex());
    // With an empty list the selection is -1, and the change count stays at 1 because there is
    // nothing to connect to.
    EXPECT_EQ(ops.combo_index, -1);
    EXPECT_EQ(ops.combo_change_calls, 1);
    EXPECT_FALSE(ops.device_pages_shown);
    EXPECT_FALSE(ops.bitbtn16 || ops.bitbtn17 || ops.bitbtn18);
  });
}

// Ports that cannot be opened are dropped and their reason reported: one that
// vanishes during the start-up pause (a service grabbing new ports) and one
// that is no serial port at all.
TEST_F(PortScanTest, PortThatCannotBeOpenedIsDroppedAndReported) {
  Judged([&] {
    zorbin_sim::Simulator& vanishing = AddConverter();
    const std::string vanishing_path = vanishing.options().link_path;
    // A directory has a path that exists but cannot be opened as a port, which gives a different
    // reason than a missing path. It is made before the next converter is added, so it lies in the
    // folder of the vanishing one.
    const std::string not_a_port = converters.back()->Dir() + "/folder";
    std::filesystem::create_directory(not_a_port);
    zorbin_sim::Simulator& good = AddConverter();
    ListPaths({vanishing_path, not_a_port, good.options().link_path});
    // The pause comes after the ports were listed and before they are opened, so the path is known
    // to the scan but gone when it is probed. Removing it again in a later pause does no harm.
    on_pause = [&](unsigned) { std::filesystem::remove(vanishing_path); };

    ScanAndExpect(1);

    const auto problems = ops.Problems();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].name, FriendlyName(vanishing_path));
    EXPECT_EQ(problems[0].problem, PortProblem::Vanished);
    EXPECT_EQ(problems[0].os_error, ENOENT);
    EXPECT_EQ(problems[1].name, FriendlyName(not_a_port));
    EXPECT_EQ(problems[1].problem, PortProblem::Other);
    // The error number for opening a directory is not pinned down; it only has to be reported as
    // something other than zero.
    EXPECT_NE(problems[1].os_error, 0);
    EXPECT_EQ(Protocol::PortList(), std::vector<std::string>{FriendlyName(good)});
    EXPECT_EQ(Frames(good), std::vector<std::string>{kMainProbe});
  });
}

TEST_F(PortScanTest, EngineStopDuringTheStartUpPauseReturnsPromptly) {
  zorbin_sim::Simulator& sim = AddConverter();
  ListConverters();
  // The pause has to last here, otherwise the script would be past it before the stop arrives.
  real_pauses = true;
  ASSERT_TRUE(
      runner->Start({{Comand_class::StepListPorts}, {Comand_class::StepProbePorts, 0}, {Comand_class::StepShowPorts}}));
  // Start returns while the script is still running. Waiting for the first pause makes the stop
  // land inside it and not before the ports were listed.
  ASSERT_TRUE(WaitForPause(1));

  const auto t0 = std::chrono::steady_clock::now();
  runner->Stop();
  // The limit is half of the 4000 ms pause, so a stop that waited for the pause to run out would
  // fail.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(sim.Log().empty());
  EXPECT_EQ(ops.combo_change_calls, 0);
}

}  // namespace
