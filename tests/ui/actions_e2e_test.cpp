// The window's actions against the virtual converter: the frames each
// control sends and what the device then holds, start-or-defer while the
// engine is busy, and closing the window while a script, a pause or the
// progress window is under way.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "ui/controls.h"
#include "ui_support.h"

namespace {

using uitest::WaitFor;
using zorbin_sim::DeviceState;

// A converter in mode 0 with every option off.
DeviceState PlainState() {
  // The defaults are overridden so that an option bit or mode seen later must come from the test's
  // own action. Keys and baud rates stay as DefaultState() gives them.
  DeviceState state = zorbin_sim::DefaultState();
  state.mode = 0;
  state.saved_mode = 0;
  state.active_options = 0;
  state.mode_options = {};
  return state;
}

// Runs a window against one simulated converter: Connect() brings both up and empties the frame
// log, so a test counts frames from its own first action. ExpectFrames() then compares the log,
// and TimedClose() measures shutdown.
class ActionTest : public uitest::WindowFixture {
 protected:
  // The simulator starts before the window, so the device is there when the window first looks.
  // The log is cleared last, after the connection is up, which drops the frames of connecting from
  // what the tests count.
  void Connect(const DeviceState& state = PlainState()) {
    StartSim(state);
    CreateWindow();
    ASSERT_TRUE(WaitConnected());
    sim().ClearLog();
  }

  // The frames expected: an entry ending in "…" only fixes the start. True
  // when they are.
  static bool ExpectFrames(const std::vector<std::string>& got, const std::vector<std::string>& want,
                           const std::string& what) {
    // A differing count ends the comparison here, because the loop below indexes got by the length
    // of want.
    EXPECT_EQ(got.size(), want.size()) << what << ": " << ::testing::PrintToString(got);
    if (got.size() != want.size()) return false;
    bool same = true;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const std::string& w = want[i];
      // The ellipsis takes three bytes in UTF-8, hence the 3 here and below. For "61 07 33 …" the
      // fixed part is the nine characters "61 07 33 " with its trailing space, so a frame that
      // stops after 33 does not match.
      const bool start_only = w.size() >= 3 && w.compare(w.size() - 3, 3, "…") == 0;
      const std::string fixed = start_only ? w.substr(0, w.size() - 3) : w;
      const std::string seen = start_only ? got[i].substr(0, fixed.size()) : got[i];
      EXPECT_EQ(seen, fixed) << what << " frame " << i;
      // The loop goes on after a mismatch so that every differing frame is reported, not just the
      // first.
      same = same && seen == fixed;
    }
    return same;
  }

  // Closes the window and returns how long the close took.
  qint64 TimedClose() {
    // Measures the CloseWindow() call alone, in milliseconds.
    QElapsedTimer timer;
    timer.start();
    CloseWindow();
    return timer.elapsed();
  }
};

// The bytes run in the reverse order of the text: the last pair of digits, EF, comes first and 01
// comes last.
const std::array<std::uint8_t, 8> kKey = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};  // "0123456789ABCDEF"

// Runs a table of user actions on one window and one device. For each row it clears the log, acts,
// waits for the frames, compares them and then checks the device's state or the window.
TEST_F(ActionTest, EachControlSendsItsFramesAndTheDeviceTakesThem) {
  Judged([&] {
    Connect();
    // One step of the table. An empty frames list means that the action must send nothing, which
    // the loop tests by a different kind of wait.
    struct Row {
      const char* what;
      std::function<void()> act;
      std::vector<std::string> frames;
      std::function<void(const DeviceState&)> check;
    };
    // The order of the rows matters, since nothing is reset between them: the mode chosen by the
    // tab row is the one saved and read back later, and the key and rate saved are what the
    // reading rows expect.
    const Row rows[] = {
        {"output power on",
         [&] { form_->CheckBox1->click(); },
         {"61 01 11"},
         [](const DeviceState& s) { EXPECT_TRUE(s.active_options & 0x01); }},
        {"output voltage 5 V",
         [&] { form_->ComboBox2->setCurrentIndex(1), emit form_->ComboBox2->activated(1); },
         {"61 01 31"},
         [](const DeviceState& s) { EXPECT_TRUE(s.active_options & 0x08); }},
        {"TTL level 5 V",
         [&] { form_->ComboBox3->setCurrentIndex(1), emit form_->ComboBox3->activated(1); },
         {"61 01 51"},
         [](const DeviceState& s) { EXPECT_TRUE(s.active_options & 0x04); }},
        {"mode tab RS232-RS485",
         [&] { form_->TabControl1->Tabs()->setCurrentIndex(4); },
         {"61 01 40"},
         [&](const DeviceState& s) {
           // The tab index is the device's mode number. The next row needs CheckBox2 enabled here,
           // because click() on a disabled button does nothing.
           EXPECT_EQ(s.mode, 4);
           EXPECT_TRUE(form_->CheckBox2->isEnabled());
           EXPECT_FALSE(form_->CheckBox1->isEnabled());
         }},
        {"120-ohm load on",
         [&] { form_->CheckBox2->click(); },
         {"61 01 71"},
         [](const DeviceState& s) { EXPECT_TRUE(s.active_options & 0x40); }},
        {"line pull-up on",
         [&] { form_->CheckBox3->click(); },
         {"61 01 91"},
         [](const DeviceState& s) { EXPECT_TRUE(s.active_options & 0x80); }},
        {"save modes",
         [&] { form_->BitBtn3->click(); },
         {"61 01 03", "61 07 33 …"},
         [](const DeviceState& s) {
           // Saving copies the active mode and options into the stored ones. The stored byte has
           // its own bit layout: load and pull-up are 0x40 and 0x80 in active_options but together
           // make 0x18 here.
           EXPECT_EQ(s.saved_mode, 4);
           EXPECT_EQ(s.mode_options[4] & 0x18, 0x18);  // pull-up and load stored for mode 4
         }},
        {"read modes",
         [&] { form_->BitBtn4->click(); },
         {"62 01 00", "62 01 01", "62 01 33"},
         [&](const DeviceState&) {
           EXPECT_EQ(form_->TabControl1->TabIndex(), 4);
           EXPECT_TRUE(form_->CheckBox3->isChecked());
         }},
        {"save keys",
         [&] {
           // The line is selected first because BitBtn6 writes the edit into the selected line.
           // BitBtn12 then sends the list, and the selected index goes out as the last byte of "61
           // 02 13 01".
           uitest::ClickLine(form_->ListBox1, 1);
           form_->Edit1->setText(QStringLiteral("0123456789ABCDEF"));
           form_->BitBtn6->click();
           form_->BitBtn12->click();
         },
         {"61 21 43 …", "61 21 53 …", "61 02 13 01"},
         [](const DeviceState& s) {
           EXPECT_EQ(s.key, 1);
           EXPECT_EQ(s.keys[1], kKey);
           EXPECT_EQ(s.keys[0][0], 0xFF);
         }},
        {"read keys",
         [&] {
           // The line is overwritten in the window first, so the expected text can come back only
           // from the device.
           form_->ListBox1->SetLine(1, QStringLiteral("2. FFFFFFFFFFFFFFFF"));
           form_->BitBtn11->click();
         },
         {"62 01 13", "62 01 43", "62 01 53"},
         [&](const DeviceState&) {
           EXPECT_EQ(form_->ListBox1->Line(1), QStringLiteral("2. 0123456789ABCDEF"));
           EXPECT_EQ(form_->ListBox1->ItemIndex(), 1);
         }},
        {"save baud rates",
         [&] {
           uitest::ClickLine(form_->ListBox2, 2);
           form_->Edit3->setText(QStringLiteral("12300"));
           form_->BitBtn10->click();
           form_->BitBtn15->click();
         },
         {"61 21 63 …", "61 02 23 02"},
         [&](const DeviceState& s) {
           EXPECT_EQ(form_->ListBox2->Line(2), QStringLiteral("3. C2E9 - 12300"));
           EXPECT_EQ(s.speed, 2);
           // The coefficient bytes stand in the order the line shows them, C2 E9. The rate is held
           // in hundreds: 12300 / 100 = 123, followed by a zero byte.
           const std::array<std::uint8_t, 4> entry = {0xC2, 0xE9, 123, 0};
           EXPECT_EQ(s.speeds[2], entry);
         }},
        {"read baud rates",
         [&] { form_->BitBtn14->click(); },
         {"62 01 23", "62 01 63"},
         [&](const DeviceState&) { EXPECT_EQ(form_->ListBox2->ItemIndex(), 2); }},
        {"send the selected key",
         [&] {
           uitest::ClickLine(form_->ListBox1, 1);
           form_->BitBtn9->click();
         },
         {"61 01 50", "61 09 D2 EF CD AB 89 67 45 23 01"},
         [&](const DeviceState& s) {
           // Sending first switches the device to mode 5, then passes the key with its bytes
           // reversed. The changed caption shows that the same button now stops the sending.
           EXPECT_TRUE(s.key_sending);
           EXPECT_EQ(s.mode, 5);
           EXPECT_EQ(form_->BitBtn9->text(), QStringLiteral("Остановить"));
         }},
        {"another key line stops the sending",
         [&] { uitest::ClickLine(form_->ListBox1, 0); },
         {"61 01 50", "61 01 F2"},
         [&](const DeviceState& s) {
           EXPECT_FALSE(s.key_sending);
           EXPECT_EQ(form_->BitBtn9->text(), QStringLiteral("Отправить"));
         }},
        {"a line click without sending sends nothing",
         [&] { uitest::ClickLine(form_->ListBox1, 2); },
         {},
         [&](const DeviceState&) { EXPECT_TRUE(form_->TimerScanHandler() == &TForm1::TimerScanTimer); }},
        {"send the edited key with no line selected",
         [&] {
           // Edit1Click() removes the list selection, so the key must be taken from the edit. Its
           // last digits AA go out as the first key byte.
           form_->Edit1Click();
           form_->Edit1->setText(QStringLiteral("00000000000000AA"));
           form_->BitBtn9->click();
         },
         {"61 01 50", "61 09 D2 AA 00 00 00 00 00 00 00"},
         [&](const DeviceState& s) { EXPECT_TRUE(s.key_sending); }},
        {"the button stops the sending",
         [&] { form_->BitBtn9->click(); },
         {"61 01 50", "61 01 F2"},
         [&](const DeviceState& s) {
           EXPECT_FALSE(s.key_sending);
           EXPECT_EQ(form_->BitBtn9->text(), QStringLiteral("Отправить"));
         }},
        {"read the whole configuration",
         [&] { form_->BitBtn18->click(); },
         {"62 01 03", "62 01 00", "62 01 33", "62 01 01", "62 01 13", "62 01 43", "62 01 53", "62 01 23", "62 01 63"},
         [&](const DeviceState&) {
           EXPECT_EQ(form_->TabControl1->TabIndex(), 4);  // the saved mode
           // The earlier row left the list without a selection, so index 1 must have come from the
           // key number stored in the device.
           EXPECT_EQ(form_->ListBox1->ItemIndex(), 1);
         }},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      // Clearing before the action makes the frame count start at zero for this row.
      sim().ClearLog();
      row.act();
      if (!row.frames.empty()) {
        ASSERT_TRUE(WaitFrames(row.frames.size())) << row.what << ": " << ::testing::PrintToString(Frames());
      } else {
        // With no frame to wait for, a fixed stretch of event handling gives an unwanted one time
        // to appear before the log is compared.
        uitest::Pump(300);
        ASSERT_TRUE(WaitFor([&] { return Quiet(); }));
      }
      // The next row empties the log that shows why this one failed.
      if (!ExpectFrames(Frames(), row.frames, row.what)) return JudgeNow();
      row.check(sim().State());
    }
  });
}

// A key line reached by dragging or by the keyboard is a new selection as
// much as a clicked one: it stops a key being sent.
TEST_F(ActionTest, AnyNewKeySelectionStopsTheSending) {
  Judged([&] {
    Connect();
    form_->PageControl1->setCurrentWidget(form_->TabSheet3);
    const struct {
      const char* what;
      std::function<void()> select;
    } ways[] = {
        {"a press dragged to another line", [&] { uitest::DragLine(form_->ListBox1, 1, 4); }},
        {"the arrow key", [&] { uitest::Type(form_->ListBox1, Qt::Key_Down, QString()); }},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(way.what);
      uitest::ClickLine(form_->ListBox1, 0);
      sim().ClearLog();
      form_->BitBtn9->click();
      ASSERT_TRUE(WaitFrames(2));
      ASSERT_TRUE(sim().State().key_sending);
      sim().ClearLog();
      way.select();
      ASSERT_TRUE(WaitFrames(2)) << ::testing::PrintToString(Frames());
      // The drag passes several lines, and WaitFrames(2) is satisfied by the first stop. The extra
      // time lets a second stop show up as a surplus frame.
      uitest::Pump(300);
      if (!ExpectFrames(Frames(), {"61 01 50", "61 01 F2"}, way.what)) return JudgeNow();
      EXPECT_FALSE(sim().State().key_sending);
      EXPECT_EQ(form_->BitBtn9->text(), QStringLiteral("Отправить"));
    }
  });
}

TEST_F(ActionTest, ActionsWhileBusyWaitForTheFirstIdleTickAndOnlyTheLastOneRuns) {
  Judged([&] {
    Connect();
    // A second converter appears: the scan gives it four seconds to start, and
    // the engine stays busy all that time.
    std::unique_ptr<zorbin_sim::Simulator> second = MakeSim(1, zorbin_sim::DefaultState());
    // The clicks below must fall inside the busy time; otherwise they would run at once instead of
    // being deferred.
    ASSERT_TRUE(WaitLongBusy());

    form_->CheckBox1->click();
    EXPECT_TRUE(form_->TimerScanHandler() == &TForm1::CheckBox1Click);
    form_->ComboBox2->setCurrentIndex(1);
    emit form_->ComboBox2->activated(1);
    // There is one slot for a pending action, the scan timer's handler. The second action replaces
    // the first, so the CheckBox1 click sends no frame later.
    EXPECT_TRUE(form_->TimerScanHandler() == &TForm1::ComboBox2Change);
    // The pending action reads the controls when it runs, not when clicked.
    form_->ComboBox2->setCurrentIndex(0);
    uitest::Pump(300);
    EXPECT_TRUE(sim().Log().empty());
    EXPECT_TRUE(form_->TimerScanHandler() == &TForm1::ComboBox2Change);

    // The long limit covers the rest of the four-second start time and the probing that comes
    // before the pending action.
    ASSERT_TRUE(WaitFrames(2, std::chrono::seconds(30)));
    // The changed port set has every converter probed again, then the pending
    // action runs with the control's state at that tick.
    ExpectFrames(Frames(), {"60 01 00", "61 01 21"}, "deferred output voltage");
    // The second converter was probed and listed; the first stays selected.
    EXPECT_EQ(form_->ComboBox1->count(), 2);
    EXPECT_EQ(form_->ComboBox1->currentIndex(), 0);
    second->Stop();
  });
}

TEST_F(ActionTest, ReadingAKeyThroughTheReaderShowsTheProgressWindow) {
  Judged([&] {
    Connect();
    uitest::ClickLine(form_->ListBox1, 3);
    form_->BitBtn8->click();
    ASSERT_TRUE(form2_->isVisible());
    EXPECT_FALSE(form_->PageControl1->isEnabled());
    EXPECT_EQ(form2_->windowTitle(), QStringLiteral("Чтение ключа TM"));
    ASSERT_TRUE(WaitFor([&] { return form2_->ProgressBar1->value() < 295; }));
    sim().ApplyKey(kKey);
    ASSERT_TRUE(WaitFor([&] { return !form2_->isVisible() && Quiet(); }));
    EXPECT_TRUE(form_->PageControl1->isEnabled());
    EXPECT_EQ(form_->ListBox1->Line(3), QStringLiteral("4. 0123456789ABCDEF"));
    EXPECT_EQ(form_->Edit1->text(), QStringLiteral("0123456789ABCDEF"));  // the field shows it too
    EXPECT_EQ(sim().State().mode, 5);
  });
}

TEST_F(ActionTest, ClosingTheProgressWindowEndsTheRead) {
  Judged([&] {
    Connect();
    form_->BitBtn8->click();
    ASSERT_TRUE(WaitFor([&] { return form2_->ProgressBar1->value() < 295; }));
    form2_->close();
    EXPECT_TRUE(form_->PageControl1->isEnabled());
    // The engine must be idle before the second click, or that read would be deferred and the
    // window would not be visible at once.
    ASSERT_TRUE(WaitFor([&] { return Quiet(); }));
    // A second read shows a full bar again.
    form_->BitBtn8->click();
    EXPECT_TRUE(form2_->isVisible());
    // The bar had fallen below 295 before the first close, so this value proves that it was
    // refilled.
    EXPECT_GE(form2_->ProgressBar1->value(), 295);
  });
}

TEST_F(ActionTest, ClosingTheWindowEndsPromptly) {
  Judged([&] {
    struct Case {
      const char* what;
      std::function<void()> act;
      // Tells when the state to be interrupted has been reached, so that the close does not come
      // too early.
      std::function<bool()> under_way;
    };
    const Case cases[] = {
        {"right after a script has started", [&] { form_->BitBtn18->click(); }, [] { return true; }},
        {"during a script against a silent device",
         [&] {
           sim().Silence(true);
           form_->BitBtn18->click();
         },
         [&] { return sim().Log().size() >= 2; }},
        {"during the pause after a restart", [&] { form_->BitBtn17->click(); },
         [&] { return !form_->ComboBox1->isEnabled(); }},
        {"while the progress window counts down", [&] { form_->BitBtn8->click(); },
         [&] { return form2_ && form2_->ProgressBar1->value() < 298; }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Closing ends the window, so each case connects anew. StopSim() at the end of the loop also
      // discards the silence set by the second case.
      Connect();
      c.act();
      ASSERT_TRUE(WaitFor(c.under_way));
      EXPECT_LT(TimedClose(), 3000);
      StopSim();
    }
  });
}

TEST_F(ActionTest, AResetReconnectsAfterTheDeviceIsBack) {
  Judged([&] {
    Connect();
    form_->BitBtn17->click();
    // Waiting for the disabled state first matters: the list is still enabled just after the
    // click, and the wait for its return below could otherwise pass before the restart has begun.
    ASSERT_TRUE(WaitFor([&] { return !form_->ComboBox1->isEnabled(); }));
    EXPECT_FALSE(form_->BitBtn18->isEnabled());
    ASSERT_TRUE(
        WaitFor([&] { return form_->ComboBox1->isEnabled() && !form_->Memo1->toPlainText().isEmpty() && Quiet(); },
                std::chrono::seconds(30)));
    const std::vector<std::string> frames = Frames();
    // Four frames belong to the restart, and the fifth shows that something followed. The check
    // also keeps the begin() + 4 below within the list.
    ASSERT_GE(frames.size(), 5u);
    // The main firmware does not answer the boot loader's start command; the
    // restart command takes over after three tries.
    EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 4),
              (std::vector<std::string>{"F3 00", "F3 00", "F3 00", "63 01 00"}));
    // After the pause the connect script read the device again.
    EXPECT_NE(std::find(frames.begin() + 4, frames.end(), "60 01 00"), frames.end());
    EXPECT_TRUE(form_->BitBtn18->isEnabled());
  });
}

}  // namespace
