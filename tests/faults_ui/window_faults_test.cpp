// The window under converter faults: after an action whose script a fault
// aborted, the window keeps answering, its controls are usable and the next
// action runs; a converter pulled mid-script leaves and comes back through the
// scan; and closing the window at random moments of random scripts, faulted
// or not, always ends promptly.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <algorithm>
#include <random>

#include "device/step_ports.h"
#include "ui/controls.h"
#include "ui/status_line.h"
#include "ui/ui_support.h"

namespace {

using uitest::WaitFor;

// The nine reads of "Считать конфигурацию из памяти".
const std::vector<std::string> kConfigurationReads = {"62 01 03", "62 01 00", "62 01 33", "62 01 01", "62 01 13",
                                                      "62 01 43", "62 01 53", "62 01 23", "62 01 63"};

struct Action {
  const char* name;
  std::function<void(TForm1&)> start;
};

const std::vector<Action>& Actions() {
  static const std::vector<Action> actions = {
      {"read modes", [](TForm1& f) { f.BitBtn4->click(); }},
      {"save modes", [](TForm1& f) { f.BitBtn3->click(); }},
      {"read keys", [](TForm1& f) { f.BitBtn11->click(); }},
      {"save keys", [](TForm1& f) { f.BitBtn12->click(); }},
      {"read baud rates", [](TForm1& f) { f.BitBtn14->click(); }},
      {"save baud rates", [](TForm1& f) { f.BitBtn15->click(); }},
      {"output power", [](TForm1& f) { f.CheckBox1->click(); }},
      {"mode tab", [](TForm1& f) { f.TabControl1->Tabs()->setCurrentIndex((f.TabControl1->TabIndex() + 1) % 5); }},
      {"read a key", [](TForm1& f) { f.BitBtn8->click(); }},
      {"send a key", [](TForm1& f) { f.BitBtn9->click(); }},
      {"device reset", [](TForm1& f) { f.BitBtn17->click(); }},
      {"read the configuration", [](TForm1& f) { f.BitBtn18->click(); }},
  };
  return actions;
}

// Faults that last until cleared, as control lines of the converter.
struct Fault {
  const char* name;
  const char* arm;
};
const Fault kFaults[] = {{"drop", "drop 1000000"},
                         {"corrupt", "corrupt 1000000"},
                         {"truncate", "truncate 1000000 2"},
                         {"noise", "noise 1000000"},
                         {"silence", "silence on"}};

class WindowFaultsTest : public uitest::WindowFixture {
 protected:
  void SetUp() override {
    // A new port is given 4 s to start; the converters here are ready at
    // once, and the campaign would spend minutes waiting. The wait stays a
    // real, interruptible one.
    Protocol::SetStepPauseForTest(
        [](unsigned ms) { return Threadhandler::PauseExchange(ms == Protocol::kNewPortPauseMs ? 50u : ms); });
  }
  void TearDown() override {
    WindowFixture::TearDown();
    Protocol::SetStepPauseForTest({});
  }

  void Connect(bool pacing = false) {
    StartSim(zorbin_sim::DefaultState(), pacing);
    // A restarted converter answers at once, so that the action after a
    // faulted reset does not meet its restart.
    sim().SetRestartSilence(0);
    CreateWindow();
    ASSERT_TRUE(WaitConnected());
  }

  // The window is usable: the device controls are enabled, the device pages
  // shown for a converter in its main firmware, no progress window left and
  // the scan has the timer again.
  void ExpectUsable() {
    EXPECT_TRUE(form_->ComboBox1->isEnabled());
    EXPECT_EQ(form_->ComboBox1->currentIndex(), 0);
    EXPECT_TRUE(form_->PageControl1->isEnabled());
    EXPECT_TRUE(form_->PageControl1->isTabVisible(1));
    EXPECT_TRUE(form_->Memo1->isEnabled());
    EXPECT_TRUE(form_->BitBtn16->isEnabled());
    EXPECT_TRUE(form_->BitBtn17->isEnabled());
    EXPECT_TRUE(form_->BitBtn18->isEnabled());
    EXPECT_FALSE(form2_->isVisible());
    EXPECT_TRUE(Quiet());
  }

  // The next action reads the whole configuration as on a healthy line.
  void ExpectNextActionRuns() {
    sim().ClearLog();
    form_->BitBtn18->click();
    ASSERT_TRUE(WaitFrames(kConfigurationReads.size()));
    EXPECT_EQ(Frames(), kConfigurationReads);
    for (const zorbin_sim::FrameLogEntry& e : sim().Log()) EXPECT_FALSE(e.reply.empty());
    ExpectUsable();
  }
};

// A 10 ms timer on the window thread: the longest gap between its ticks is
// how long the window stopped answering.
class Heartbeat {
 public:
  Heartbeat() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, since_.restart()); });
    since_.start();
    timer_.start(10);
  }
  qint64 LongestGapMs() const { return longest_; }

 private:
  QTimer timer_;
  QElapsedTimer since_;
  qint64 longest_ = 0;
};

TEST_F(WindowFaultsTest, AfterAFaultedActionTheWindowAnswersAndTheNextActionRuns) {
  Connect();
  for (const Action& action : Actions()) {
    for (const Fault& fault : kFaults) {
      const std::string what = std::string(action.name) + " with " + fault.name;
      SCOPED_TRACE(what);
      // The next action's frames depend on the reply window: a pair whose
      // converter was late runs again, on the same window.
      const bool passed = testsupport::RepeatWhenLate(
          what,
          [&] {
            ASSERT_TRUE(WaitFor([&] { return Quiet(); }));
            sim().ClearLog();
            ASSERT_EQ(sim().Command(fault.arm), "ok");
            Heartbeat heartbeat;
            action.start(*form_);
            // The first exchange fails three times, then the script is abandoned.
            ASSERT_TRUE(WaitFor([&] { return sim().Log().size() >= 3 && Quiet(); }))
                << ::testing::PrintToString(Frames());
            // The engine waited out its read timeouts on its own thread.
            EXPECT_LT(heartbeat.LongestGapMs(), 1000);
            ExpectUsable();
            // And the window says that it failed, not that it is still at it.
            EXPECT_TRUE(WaitFor([&] {
              const QString status = form_->StatusLine->text();
              return status.contains(QStringLiteral("не ответил после трёх попыток")) ||
                     status.contains(QStringLiteral("Ключ не прочитан"));
            })) << form_->StatusLine->text().toStdString();
            ASSERT_EQ(sim().Command("clear-faults"), "ok");
            ExpectNextActionRuns();
          },
          [&] { return testsupport::WhyLate(sim()); },
          [&] {
            sim().Command("clear-faults");
            WaitFor([&] { return Quiet(); });
            uitest::CloseMessageBoxes();
          });
      if (!passed) return;
    }
  }
}

TEST_F(WindowFaultsTest, AConverterPulledMidScriptLeavesTheListAndComesBack) {
  Judged([&] {
    Connect();
    sim().ClearLog();
    // A silent converter keeps the script waiting on its first read while the
    // cable goes.
    sim().Silence(true);
    form_->BitBtn18->click();
    ASSERT_TRUE(WaitFor([&] { return !sim().Log().empty(); }));
    sim().Unplug();
    sim().Silence(false);
    // The script ends at the hang-up, and the status line names the
    // converter that went; then the scan finds the port gone.
    bool told = false;
    const QString unplugged =
        QStringLiteral("ID %1 отключён от компьютера (порт %2)")
            .arg(QStringLiteral("001FA005"), QString::fromStdString(uitest::QtEnvironment::LinkPath()));
    ASSERT_TRUE(WaitFor([&] {
      told = told || form_->StatusLine->text().contains(unplugged);
      return form_->ComboBox1->count() == 0 && Quiet();
    }));
    EXPECT_TRUE(told) << form_->StatusLine->text().toStdString();
    EXPECT_FALSE(form_->PageControl1->isTabVisible(1));
    EXPECT_FALSE(form_->BitBtn18->isEnabled());
    EXPECT_TRUE(form_->ComboBox1->isEnabled());
    uitest::CloseMessageBoxes();
    sim().Plug();
    ASSERT_TRUE(WaitConnected());
    ExpectNextActionRuns();
  });
}

TEST_F(WindowFaultsTest, ClosingAtRandomMomentsOfRandomScriptsEndsPromptly) {
  // Fixed seed: a failure names its iteration and can be replayed.
  std::mt19937 random(0x5A17C0DE);
  const std::vector<const char*> arms = {
      "", "", "silence on", "drop 1000000", "corrupt 1000000", "noise 1000000", "truncate 1000000 2"};
  for (int round = 0; round < 20; ++round) {
    const Action& action = Actions()[random() % Actions().size()];
    const char* arm = arms[random() % arms.size()];
    const std::size_t frames = random() % 4;
    const int extra_ms = static_cast<int>(random() % 60);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + action.name + (*arm ? std::string(" with ") + arm : "") +
                 ", closed after " + std::to_string(frames) + " frames and " + std::to_string(extra_ms) + " ms");
    // Paced as a real line, so that a script lasts long enough to be cut.
    Connect(true);
    if (HasFatalFailure()) return;
    sim().ClearLog();
    if (*arm) {
      ASSERT_EQ(sim().Command(arm), "ok");
    }
    action.start(*form_);
    // The moment: some frames into the script (or its end), then a little more.
    WaitFor([&] { return sim().Log().size() >= frames || Quiet(); }, std::chrono::seconds(5));
    if (extra_ms > 0) uitest::Pump(extra_ms);
    QElapsedTimer close;
    close.start();
    CloseWindow();
    EXPECT_LT(close.elapsed(), 5000) << "closing the window hung";
    uitest::CloseMessageBoxes();
    StopSim();
  }
}

}  // namespace
