// Support for the window tests: one application object per test program
// (created by a global test environment), a fixed virtual-port path that the
// discovery is pointed at before any window exists, a fixture that owns the
// windows and an in-process virtual converter, and event-loop waits.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/threadhandler.h"
#include "image/device_image.h"
#include "support/converter/sim_fixture.h"
#include "support/timing/late_judge.h"
#include "tools/zorbin-sim/simulator.h"
#include "ui/application.h"
#include "ui/formtm.h"
#include "ui/mainform.h"
#include "ui/status_line.h"

namespace uitest {

// The application and the folder of the virtual port, for the whole run.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/zorbin-ui-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    Dir() = tmpl;
    // Discovery reads the variable at every scan; it is set once, before any
    // engine thread exists, and converters come and go by their links.
    const std::string ports = LinkPath(0) + ":" + LinkPath(1);
    ::setenv("ZORBIN_VIRTUAL_PORTS", ports.c_str(), 1);
    // Windows stay off the screen unless the caller chose a platform.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "zorbin-ui-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<zorbin_ui::ZorbinApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(Dir(), ec);
  }
  static std::string& Dir() {
    static std::string dir;
    return dir;
  }
  static std::string LinkPath(int i = 0) { return Dir() + "/ttyZorbin" + std::to_string(i); }
  static std::string PortName(int i = 0) { return "USB-SERIAL CH340 (" + LinkPath(i) + ")"; }

 private:
  std::unique_ptr<zorbin_ui::ZorbinApplication> app_;
};

inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the event loop until `done` holds or `timeout` passes.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  QDeadlineTimer deadline(timeout.count());
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Runs the event loop for `ms` milliseconds (to show that something does
// NOT happen within a generous time).
inline void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Clicks line `row` of a list with the mouse (double: a double click).
inline void ClickLine(QListWidget* list, int row, bool twice = false) {
  const QPoint at = list->visualItemRect(list->item(row)).center();
  auto send = [&](QEvent::Type type) {
    QMouseEvent e(type, QPointF(at), list->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &e);
  };
  send(QEvent::MouseButtonPress);
  send(QEvent::MouseButtonRelease);
  if (twice) {
    send(QEvent::MouseButtonDblClick);
    send(QEvent::MouseButtonRelease);
  }
}

// A press on line `from` of a list, dragged over the lines between to line
// `to`, released there. (A list follows the mouse only while it is shown.)
inline void DragLine(QListWidget* list, int from, int to) {
  auto send = [&](QEvent::Type type, int row, Qt::MouseButtons buttons) {
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QMouseEvent e(type, QPointF(at), list->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &e);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  for (int row = from; row != to; row += to > from ? 1 : -1) send(QEvent::MouseMove, row, Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// The frames with each run of equal frames counted once: a request the
// tool sent again because the reply came late (a slow test machine) is
// still one request of the action.
inline std::vector<std::string> WithoutRepeats(const std::vector<std::string>& frames) {
  std::vector<std::string> out;
  for (const std::string& f : frames)
    if (out.empty() || out.back() != f) out.push_back(f);
  return out;
}

// Types one key into `target` as the keyboard would.
inline void Type(QWidget* target, Qt::Key key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QCoreApplication::sendEvent(target, &release);
}

// The visible message boxes, newest last.
inline std::vector<QMessageBox*> MessageBoxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
  // Boxes with a parent are not top-level widgets of the application list
  // in every Qt version; look below the windows too.
  for (QWidget* w : QApplication::topLevelWidgets())
    for (QMessageBox* box : w->findChildren<QMessageBox*>())
      if (box->isVisible() && std::find(boxes.begin(), boxes.end(), box) == boxes.end()) boxes.push_back(box);
  return boxes;
}

inline void CloseMessageBoxes() {
  for (QMessageBox* box : MessageBoxes()) box->close();
  QCoreApplication::processEvents();
}

// The status line shows `text` whole: every line it paints fits the
// label's width, the lines fit its height, and together they are the text
// (the breaks fall at blanks or after a hyphen). Assistive technologies get
// the whole text.
inline void ExpectShownWhole(const zorbin_ui::StatusLine* status, const QString& text) {
  SCOPED_TRACE(text.toStdString());
  EXPECT_EQ(status->text(), text);
  EXPECT_EQ(status->accessibleName(), text);
  const QStringList lines = status->ShownLines();
  const QFontMetrics metrics(status->font());
  const QRect area = status->contentsRect();
  EXPECT_LE(static_cast<int>(lines.size()) * metrics.lineSpacing(), area.height());
  for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), area.width()) << line.toStdString();
  auto bare = [](QString s) { return s.remove(QLatin1Char(' ')); };
  EXPECT_EQ(bare(lines.join(QString())).toStdString(), bare(text).toStdString())
      << "shown: " << lines.join(QStringLiteral(" | ")).toStdString();
}

// A main window with its progress window, and optionally a converter.
class WindowFixture : public ::testing::Test {
 protected:
  // Each window of a case starts from a blank image, as the program does.
  Zorbin_data::ScopedImage image_;

  void TearDown() override {
    CloseWindow();
    CloseMessageBoxes();
    StopSim();
  }

  // The converter appears at the link that discovery watches.
  void StartSim(const zorbin_sim::DeviceState& state = zorbin_sim::DefaultState(), bool pacing = false) {
    sim_ = MakeSim(0, state, pacing);
  }
  static std::unique_ptr<zorbin_sim::Simulator> MakeSim(int link, const zorbin_sim::DeviceState& state,
                                                        bool pacing = false) {
    zorbin_sim::Options options;
    options.link_path = QtEnvironment::LinkPath(link);
    options.pacing = pacing;
    options.restart_silence_ms = 300;
    // Hardware that a busy machine never holds back, as the other tests'
    // converters: the window's scripts judge its replies by a 50 ms window.
    options.realtime = true;
    auto sim = std::make_unique<zorbin_sim::Simulator>(options);
    EXPECT_TRUE(sim->Start()) << sim->LastError();
    sim->SetState(state);
    return sim;
  }
  void StopSim() {
    if (sim_) sim_->Stop();
    sim_.reset();
  }
  zorbin_sim::Simulator& sim() { return *sim_; }

  // Runs the test's body, whose verdict depends on the reply window: a
  // failure while the converter was late (its frame log says so) runs the
  // body again with the windows closed and the converter gone, a few times
  // at most.
  void Judged(const std::function<void()>& body) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const bool passed = testsupport::RepeatWhenLate(
        info ? info->name() : "the test", body,
        [this] {
          if (judged_) return *judged_;
          return sim_ ? testsupport::WhyLate(*sim_) : std::string();
        },
        [this] {
          judged_.reset();
          TearDown();
          SetUp();
        });
    if (!passed && sim_)
      std::printf("The converter's frame log:%s\n",
                  (judged_ ? judged_log_ : testsupport::TimedLog(sim_->Log())).c_str());
    judged_.reset();
  }

  // Judges the converter's log as it stands, for a body that has failed
  // and is about to empty it: the failure is judged by this log.
  void JudgeNow() {
    if (judged_ || !sim_) return;
    judged_ = testsupport::WhyLate(*sim_);
    judged_log_ = testsupport::TimedLog(sim_->Log());
  }

  void CreateWindow() {
    Zorbin_data::Image() = {};
    form_ = new TForm1;
    form2_ = new TForm2(form_);
    form_->show();
  }
  void CloseWindow() {
    if (!form_) return;
    form_->close();
    delete form_;
    form_ = nullptr;
    form2_ = nullptr;
  }

  // Nothing pending and nothing running: the scan holds the timer and the
  // engine is idle.
  bool Quiet() const { return form_->TimerScanHandler() == &TForm1::TimerScanTimer && Threadhandler::EngineIsIdle(); }

  // The converter is listed, selected and read: the device pages are shown
  // and the information text is there.
  bool WaitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return WaitFor(
        [this] {
          return form_->ComboBox1->count() == 1 && form_->ComboBox1->currentIndex() == 0 &&
                 form_->PageControl1->isTabVisible(3) && !form_->Memo1->toPlainText().isEmpty() && Quiet();
        },
        timeout);
  }

  // Waits until the converter has logged `count` frames and the script that
  // sent them has ended.
  bool WaitFrames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return WaitFor([&] { return sim_->Log().size() >= count && Quiet(); }, timeout);
  }

  // Waits until the engine is in a long wait (the scan's pause for a new
  // port): busy now and still busy a while later, which a routine scan
  // tick never is.
  bool WaitLongBusy() {
    if (!WaitFor([] { return !Threadhandler::EngineIsIdle(); })) return false;
    Pump(300);
    return !Threadhandler::EngineIsIdle();
  }

  // The logged frames as "62 01 13" without their check byte; a frame with
  // a bad check byte is marked.
  std::vector<std::string> Frames() {
    std::vector<std::string> frames;
    for (const zorbin_sim::FrameLogEntry& e : sim_->Log()) {
      std::vector<std::uint8_t> bytes = e.frame;
      if (!bytes.empty()) bytes.pop_back();
      frames.push_back(testsupport::HexBytes(bytes) + (e.crc_ok ? "" : " (bad check byte)"));
    }
    return frames;
  }

  TForm1* form_ = nullptr;
  TForm2* form2_ = nullptr;
  std::unique_ptr<zorbin_sim::Simulator> sim_;
  std::optional<std::string> judged_;  // by JudgeNow(), with the log it judged
  std::string judged_log_;
};

}  // namespace uitest
