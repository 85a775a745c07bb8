// The window operations, each carried out on the window thread through the
// hand-over of window_call.cpp.
#include "ui/qt_window_ops.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>

#include "base/system_error.h"
#include "link/devicesetupz.h"
#include "ui/controls.h"
#include "ui/formtm.h"
#include "ui/mainform.h"
#include "ui/messages.h"
#include "ui/port_problem_texts.h"

namespace zorbin_ui {

using Threadhandler::OptionControls;
using Threadhandler::PortProblem;

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }
std::string ToUtf8(const QString& text) { return text.toStdString(); }

// Must run on the window thread. The blockers keep these five controls from emitting signals, so
// showing the device's options does not look like a change made by the user.
void SetOptionControls(TForm1& form, const OptionControls& c) {
  const QSignalBlocker b1(form.CheckBox1), b2(form.CheckBox2), b3(form.CheckBox3), b4(form.ComboBox2),
      b5(form.ComboBox3);
  form.CheckBox1->setChecked(c.CheckBox1);
  form.CheckBox2->setChecked(c.CheckBox2);
  form.CheckBox3->setChecked(c.CheckBox3);
  // A list has two entries here, and a value other than 0 selects the second: 0 gives index 0,
  // while 1 and 3 both give index 1.
  form.ComboBox2->setCurrentIndex(c.ComboBox2 == 0 ? 0 : 1);
  form.ComboBox3->setCurrentIndex(c.ComboBox3 == 0 ? 0 : 1);
}

// Shown after the name of a converter that runs its boot loader: it holds no
// settings to read or write, only an update can be run on it.
const QString kBootMark = QStringLiteral(" — режим загрузчика");

}  // namespace

QString QtWindowOps::PortOfItem(const QComboBox* box, int index) {
  const QVariant port = box->itemData(index);
  return port.isValid() ? port.toString() : box->itemText(index);
}

// Closing a box emits its finished signal, and for a box shown by a script that completes the job
// the exchange thread waits on. The list is therefore copied and emptied first, so that code run
// by close() finds no boxes left in it. Boxes the user has already closed are null here and are
// skipped.
void QtWindowOps::CloseMessageBoxes() {
  const QList<QPointer<QMessageBox>> boxes = message_boxes_;
  message_boxes_.clear();
  for (const QPointer<QMessageBox>& box : boxes)
    if (box) box->close();
}

// ------------------------------------------------------------ port selector

int QtWindowOps::ComboBox1ItemIndex() {
  // Once the engine stops the answer is -1, the same value as for an empty selection.
  return Call<int>([this] { return form_->ComboBox1->currentIndex(); }, -1);
}

std::string QtWindowOps::ComboBox1Text() {
  return Call<std::string>(
      [this]() -> std::string {
        const int index = form_->ComboBox1->currentIndex();
        return index < 0 ? std::string() : ToUtf8(PortOfItem(form_->ComboBox1, index));
      },
      {});
}

std::vector<std::string> QtWindowOps::ComboBox1Items() {
  return Call<std::vector<std::string>>(
      [this] {
        std::vector<std::string> items;
        for (int i = 0; i < form_->ComboBox1->count(); ++i) items.push_back(ToUtf8(PortOfItem(form_->ComboBox1, i)));
        return items;
      },
      {});
}

void QtWindowOps::ComboBox1SetItems(const std::vector<std::string>& items) {
  Run([this, items] {
    QComboBox* box = form_->ComboBox1;
    const QSignalBlocker blocker(box);
    // The selection stays on its index, as long as that index still exists;
    // the combo box would otherwise move or invent one by itself.
    const int selected = box->currentIndex();
    const int count = static_cast<int>(items.size());
    bool changed = box->count() != count;
    for (int i = 0; i < count && !changed; ++i)
      changed = PortOfItem(box, i) != FromUtf8(items[static_cast<std::size_t>(i)]);
    for (int i = 0; i < count; ++i) {
      const QString text = FromUtf8(items[static_cast<std::size_t>(i)]);
      if (i < box->count()) {
        if (PortOfItem(box, i) != text) {
          box->setItemText(i, text);
          box->setItemData(i, text);
        }
      } else {
        box->addItem(text, text);
      }
    }
    while (box->count() > count) box->removeItem(box->count() - 1);
    box->setCurrentIndex(selected < count ? selected : -1);
    if (changed) form_->NotePortsChanged();
    form_->NotePortModesShown();
  });
}

void QtWindowOps::ComboBox1Select(int index) {
  Run([this, index] {
    const QSignalBlocker blocker(form_->ComboBox1);
    form_->ComboBox1->setCurrentIndex(index >= 0 && index < form_->ComboBox1->count() ? index : -1);
    form_->NotePortModesShown();
  });
}

// ComboBox1SetItems and ComboBox1Select block the selector's signals, so neither sets off the
// form's reaction to a new selection. A script that wants it makes this separate call, after the
// selector has its final state.
void QtWindowOps::ComboBox1Change() {
  Run([this] { form_->ComboBox1Change(); });
}

void QtWindowOps::ShowPortModes(const std::vector<std::string>& modes) {
  Run([this, modes] {
    QComboBox* box = form_->ComboBox1;
    const QSignalBlocker blocker(box);
    for (int i = 0; i < box->count(); ++i) {
      const QString port = PortOfItem(box, i);
      const bool boot = static_cast<std::size_t>(i) < modes.size() && modes[static_cast<std::size_t>(i)] == "Boot";
      const QString text = boot ? port + kBootMark : port;
      if (box->itemText(i) != text) box->setItemText(i, text);
      box->setItemData(i, port);
    }
    form_->NotePortModesShown();
  });
}

// ------------------------------------------------------------ pages, buttons

void QtWindowOps::PageControl1SetActivePage(int index) {
  Run([this, index] {
    // A page turned by the script must not be taken for a page the user has chosen.
    const QSignalBlocker blocker(form_->PageControl1);
    form_->PageControl1->setCurrentIndex(index);
  });
}

void QtWindowOps::PageControl1ShowDevicePages(bool shown) {
  Run([this, shown] {
    // Adding or removing pages can make the tab widget move its current page by itself; the
    // blocker keeps that move from being signalled.
    const QSignalBlocker blocker(form_->PageControl1);
    form_->ShowDevicePages(shown);
  });
}

void QtWindowOps::SetServiceButtons(const Threadhandler::ServiceButtons& buttons) {
  Run([this, buttons] {
    form_->BitBtn16->setEnabled(buttons.BitBtn16);
    form_->BitBtn17->setEnabled(buttons.BitBtn17);
    form_->BitBtn18->setEnabled(buttons.BitBtn18);
  });
}

void QtWindowOps::SetDeviceControlsEnabled(bool enabled) {
  Run([this, enabled] {
    for (QWidget* w : std::initializer_list<QWidget*>{form_->ComboBox1, form_->PageControl1, form_->Memo1,
                                                      form_->BitBtn16, form_->BitBtn17, form_->BitBtn18})
      w->setEnabled(enabled);
  });
}

// Unlike SetDeviceControlsEnabled, this leaves BitBtn16, BitBtn17 and BitBtn18 as they are, so
// their state from SetServiceButtons survives the call.
void QtWindowOps::SetSelectorPagesMemoEnabled(bool enabled) {
  Run([this, enabled] {
    for (QWidget* w : std::initializer_list<QWidget*>{form_->ComboBox1, form_->PageControl1, form_->Memo1})
      w->setEnabled(enabled);
  });
}

// ------------------------------------------------------------ information page

void QtWindowOps::Memo1SetText(const std::string& text) {
  Run([this, text] {
    QString plain = FromUtf8(text);
    // Each CR LF pair becomes one LF, so "a\r\nb" is shown as two lines with no CR left in the
    // text.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    form_->Memo1->setPlainText(plain);
  });
}

void QtWindowOps::Memo1Clear() {
  Run([this] { form_->Memo1->clear(); });
}

// ------------------------------------------------------------ mode page

int QtWindowOps::TabControl1TabIndex() {
  return Call<int>([this] { return form_->TabControl1->TabIndex(); }, 0);
}

void QtWindowOps::ShowOptionControls(const OptionControls& controls) {
  Run([this, controls] { SetOptionControls(*form_, controls); });
}

void QtWindowOps::ShowActiveMode(int mode, const OptionControls& controls, const std::string& voltage_text) {
  Run([this, mode, controls, voltage_text] {
    // A mode outside 0 to 5 leaves the present tab selected; the rest of the page is still
    // refreshed.
    if (mode >= 0 && mode <= 5) form_->TabControl1->SetTabIndex(mode);
    form_->UpdateModeControls();
    // The options come after UpdateModeControls, so the values passed in are the ones that stand
    // whatever that call does to the same controls.
    SetOptionControls(*form_, controls);
    form_->Label4->setText(FromUtf8(voltage_text));
  });
}

// ------------------------------------------------------------ key page

int QtWindowOps::ListBox1ItemIndex() {
  return Call<int>([this] { return form_->ListBox1->ItemIndex(); }, -1);
}

std::string QtWindowOps::ListBox1Line(int index) {
  return Call<std::string>([this, index] { return ToUtf8(form_->ListBox1->Line(index)); }, {});
}

std::string QtWindowOps::Edit1Text() {
  return Call<std::string>([this] { return ToUtf8(form_->Edit1->text()); }, {});
}

void QtWindowOps::ShowKeyList(const std::array<std::string, 8>& lines, int select) {
  Run([this, lines, select] {
    TListBox* list = form_->ListBox1;
    for (int k = 0; k < 8; ++k) list->SetLine(k, FromUtf8(lines[static_cast<std::size_t>(k)]));
    list->SetItemIndex(select);
    list->Tag = list->ItemIndex();
    form_->MarkActiveLines();
    form_->ListBox1DblClick();
    form_->ListBox1Click();
  });
}

void QtWindowOps::ListBox1SetLine(int index, const std::string& line) {
  Run([this, index, line] { form_->ListBox1->SetLine(index, FromUtf8(line)); });
}

void QtWindowOps::Edit1SetText(const std::string& text) {
  Run([this, text] {
    // Text written by a script must not reach the slots that follow the user's typing.
    const QSignalBlocker blocker(form_->Edit1);
    form_->Edit1->setText(FromUtf8(text));
  });
}

void QtWindowOps::SetBitBtn9Caption(const std::string& caption) {
  Run([this, caption] { form_->BitBtn9->setText(FromUtf8(caption)); });
}

// ------------------------------------------------------------ baud page

void QtWindowOps::ShowSpeedList(const std::array<std::string, 8>& lines, int select) {
  Run([this, lines, select] {
    TListBox* list = form_->ListBox2;
    for (int k = 0; k < 8; ++k) list->SetLine(k, FromUtf8(lines[static_cast<std::size_t>(k)]));
    list->SetItemIndex(select);
    list->Tag = list->ItemIndex();
    form_->MarkActiveLines();
    form_->ListBox2DblClick();
  });
}

// ------------------------------------------------------------ progress window

bool QtWindowOps::Form2Showing() {
  return Call<bool>([this] { return form_->Form2 != nullptr && form_->Form2->isVisible(); }, false);
}

// Without a progress window the answer is false, which is also what the script gets once the
// engine has stopped.
bool QtWindowOps::ProgressTick() {
  return Call<bool>([this] { return form_->Form2 != nullptr && form_->Form2->ProgressTick(); }, false);
}

void QtWindowOps::HideForm2() {
  Run([this] {
    if (form_->Form2) form_->Form2->hide();
  });
}

// ------------------------------------------------------------ messages

void QtWindowOps::ShowMessage(const std::string& text) {
  // The window thread must not wait for the box, because it is the thread that has to deliver the
  // click that closes it. So here the box is only shown and remembered for CloseMessageBoxes.
  if (OnWindowThread()) {
    // Boxes closed since the last one leave null pointers behind.
    message_boxes_.removeAll(QPointer<QMessageBox>());
    message_boxes_.append(ShowMessageBox(form_, FromUtf8(text)));
    return;
  }
  std::shared_ptr<Sync> sync = sync_;
  const std::shared_ptr<Job> job = Post([this, sync, text](const std::shared_ptr<Job>& self) {
    QMessageBox* box = ShowMessageBox(form_, FromUtf8(text));
    message_boxes_.removeAll(QPointer<QMessageBox>());
    message_boxes_.append(box);
    // The job is completed when the box closes, not when it appears, so the script stands still
    // until the user has answered. The lambda holds its own references to the shared state and the
    // job, so both still exist if the box closes after the engine has stopped waiting.
    QObject::connect(box, &QDialog::finished, box, [sync, self] { Complete(sync, self); });
  });
  // Post gives null when the engine has already stopped; then no box is coming and there is
  // nothing to wait for.
  if (job) Wait(job);
}

QString QtWindowOps::PortProblemText(const std::string& friendly_name, PortProblem problem, int os_error) {
  const QString name = FromUtf8(friendly_name);
  // What to do about access, a vanished port, a missing GPIO or any other
  // failure depends on the system; a busy port and a failing GPIO do not.
  if (QString text = SystemPortProblemText(name, problem, os_error); !text.isEmpty()) return text;
  // On Linux, PortProblem::Other has no system text and ends in the default below; on Windows it
  // has already returned with driver advice.
  switch (problem) {
    case PortProblem::Busy:
      return QStringLiteral(
                 "Порт преобразователя «%1» занят другой программой.\n\n"
                 "Закройте программу, которая использует этот порт (терминал, другой экземпляр "
                 "Zorbin), и подключите преобразователь заново.")
          .arg(name);
    case PortProblem::GpioNoAccess:  // where the system has nothing more to say of access
    case PortProblem::GpioFailed:
      return QStringLiteral(
                 "Не удалось управлять линией преобразователя «%1» через GPIO моста CP210x: %2 (код %3). "
                 "Преобразователь не показан в списке.")
          .arg(name, FromUtf8(Platform::SystemErrorText(os_error)))
          .arg(os_error);
    default:
      return QStringLiteral("Не удалось открыть порт преобразователя «%1»: %2 (код %3).")
          .arg(name, FromUtf8(Platform::SystemErrorText(os_error)))
          .arg(os_error);
  }
}

void QtWindowOps::ReportPortProblem(const std::string& friendly_name, PortProblem problem, int os_error) {
  // The values are captured by copy, because on the exchange thread the lambda runs after this
  // method may have returned and its reference arguments are gone.
  auto report = [this, friendly_name, problem, os_error] {
    // Told once per appearance of the port: the scan probes it again
    // whenever any port comes or goes.
    if (!reported_ports_.insert(friendly_name).second) return;
    auto* box = new QMessageBox(QMessageBox::Warning, ApplicationTitle(),
                                PortProblemText(friendly_name, problem, os_error), QMessageBox::Ok, form_);
    box->setObjectName(QStringLiteral("PortProblemBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Non-modal, so the window stays usable. The box is not entered in message_boxes_, so
    // CloseMessageBoxes leaves it open.
    box->setWindowModality(Qt::NonModal);
    box->show();
  };
  if (OnWindowThread()) {
    report();
    return;
  }
  // Never waits: the scan goes on while the user reads.
  Post([report](const std::shared_ptr<Job>&) { report(); });
}

void QtWindowOps::ReportStep(Threadhandler::StepReport report, const std::string& detail) {
  Run([this, report, detail] { form_->OnStepReport(report, FromUtf8(detail)); });
}

// The exchange thread waits for this call, so the failure is recorded before the script can be
// seen as ended; the status line then keeps the failure text.
void QtWindowOps::ReportScriptAborted(const Threadhandler::ScriptFailure& failure) {
  Run([this, failure] { form_->OnScriptAborted(failure); });
}

// Once a name is erased, the insert in ReportPortProblem succeeds again for it. erase() returns
// the next element, so the iterator is advanced only past names that stay.
void QtWindowOps::ForgetVanishedPorts() {
  for (auto it = reported_ports_.begin(); it != reported_ports_.end();) {
    if (Devicesetupz::PortPresent(*it))
      ++it;
    else
      it = reported_ports_.erase(it);
  }
}

}  // namespace zorbin_ui
