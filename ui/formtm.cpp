// The key-read progress window.
#include "ui/formtm.h"

#include <QHideEvent>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/fonts.h"
#include "ui/mainform.h"

// Counts a bar down from 300 to 0 in a modeless window that keeps the main window's pages disabled
// while it is shown. ProgressReset refills the bar before a new countdown, and ProgressTick takes
// one step per call. The end is reported only by a false return; the window does not hide itself.
TForm2::TForm2(TForm1* main_window)
    : QDialog(main_window, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), main_(main_window) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Чтение ключа TM"));
  setModal(false);
  setFont(zorbin_ui::UiFont(11));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 300);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setAccessibleName(QStringLiteral("Время ожидания ключа"));
  layout->addWidget(ProgressBar1);
  resize(213, 39);
  if (main_) main_->Form2 = this;
  FormCreate();
}

TForm2::~TForm2() {
  // A different window registered there in the meantime keeps its pointer.
  if (main_ && main_->Form2 == this) main_->Form2 = nullptr;
}

void TForm2::FormCreate() { ProgressReset(); }

void TForm2::ProgressReset() {
  ProgressBar1->setValue(ProgressBar1->maximum());
  centre_on_show_ = true;
}

bool TForm2::ProgressTick() {
  const int next = ProgressBar1->value() - 1;
  // From a full bar 300 calls return true; the next finds 0 and leaves it there.
  if (next < ProgressBar1->minimum()) return false;
  ProgressBar1->setValue(next);
  // Paints at once, without waiting for the caller to return to the event loop.
  ProgressBar1->repaint();
  return true;
}

void TForm2::FormShow() {
  if (main_) main_->PageControl1->setEnabled(false);
}

void TForm2::FormHide() {
  if (main_) main_->PageControl1->setEnabled(true);
}

void TForm2::CentreOverMainWindow() {
  if (!main_) return;
  const QRect over = main_->frameGeometry();
  QRect mine = frameGeometry();
  mine.moveCenter(over.center());
  move(mine.topLeft());
}

void TForm2::showEvent(QShowEvent* event) {
  // Centres once per reset, so a window the user has moved stays put when it is shown again.
  if (centre_on_show_) {
    CentreOverMainWindow();
    centre_on_show_ = false;
  }
  QDialog::showEvent(event);
  // A spontaneous show or hide is the desktop restoring or minimising the
  // window; the read goes on and the pages stay as they are.
  if (!event->spontaneous()) FormShow();
}

void TForm2::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!event->spontaneous()) FormHide();
}
