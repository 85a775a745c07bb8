// The window through the accessibility interface and the keyboard: every
// control has a name to announce, hidden pages are not there to announce or
// open, and each way of acting on a control (toggling a check box, choosing
// a combo-box item, selecting a list line, stepping the up-down arrows) does
// exactly what the mouse does.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>

#include "ui/controls.h"
#include "ui_support.h"

namespace {

using uitest::WaitFor;

// What a screen reader announces for the widget.
QString AccessibleName(QWidget* w) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  return iface ? iface->text(QAccessible::Name) : QString();
}

bool Interactive(QWidget* w) {
  return qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
         qobject_cast<QAbstractItemView*>(w) || qobject_cast<QTabBar*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
         qobject_cast<QProgressBar*>(w) || qobject_cast<zorbin_ui::TUpDown*>(w);
}

// The controls of a window a user can reach: Qt's own hidden parts (the
// scroll arrows of a tab row) and drop-down lists (windows of their own) are
// not among them.
std::vector<QWidget*> Controls(QWidget* window) {
  std::vector<QWidget*> out;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->window() != window || w->isHidden() || !Interactive(w)) continue;
    out.push_back(w);
  }
  return out;
}

class AccessibilityTest : public uitest::WindowFixture {
 protected:
  void Connect() {
    zorbin_sim::DeviceState state = zorbin_sim::DefaultState();
    state.mode = 0;
    state.saved_mode = 0;
    state.active_options = 0;
    state.mode_options = {};
    StartSim(state);
    CreateWindow();
    ASSERT_TRUE(WaitConnected());
    sim().ClearLog();
  }
  // The frames of one action, once its script has ended, a request sent
  // again after a late reply counted once.
  std::vector<std::string> FramesOfAction(std::size_t count) {
    EXPECT_TRUE(WaitFrames(count)) << ::testing::PrintToString(Frames());
    uitest::Pump(300);  // and nothing more follows
    return uitest::WithoutRepeats(Frames());
  }
};

TEST_F(AccessibilityTest, EveryControlHasANameToAnnounce) {
  CreateWindow();
  form_->ShowDevicePages(true);  // the controls of every page
  std::vector<QWidget*> controls = Controls(form_);
  const std::vector<QWidget*> progress = Controls(form2_);
  controls.insert(controls.end(), progress.begin(), progress.end());
  ASSERT_GE(controls.size(), 35u);
  for (QWidget* w : controls) {
    SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
    EXPECT_FALSE(AccessibleName(w).trimmed().isEmpty());
  }
  // The named ones the user can only tell by their neighbours or hints.
  const std::pair<QWidget*, const char*> by_label[] = {
      {form_->ComboBox2, "Напряжение выхода"},
      {form_->ComboBox3, "Напряжение TTL"},
      {form_->Memo1, "Сведения о приборе"},
      {form_->BitBtn16, "Режим загрузчика"},
      {form_->BitBtn17, "Сброс прибора"},
      {form_->BitBtn1, "Сохранить настройки в файл"},
      {form_->BitBtn2, "Загрузить настройки из файла"},
  };
  for (const auto& [w, name] : by_label) EXPECT_EQ(w->accessibleName(), QString::fromUtf8(name));
  // The picture buttons of the modes page show their hint on hover.
  EXPECT_EQ(form_->BitBtn1->toolTip(), QStringLiteral("Сохранить настройки в файл"));
  EXPECT_EQ(form_->BitBtn2->toolTip(), QStringLiteral("Загрузить настройки из файла"));
}

TEST_F(AccessibilityTest, HiddenPagesAreNeitherAnnouncedNorOpenable) {
  CreateWindow();
  auto page_tabs = [&] {
    QStringList names;
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form_->PageControl1->tabBar());
    for (int i = 0; i < bar->childCount(); ++i) {
      QAccessibleInterface* child = bar->child(i);
      if (child && child->role() == QAccessible::PageTab && !child->state().invisible)
        names << child->text(QAccessible::Name);
    }
    return names;
  };
  EXPECT_EQ(page_tabs(), QStringList{QStringLiteral("Информация")});
  // Nothing to press that could open them, and the program's own page
  // selection cannot reach them either.
  form_->PageControl1->setCurrentIndex(2);
  EXPECT_EQ(form_->PageControl1->currentWidget(), form_->TabSheet1);
  EXPECT_FALSE(form_->TabSheet3->isVisible());

  form_->ShowDevicePages(true);
  EXPECT_EQ(page_tabs(), (QStringList{QStringLiteral("Информация"), QStringLiteral("Режимы"),
                                      QStringLiteral("Ключи TM"), QStringLiteral("Скорости")}));
  // Pressing a tab through the accessibility interface opens its page.
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form_->PageControl1->tabBar());
  bar->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(form_->PageControl1->currentWidget(), form_->TabSheet3);
  form_->ShowDevicePages(false);
  EXPECT_EQ(page_tabs(), QStringList{QStringLiteral("Информация")});
  EXPECT_EQ(form_->PageControl1->currentWidget(), form_->TabSheet1);
}

// A check box toggled through the accessibility interface emits `toggled`
// only; the option is written all the same, once.
TEST_F(AccessibilityTest, ACheckBoxToggledThroughAccessibilityWritesItsOption) {
  Connect();
  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(form_->CheckBox1);
  ASSERT_TRUE(box->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(FramesOfAction(1), std::vector<std::string>{"61 01 11"});
  EXPECT_TRUE(sim().State().active_options & 0x01);
  // And a click still writes exactly once.
  sim().ClearLog();
  form_->CheckBox1->click();
  EXPECT_EQ(FramesOfAction(1), std::vector<std::string>{"61 01 01"});
}

// An assistive technology selects an item in the drop-down list without
// committing it; the window takes it as the mouse's choice.
TEST_F(AccessibilityTest, AComboItemChosenThroughAccessibilityActsAsAMouseChoice) {
  Connect();
  QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(form_->ComboBox2);
  QAccessibleInterface* list = combo->child(0);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->tableInterface(), nullptr);
  QAccessibleInterface* item = list->tableInterface()->cellAt(1, 0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral(" 5 В"));
  item->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(form_->ComboBox2->currentIndex(), 1);
  EXPECT_EQ(FramesOfAction(1), std::vector<std::string>{"61 01 31"});
  EXPECT_TRUE(sim().State().active_options & 0x08);

  // The same through the list's selection, with the list open: it closes
  // and the choice is written.
  sim().ClearLog();
  form_->ComboBox2->showPopup();
  list->tableInterface()->selectRow(0);
  EXPECT_FALSE(form_->ComboBox2->view()->isVisible());
  EXPECT_EQ(form_->ComboBox2->currentIndex(), 0);
  EXPECT_EQ(FramesOfAction(1), std::vector<std::string>{"61 01 21"});

  // Showing a value by program writes nothing.
  sim().ClearLog();
  form_->BitBtn4->click();  // read modes: the boxes are set from the device
  EXPECT_EQ(FramesOfAction(3), (std::vector<std::string>{"62 01 00", "62 01 01", "62 01 33"}));
}

// A key line selected through the accessibility interface runs the list's
// click handler: the up-down follows, and a key being sent is stopped.
TEST_F(AccessibilityTest, AListLineSelectedThroughAccessibilityIsASelection) {
  Connect();
  uitest::ClickLine(form_->ListBox1, 1);
  form_->BitBtn9->click();
  ASSERT_TRUE(WaitFrames(2));
  ASSERT_TRUE(sim().State().key_sending);
  sim().ClearLog();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form_->ListBox1);
  ASSERT_NE(list->tableInterface(), nullptr);
  list->tableInterface()->selectRow(5);
  EXPECT_EQ(form_->ListBox1->ItemIndex(), 5);
  EXPECT_EQ(form_->UpDown1->Position(), 5);
  EXPECT_EQ(FramesOfAction(2), (std::vector<std::string>{"61 01 50", "61 01 F2"}));
  EXPECT_FALSE(sim().State().key_sending);
}

// The up-down arrows take the keyboard focus in the tab order and step with
// the arrow keys, as their buttons do.
TEST_F(AccessibilityTest, TheUpDownArrowsWorkFromTheKeyboard) {
  CreateWindow();
  form_->ShowDevicePages(true);
  form_->PageControl1->setCurrentWidget(form_->TabSheet3);
  QStringList lines;
  for (int i = 0; i < 8; ++i) lines << QStringLiteral("%1. %2").arg(i + 1).arg(QString(16, QChar('0' + i)));
  form_->ListBox1->SetLines(lines);
  uitest::ClickLine(form_->ListBox1, 2);

  EXPECT_TRUE(form_->UpDown1->focusPolicy() & Qt::TabFocus);
  // Tab from the key list's page order reaches the arrows: they come before
  // the key edit.
  form_->activateWindow();
  form_->Edit1->setFocus();
  QWidget* previous = form_->Edit1->previousInFocusChain();
  while (previous && !(previous->focusPolicy() & Qt::TabFocus)) previous = previous->previousInFocusChain();
  EXPECT_EQ(previous, form_->UpDown1);

  uitest::Type(form_->UpDown1, Qt::Key_Up, QString());
  EXPECT_EQ(form_->ListBox1->Line(1), QStringLiteral("2. 2222222222222222"));
  EXPECT_EQ(form_->ListBox1->Line(2), QStringLiteral("3. 1111111111111111"));
  EXPECT_EQ(form_->ListBox1->ItemIndex(), 1);
  uitest::Type(form_->UpDown1, Qt::Key_Down, QString());
  uitest::Type(form_->UpDown1, Qt::Key_Down, QString());
  EXPECT_EQ(form_->ListBox1->ItemIndex(), 3);
  EXPECT_EQ(form_->ListBox1->Line(3), QStringLiteral("4. 2222222222222222"));
  // The arrow buttons are pressable through the accessibility interface too.
  QAccessibleInterface* up = QAccessible::queryAccessibleInterface(form_->UpDown1->UpButton());
  EXPECT_FALSE(up->text(QAccessible::Name).isEmpty());
  up->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(WaitFor([&] { return form_->ListBox1->ItemIndex() == 2; }));
}

}  // namespace
