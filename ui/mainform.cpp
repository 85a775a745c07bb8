// The main window's behaviour: the creation and close of the window, the
// page and mode-tab rules, and the wiring of every control's event to its
// handler. Its controls are built in mainform_controls.cpp.
#include "ui/mainform.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include <clocale>

#include "device/steps.h"
#include "engine/threadhandler.h"
#include "engine/window_ops.h"
#include "image/config_file.h"
#include "image/device_image.h"
#include "ui/controls.h"
#include "ui/editor_texts.h"
#include "ui/fonts.h"
#include "ui/formtm.h"
#include "ui/mainhandler.h"
#include "ui/messages.h"
#include "ui/qt_window_ops.h"
#include "ui/updater_choice.h"

using zorbin_ui::FixedFont;
using zorbin_ui::UiFont;

// Runs the main window from construction to close: it wires the controls, starts the engine and
// the timer, and passes the user's actions on. The order of construction matters: the window
// operations exist before FormCreate hands them to the engine, and the controls before
// ConnectHandlers uses them. Device actions go straight to Mainhandler; the file buttons first
// store the chosen name in a member, then start their action. The timer runs whichever handler its
// slot holds. FormClose undoes the start once, whether the close event or the destructor comes
// first.
TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  RunFileDialog = [](QFileDialog& dialog) -> QString {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
  };
  ops_ = std::make_unique<zorbin_ui::QtWindowOps>(this);
  CreateControls();
  ConnectHandlers();
  FormCreate();
}

TForm1::~TForm1() {
  // A window destroyed without being closed (tests, or an abnormal exit)
  // still stops the engine before its controls go away.
  FormClose();
  // Withdraws the pointer given to StartEngine while it is still valid: ops_ is destroyed right
  // after this body, and the child controls after that, in QWidget's destructor.
  Threadhandler::InstallWindowOps(nullptr);
  // The progress window goes first, while this window can still take its
  // farewell.
  delete Form2;
}

void TForm1::ConnectHandlers() {
  connect(TimerScan, &QTimer::timeout, this, [this] { OnTimerTick(); });
  connect(ComboBox1, &QComboBox::activated, this, [this](int) { ComboBox1Change(); });
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int) { UpdatePortSelectorName(); });
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) { PageControl1Change(); });
  TabControl1->OnChange = [this] { TabControl1Change(); };
  // Toggled, not clicked: an assistive technology toggles a check box
  // without a click, and that must write to the device as a click does. The
  // program sets the boxes with their signals blocked.
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
  connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });
  connect(CheckBox3, &QCheckBox::toggled, this, [this] { CheckBox3Click(); });
  connect(ComboBox2, &QComboBox::activated, this, [this](int) { ComboBox2Change(); });
  connect(ComboBox3, &QComboBox::activated, this, [this](int) { ComboBox3Change(); });
  for (QComboBox* box : {ComboBox1, ComboBox2, ComboBox3}) zorbin_ui::CommitAccessibleChoices(box);

  const std::pair<QPushButton*, Handler> buttons[] = {
      {BitBtn1, &TForm1::BitBtn1Click},   {BitBtn2, &TForm1::BitBtn2Click},   {BitBtn3, &TForm1::BitBtn3Click},
      {BitBtn4, &TForm1::BitBtn4Click},   {BitBtn5, &TForm1::BitBtn5Click},   {BitBtn6, &TForm1::BitBtn6Click},
      {BitBtn7, &TForm1::BitBtn7Click},   {BitBtn8, &TForm1::BitBtn8Click},   {BitBtn9, &TForm1::BitBtn9Click},
      {BitBtn10, &TForm1::BitBtn10Click}, {BitBtn11, &TForm1::BitBtn11Click}, {BitBtn12, &TForm1::BitBtn12Click},
      {BitBtn13, &TForm1::BitBtn13Click}, {BitBtn14, &TForm1::BitBtn14Click}, {BitBtn15, &TForm1::BitBtn15Click},
      {BitBtn16, &TForm1::BitBtn16Click}, {BitBtn17, &TForm1::BitBtn17Click}, {BitBtn18, &TForm1::BitBtn18Click},
  };
  for (const auto& [button, handler] : buttons) {
    const Handler h = handler;
    connect(button, &QPushButton::clicked, this, [this, h] { (this->*h)(); });
  }

  ListBox1->OnSelectionChange = [this] { FollowKeySelection(); };
  ListBox2->OnSelectionChange = [this] { FollowSpeedSelection(); };
  // The filters drop what a field does not take; the user hears why.
  const std::pair<zorbin_ui::KeyFilter*, zorbin_ui::EditField> filters[] = {
      {key_filter16_, zorbin_ui::EditField::Key},
      {key_filter4_, zorbin_ui::EditField::Coefficient},
      {rate_filter_, zorbin_ui::EditField::Rate},
  };
  for (const auto& [filter, field] : filters) {
    const zorbin_ui::EditField f = field;
    filter->OnRejected = [this, f](QChar typed, bool at_limit) {
      SetStatus(zorbin_ui::RejectedCharacterText(f, typed, at_limit));
    };
  }
  ListBox1->OnClick = [this] { ListBox1Click(); };
  ListBox1->OnDblClick = [this] { ListBox1DblClick(); };
  ListBox2->OnClick = [this] { ListBox2Click(); };
  ListBox2->OnDblClick = [this] { ListBox2DblClick(); };
  UpDown1->OnClick = [this](bool) { UpDown1Click(); };
  connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
  connect(Edit3, &QLineEdit::textChanged, this, [this] { Edit3Change(); });
  connect(Edit4, &QLineEdit::textChanged, this, [this] { UpdateBitBtn10(); });
}

// A line edit has no click signal, so Edit1's mouse releases are watched here. A release outside
// the edit, after dragging out of it, does not count. The event is not consumed: the edit still
// handles it afterwards.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit1 && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && Edit1->rect().contains(mouse->position().toPoint())) Edit1Click();
  }
  return QWidget::eventFilter(watched, event);
}

// ------------------------------------------------------------ life cycle

void TForm1::FormCreate() {
  // The C library's number and text conversions follow the user's locale, as
  // the desktop's do.
  std::setlocale(LC_ALL, "");
  ArrangeControls();
  {
    const QSignalBlocker blocker(ComboBox1);
    ComboBox1->clear();
  }
  Protocol::RegisterDeviceSteps();
  engine_started_ = Threadhandler::StartEngine(ops_.get());
  // Without an engine the timer is never started, so no scan runs and the message stays; the
  // window itself remains open.
  if (!engine_started_) {
    SetStatus(QStringLiteral("Обмен с преобразователями не запущен: перезапустите программу."));
    return;
  }
  SaveDialog1->setNameFilter(QStringLiteral("Config (*.cfg)"));
  SetStatus(QStringLiteral("Поиск преобразователей…"));
  // The first scan runs now instead of one timer interval later. The status text is set before it,
  // so that it cannot overwrite what the scan reports.
  TimerScanTimer();
  TimerScan->start();
}

// May be called repeatedly: a window that is closed and then destroyed gets here twice, and the
// flag lets only the first call through. Nothing resets the flag, so a closed window does not
// start working again.
void TForm1::FormClose() {
  if (engine_stopped_) return;
  engine_stopped_ = true;
  // The timer stops before the engine, so that no tick can start a script on an engine that is
  // going down.
  TimerScan->stop();
  if (engine_started_) Threadhandler::StopEngine();
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  // Form2 is null until the progress window has registered itself.
  if (Form2) Form2->hide();
  event->accept();
}

// The order counts: the end of the last script is settled first, so that the handler, which may
// start another one, finds its outcome already told.
void TForm1::OnTimerTick() {
  ops_->ForgetVanishedPorts();
  FinishStatusIfIdle();
  // The handler may put another one into the slot while it runs; that one gets its turn at the
  // next tick.
  const Handler handler = timer_handler_;
  (this->*handler)();
}

// ------------------------------------------------------------ arrangement

void TForm1::SetModeControlsEnabled(bool enabled) {
  // Must name every control that UpdateModeControls can enable; one left out would stay enabled
  // from the previous tab.
  for (QWidget* w : std::initializer_list<QWidget*>{Label2, Label3, Label4, Label5, ComboBox2, ComboBox3, CheckBox1,
                                                    CheckBox2, CheckBox3})
    w->setEnabled(enabled);
}

// Switches everything off, then on again what the tab's mode uses. Going from tab 0 to tab 4
// disables all nine controls, then enables CheckBox2 and CheckBox3. Ticks and selected voltages
// are not touched.
void TForm1::UpdateModeControls() {
  SetModeControlsEnabled(false);
  switch (TabControl1->TabIndex()) {
    case 0:
    case 3:
      for (QWidget* w :
           std::initializer_list<QWidget*>{Label2, Label3, Label4, Label5, CheckBox1, ComboBox2, ComboBox3})
        w->setEnabled(true);
      break;
    case 1:
    case 4:
      CheckBox2->setEnabled(true);
      CheckBox3->setEnabled(true);
      break;
    // Tabs 2 and 5 have no line options, so everything stays disabled.
    default:
      break;
  }
}

// ------------------------------------------------------------ pages

void TForm1::ShowDevicePages(bool shown) {
  // The cast is unchecked; it holds because CreateControls makes PageControl1 a TPageControl.
  auto* pages = static_cast<zorbin_ui::TPageControl*>(PageControl1);
  for (QWidget* page : {TabSheet2, TabSheet3, TabSheetSpeeds}) pages->SetPageShown(page, shown);
}

void TForm1::PageControl1Change() {
  QWidget* page = PageControl1->currentWidget();
  if (page == TabSheet3) {
    // Entering the page goes back to the line kept in Tag, whatever line was selected when the
    // page was left.
    ListBox1->SetItemIndex(ListBox1->Tag);
    UpdateBitBtn6();
  } else if (page == TabSheetSpeeds) {
    // Has to be asked before the selection is restored: with Tag 2 and no line selected, the index
    // is -1 here but 2 after the next line, and the button would stay armed.
    if (ListBox2->ItemIndex() < 0) SetBitBtn10Armed(false);
    ListBox2->SetItemIndex(ListBox2->Tag);
    UpdateBitBtn10();
  }
}

// ------------------------------------------------------------ actions

int TForm1::DeviceMode() const { return loaded_mode_unsent_ ? device_mode_ : Zorbin_data::Image().Mode; }

// Call it once the load has changed the image. With image mode 3 and device mode 1 the mode is
// unsent and DeviceMode() answers 1; with equal modes the flag is cleared and DeviceMode() follows
// the image again.
void TForm1::JudgeLoadedMode(int device_mode) {
  device_mode_ = device_mode;
  loaded_mode_unsent_ = Zorbin_data::Image().Mode != device_mode;
}

void TForm1::TimerScanTimer() { Mainhandler::PortScan(*this); }
void TForm1::ComboBox1Change() { Mainhandler::Connect(*this); }

void TForm1::TabControl1Change() {
  // The options are switched first, so that the action finds the controls as the new tab has them.
  UpdateModeControls();
  Mainhandler::ModeTab(*this);
}

void TForm1::CheckBox1Click() { Mainhandler::OutputPower(*this); }
void TForm1::CheckBox2Click() { Mainhandler::Load120(*this); }
void TForm1::CheckBox3Click() { Mainhandler::LinePullUp(*this); }
void TForm1::ComboBox2Change() { Mainhandler::OutputVoltage(*this); }
void TForm1::ComboBox3Change() { Mainhandler::TtlVoltage(*this); }
void TForm1::BitBtn3Click() { Mainhandler::SaveModes(*this); }
void TForm1::BitBtn4Click() { Mainhandler::ReadModes(*this); }
void TForm1::BitBtn8Click() { Mainhandler::ReadKeyThroughReader(*this); }
void TForm1::BitBtn9Click() { Mainhandler::SendOrStopKey(*this); }
void TForm1::BitBtn11Click() { Mainhandler::ReadKeys(*this); }
void TForm1::BitBtn12Click() { Mainhandler::SaveKeys(*this); }
void TForm1::BitBtn14Click() { Mainhandler::ReadBaudRates(*this); }
void TForm1::BitBtn15Click() { Mainhandler::SaveBaudRates(*this); }
void TForm1::BitBtn17Click() { Mainhandler::DeviceReset(*this); }
void TForm1::BitBtn18Click() { Mainhandler::ReadWholeConfiguration(*this); }
void TForm1::SaveConfiguration() { Mainhandler::SaveConfiguration(*this); }
void TForm1::LoadConfiguration() { Mainhandler::LoadConfiguration(*this); }
void TForm1::BootLoaderAction() { Mainhandler::BootLoader(*this); }
void TForm1::RunUpdaterAction() { Mainhandler::RunUpdater(*this); }

// `folder` is read and written: choosing "/data/a/x.cfg" leaves "/data/a" in it, while a cancelled
// dialog leaves it as it was. Setting the directory each time matters because OpenDialog1 serves
// two kinds of file with separate folders.
QString TForm1::ChooseFile(QFileDialog& dialog, QString& folder) {
  dialog.setDirectory(folder);
  const QString name = RunFileDialog(dialog);
  if (!name.isEmpty()) folder = QFileInfo(name).absolutePath();
  return name;
}

// For the name "line" the question is about "line.cfg". A file that does not exist yet is saved
// without asking.
void TForm1::BitBtn1Click() {
  const QString name = ChooseFile(*SaveDialog1, dialog_folder_);
  if (name.isEmpty()) return;
  // The file that will be written is the name with ".cfg" added where it
  // lacks one; that file, and only that one, is asked about, once.
  const QString path = QString::fromStdString(Zorbin_data::ConfigFileName(name.toStdString()));
  if (!QFileInfo::exists(path)) {
    SaveChosen(name);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, zorbin_ui::ApplicationTitle(),
                              QStringLiteral("Файл «%1» уже существует.\nЗаменить его?").arg(path),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setObjectName(QStringLiteral("OverwriteQuestion"));
  // Enter pressed without reading replaces nothing.
  box->setDefaultButton(QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // `show` does not wait, so this method returns before the answer comes. The name is therefore
  // captured by value, and anything but Yes drops the save.
  connect(box, &QDialog::finished, this, [this, box, name] {
    if (box->clickedButton() == box->button(QMessageBox::Yes)) SaveChosen(name);
  });
  box->show();
}

void TForm1::SaveChosen(const QString& name) {
  // SaveConfiguration takes no argument, so that it can also run from the timer; the name reaches
  // it through this member.
  pending_save_name_ = name;
  SaveConfiguration();
}

void TForm1::BitBtn2Click() {
  // The name filter and the entry filter are both set again, since BitBtn16Click prepares this
  // same dialog for updaters.
  OpenDialog1->setNameFilter(QStringLiteral("Config (*.cfg)"));
  OpenDialog1->setFilter(open_dialog_entries_);
  const QString name = ChooseFile(*OpenDialog1, dialog_folder_);
  if (name.isEmpty()) return;
  pending_load_name_ = name;
  LoadConfiguration();
}

void TForm1::BitBtn16Click() {
  // Updaters and settings files live apart: each dialog opens where its own
  // kind of file was last chosen, with the last of its own kind filled in.
  // The boot-loader action checks the file.
  const QString name = ChooseFile(*UpdaterDialog, updater_folder_);
  if (name.isEmpty()) return;
  pending_updater_name_ = name;
  BootLoaderAction();
}
