// The main window as the user meets it: the start without a converter, the
// arrangement, the mode-page rules, a converter that appears and is read,
// the port-problem message, and the general error report.
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QThread>

#include <thread>

#include "image/text_forms.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/glyphs.h"
#include "ui/qt_window_ops.h"
#include "ui/status_line.h"
#include "ui_support.h"

namespace {

using uitest::WaitFor;

class WindowTest : public uitest::WindowFixture {};

TEST_F(WindowTest, StartsWithTheInformationPageOnlyAndNoServiceButtons) {
  CreateWindow();
  ASSERT_TRUE(form_->EngineStarted());
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("ЗАО НВП \"Тавирон\" - Zorbin"));
  EXPECT_TRUE(form_->PageControl1->isTabVisible(0));
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(form_->PageControl1->isTabVisible(i)) << i;
  EXPECT_EQ(form_->PageControl1->currentIndex(), 0);
  EXPECT_FALSE(form_->BitBtn16->isEnabled());
  EXPECT_FALSE(form_->BitBtn17->isEnabled());
  EXPECT_FALSE(form_->BitBtn18->isEnabled());
  EXPECT_EQ(form_->ComboBox1->count(), 0);
  EXPECT_TRUE(form_->TimerScan->isActive());
  EXPECT_EQ(form_->TimerScan->interval(), 100);

  // Fixed size, five pixels around the selector and the pages.
  EXPECT_EQ(form_->width(), 505);
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
  EXPECT_FALSE(form_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form_->ComboBox1->geometry().x(), 5);
  EXPECT_EQ(form_->ComboBox1->width(), 495);
  EXPECT_EQ(form_->PageControl1->geometry().x(), 5);
  EXPECT_EQ(form_->PageControl1->width(), 495);
  EXPECT_EQ(form_->PageControl1->y(), form_->ComboBox1->geometry().bottom() + 1 + 5);
  // The window as designed ends five pixels below the pages; it grows by the
  // status line, which spans its width.
  EXPECT_EQ(form_->StatusLine->y(), form_->PageControl1->geometry().bottom() + 1 + 5);
  EXPECT_EQ(form_->StatusLine->width(), form_->width());
  EXPECT_GT(form_->StatusLine->height(), form_->StatusLine->fontMetrics().height());
  EXPECT_EQ(form_->height(), form_->StatusLine->geometry().bottom() + 1);
  // The bottom row lines up on every page.
  EXPECT_EQ(form_->BitBtn1->y(), form_->BitBtn2->y());
  EXPECT_EQ(form_->BitBtn12->y(), form_->BitBtn2->y());
  EXPECT_EQ(form_->BitBtn15->x(), form_->BitBtn3->x());
  EXPECT_EQ(form_->BitBtn14->x(), form_->BitBtn4->x());
  EXPECT_EQ(form_->BitBtn3->geometry().right() + 1, form_->TabControl1->width() - 10);
  EXPECT_EQ(form_->TabControl1->Tabs()->TabWidth(), form_->TabControl1->width() / 6 - 1);
  EXPECT_EQ(form_->Edit3->geometry().right(), form_->Edit1->geometry().right());

  // Captions exactly as designed, blanks included.
  EXPECT_EQ(form_->BitBtn7->text(), QStringLiteral("Стереть  "));
  EXPECT_EQ(form_->ComboBox2->itemText(0), QStringLiteral(" 3 В"));
  EXPECT_EQ(form_->ComboBox3->itemText(1), QStringLiteral(" 5 В"));
  EXPECT_EQ(form_->BitBtn16->toolTip(), QStringLiteral("Режим загрузчика"));
  EXPECT_EQ(form_->findChild<QWidget*>(QStringLiteral("Скорости")), form_->TabSheetSpeeds);
  EXPECT_EQ(form_->ListBox2->Line(7), QStringLiteral("8. BAFD - 115200"));
}

// Labels and check boxes show their whole text in the faces actually used,
// and the keyboard focus on the mode tabs can be seen.
TEST_F(WindowTest, NothingIsClippedAndTheFocusIsVisible) {
  CreateWindow();
  form_->ShowDevicePages(true);
  form_->PageControl1->setCurrentWidget(form_->TabSheet2);
  const QFontMetrics bold(form_->Label4->font());
  for (const char* volts : {"0,0", "3,3", "5", "26"}) {
    form_->Label4->setText(QString::fromLatin1(volts));
    EXPECT_GE(form_->Label4->contentsRect().width(), bold.horizontalAdvance(QString::fromLatin1(volts))) << volts;
  }
  EXPECT_EQ(form_->Label4->geometry().right() + 1, 369 + 17);  // still beside "В"
  EXPECT_LT(form_->Label4->geometry().right(), form_->Label5->x());
  EXPECT_GT(form_->Label4->x(), form_->ComboBox2->geometry().right());
  for (QCheckBox* box : {form_->CheckBox1, form_->CheckBox2, form_->CheckBox3}) {
    SCOPED_TRACE(box->objectName().toStdString());
    EXPECT_GE(box->height(), box->sizeHint().height());
    EXPECT_GE(box->width(), box->sizeHint().width());
  }
  // Captions keep one gap to what they name: the labels to their lists, the
  // check box captions to their boxes, which stand in one column.
  const int gap = form_->ComboBox2->x() - form_->Label3->geometry().right() - 1;
  EXPECT_GE(gap, 4);
  EXPECT_EQ(form_->ComboBox3->x() - form_->Label2->geometry().right() - 1, gap);
  EXPECT_LT(form_->CheckBox1->geometry().right(), form_->Label3->x());
  for (QCheckBox* box : {form_->CheckBox1, form_->CheckBox2, form_->CheckBox3}) {
    EXPECT_EQ(box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box), gap);
    EXPECT_EQ(box->geometry().right(), form_->CheckBox1->geometry().right());
  }
  // The check boxes stay one below the other.
  EXPECT_LT(form_->CheckBox1->geometry().bottom(), form_->CheckBox3->y());
  EXPECT_LT(form_->CheckBox3->geometry().bottom(), form_->CheckBox2->y());

  QTabBar* tabs = form_->TabControl1->Tabs();
  form_->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return form_->isActiveWindow(); }));
  // The Tab key brings the focus to the tab row from the control before it.
  QWidget* before = tabs->previousInFocusChain();
  while (!(before->focusPolicy() & Qt::TabFocus) || !before->isVisibleTo(form_) || !before->isEnabled())
    before = before->previousInFocusChain();
  before->setFocus();
  ASSERT_TRUE(WaitFor([&] { return before->hasFocus(); }));
  const QImage unfocused = tabs->grab().toImage();
  uitest::Type(before, Qt::Key_Tab, QStringLiteral("\t"));
  ASSERT_TRUE(WaitFor([&] { return tabs->hasFocus(); }));
  const QImage focused = tabs->grab().toImage();
  EXPECT_NE(unfocused, focused);

  // The information text has no border; its focus is drawn all the same.
  form_->PageControl1->setCurrentWidget(form_->TabSheet1);
  form_->ComboBox1->setFocus();
  ASSERT_TRUE(WaitFor([&] { return form_->ComboBox1->hasFocus(); }));
  const QImage memo_unfocused = form_->Memo1->grab().toImage();
  form_->Memo1->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(WaitFor([&] { return form_->Memo1->hasFocus(); }));
  uitest::Pump(50);
  const QImage memo_focused = form_->Memo1->grab().toImage();
  EXPECT_NE(memo_unfocused, memo_focused);

  // Pictures beside captions keep clear of them, inside their buttons.
  for (QPushButton* button : {form_->BitBtn6, form_->BitBtn7, form_->BitBtn8, form_->BitBtn9, form_->BitBtn10}) {
    auto* glyph_button = qobject_cast<zorbin_ui::TGlyphButton*>(button);
    ASSERT_NE(glyph_button, nullptr) << button->objectName().toStdString();
    const QRect caption = glyph_button->CaptionRect();
    const QRect glyph = glyph_button->GlyphRect();
    EXPECT_GE(glyph.left() - caption.right() - 1, 4) << button->objectName().toStdString();
    EXPECT_TRUE(button->rect().adjusted(2, 2, -2, -2).contains(caption.united(glyph)))
        << button->objectName().toStdString();
  }
}

// Qt's own texts (file dialogs, the buttons of message boxes) are Russian,
// and without the translations they fall back to English cleanly.
TEST_F(WindowTest, QtsOwnTextsAreRussian) {
  CreateWindow();
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("Сохранить как"));
  QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
  EXPECT_EQ(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));

  EXPECT_FALSE(zorbin_ui::InstallQtTranslations(QStringLiteral("/nonexistent")));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("Save As"));
  ASSERT_TRUE(zorbin_ui::InstallQtTranslations());
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("Сохранить как"));
}

TEST_F(WindowTest, ModeTabsEnableTheirOptionControls) {
  CreateWindow();
  const std::vector<QWidget*> ttl = {form_->Label2,    form_->Label3,    form_->Label4,   form_->Label5,
                                     form_->CheckBox1, form_->ComboBox2, form_->ComboBox3};
  const std::vector<QWidget*> line = {form_->CheckBox2, form_->CheckBox3};
  struct Case {
    int tab;
    std::vector<QWidget*> enabled;
  };
  const Case cases[] = {{0, ttl}, {1, line}, {2, {}}, {3, ttl}, {4, line}, {5, {}}};
  const std::vector<QWidget*> all = {form_->Label2,    form_->Label3,    form_->Label4,
                                     form_->Label5,    form_->ComboBox2, form_->ComboBox3,
                                     form_->CheckBox1, form_->CheckBox2, form_->CheckBox3};
  for (const Case& c : cases) {
    form_->TabControl1->SetTabIndex(c.tab);
    form_->UpdateModeControls();
    for (QWidget* w : all) {
      const bool expected = std::find(c.enabled.begin(), c.enabled.end(), w) != c.enabled.end();
      EXPECT_EQ(w->isEnabled(), expected) << "tab " << c.tab << " " << w->objectName().toStdString();
    }
  }
}

TEST_F(WindowTest, AConverterThatAppearsIsListedSelectedAndRead) {
  zorbin_sim::DeviceState state = zorbin_sim::DefaultState();
  state.mode = 4;
  state.key = 2;
  state.speed = 5;
  state.keys[2] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  state.mode_options[4] = 0x18;  // pull-up and load
  state.active_options = 0xC0;
  CreateWindow();
  ASSERT_TRUE(WaitFor([&] { return Quiet(); }));
  StartSim(state);
  ASSERT_TRUE(WaitConnected());

  EXPECT_EQ(form_->ComboBox1->itemText(0).toStdString(),
            "USB-SERIAL CH340 (" + uitest::QtEnvironment::LinkPath() + ")");
  EXPECT_TRUE(form_->BitBtn16->isEnabled());
  EXPECT_TRUE(form_->BitBtn17->isEnabled());
  EXPECT_TRUE(form_->BitBtn18->isEnabled());
  EXPECT_TRUE(form_->Memo1->toPlainText().contains(QStringLiteral("Zorbin")));
  EXPECT_TRUE(form_->Memo1->toPlainText().contains(QStringLiteral("RS232 - RS485")));
  EXPECT_EQ(form_->TabControl1->TabIndex(), 4);
  EXPECT_TRUE(form_->CheckBox2->isChecked());
  EXPECT_TRUE(form_->CheckBox3->isChecked());
  EXPECT_EQ(form_->ListBox1->ItemIndex(), 2);
  EXPECT_EQ(form_->ListBox1->Tag, 2);
  EXPECT_EQ(form_->ListBox1->Line(2), QStringLiteral("3. EFCDAB8967452301"));
  EXPECT_EQ(form_->Edit1->text(), QStringLiteral("EFCDAB8967452301"));
  EXPECT_EQ(form_->Label1->text(), QStringLiteral("3."));
  EXPECT_EQ(form_->ListBox2->ItemIndex(), 5);
  EXPECT_EQ(form_->ListBox2->Line(5), QStringLiteral("6. F4F8 - 38400"));
  EXPECT_EQ(form_->Edit3->text(), QStringLiteral("38400"));
  EXPECT_EQ(form_->Edit4->text(), QStringLiteral("F4F8"));
  EXPECT_EQ(form_->BitBtn9->text(), QStringLiteral("Отправить"));

  // Showing values wrote nothing: only reads and identification went out.
  for (const std::string& frame : Frames()) EXPECT_NE(frame.substr(0, 2), "61") << frame;

  // The converter goes away: the list empties and only the first page stays.
  StopSim();
  ASSERT_TRUE(WaitFor([&] { return form_->ComboBox1->count() == 0 && Quiet(); }));
  EXPECT_FALSE(form_->PageControl1->isTabVisible(1));
  EXPECT_FALSE(form_->BitBtn18->isEnabled());
}

TEST_F(WindowTest, APortProblemIsToldOncePerAppearance) {
  CreateWindow();
  zorbin_ui::QtWindowOps& ops = form_->WindowOps();
  const std::string name = "USB-SERIAL CH340 (" + uitest::QtEnvironment::LinkPath() + ")";
  StartSim();  // the port is present while the problems are reported
  ASSERT_TRUE(WaitConnected());
  uitest::CloseMessageBoxes();

  auto report_from_engine_thread = [&](Threadhandler::PortProblem problem) {
    std::thread t([&] { ops.ReportPortProblem(name, problem, 13); });
    t.join();  // returns without waiting for the window
  };
  report_from_engine_thread(Threadhandler::PortProblem::AccessDenied);
  report_from_engine_thread(Threadhandler::PortProblem::AccessDenied);
  ASSERT_TRUE(WaitFor([] { return !uitest::MessageBoxes().empty(); }));
  uitest::Pump(50);
  std::vector<QMessageBox*> boxes = uitest::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(boxes[0]->isModal());
  EXPECT_TRUE(boxes[0]->text().contains(QStringLiteral("dialout")));
  boxes[0]->close();

  // Still the same appearance: nothing new.
  report_from_engine_thread(Threadhandler::PortProblem::Busy);
  uitest::Pump(300);
  EXPECT_TRUE(uitest::MessageBoxes().empty());

  // The port goes and comes back: told again.
  StopSim();
  ASSERT_TRUE(WaitFor([&] { return form_->ComboBox1->count() == 0; }));
  uitest::Pump(250);
  report_from_engine_thread(Threadhandler::PortProblem::Vanished);
  ASSERT_TRUE(WaitFor([] { return !uitest::MessageBoxes().empty(); }));
  EXPECT_TRUE(uitest::MessageBoxes().back()->text().contains(QStringLiteral("brltty")));
}

TEST_F(WindowTest, PortProblemTextsSayWhatToDo) {
  using P = Threadhandler::PortProblem;
  const std::string name = "USB-SERIAL CH340 (ttyUSB0)";
  EXPECT_TRUE(zorbin_ui::QtWindowOps::PortProblemText(name, P::AccessDenied, 13).contains("usermod -aG dialout"));
  EXPECT_TRUE(zorbin_ui::QtWindowOps::PortProblemText(name, P::Busy, 16).contains(QStringLiteral("занят")));
  EXPECT_TRUE(zorbin_ui::QtWindowOps::PortProblemText(name, P::Vanished, 2).contains("apt remove brltty"));
  EXPECT_TRUE(zorbin_ui::QtWindowOps::PortProblemText(name, P::Other, 5).contains(QStringLiteral("код 5")));
  const std::string cp210x = "Silicon Labs CP210x USB to UART Bridge (ttyUSB0)";
  const QString no_access = zorbin_ui::QtWindowOps::PortProblemText(cp210x, P::GpioNoAccess, 13);
  EXPECT_TRUE(no_access.contains("60-zorbin.rules") && no_access.contains("udevadm") && no_access.contains("код 13"));
  EXPECT_TRUE(zorbin_ui::QtWindowOps::PortProblemText(cp210x, P::GpioUnsupported, 19).contains("CP2102N, CP2104"));
  EXPECT_TRUE(zorbin_ui::QtWindowOps::PortProblemText(cp210x, P::GpioFailed, 16).contains(QStringLiteral("код 16")));
  // A CP210x without a usable GPIO3: the case in words, and how to look.
  const std::pair<P, QString> no_gpio3[] = {{P::NoGpio3Chip, QStringLiteral("простого CP2102")},
                                            {P::NoGpio3Lines, QStringLiteral("порта CP2105")},
                                            {P::NoGpio3Taken, QStringLiteral("другую функцию")}};
  for (const auto& [problem, words] : no_gpio3) {
    const QString text = zorbin_ui::QtWindowOps::PortProblemText(cp210x, problem, 0);
    EXPECT_TRUE(text.contains(QStringLiteral("не даёт GPIO3 в Linux")) && text.contains(words)) << text.toStdString();
    EXPECT_TRUE(text.contains("ls /sys/class/tty/ttyUSB0/device/../gpio*") && text.contains("gpioinfo"))
        << text.toStdString();
  }
}

// An object whose event handler fails the way a conversion in an action can.
class Thrower : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("'12x' is not a valid integer value");
    return QObject::event(e);
  }
};

TEST_F(WindowTest, AnErrorEscapingAHandlerIsReportedAndTheProgramGoesOn) {
  CreateWindow();
  Thrower thrower;
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  ASSERT_TRUE(WaitFor([] { return !uitest::MessageBoxes().empty(); }));
  EXPECT_EQ(uitest::MessageBoxes().back()->text(), QStringLiteral("'12x' is not a valid integer value"));
  // The window still serves its timer.
  EXPECT_TRUE(form_->TimerScan->isActive());
  EXPECT_TRUE(WaitFor([&] { return Quiet(); }));
}

TEST(Glyphs, AreSixteenPixelPicturesWithTransparency) {
  using zorbin_ui::Glyph;
  for (Glyph g : {Glyph::BootLoader, Glyph::Reset, Glyph::OpenFolder, Glyph::Floppy, Glyph::Tick, Glyph::Cross,
                  Glyph::ReadKey, Glyph::SendKey}) {
    const QImage image = zorbin_ui::GlyphImage(g);
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_TRUE(image.hasAlphaChannel());
    int opaque = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) opaque += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_GT(opaque, 12) << static_cast<int>(g);       // something is drawn
    EXPECT_LT(opaque, 16 * 16) << static_cast<int>(g);  // on a transparent ground
  }
}

}  // namespace
