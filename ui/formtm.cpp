// The key-read progress window.
#include "ui/formtm.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/fonts.h"
#include "ui/mainform.h"

namespace {

// One empty poll is a reader-on exchange (a few bytes each way at 19200
// baud) and the 50 ms wait for a key: about 60 ms. The estimate holds until
// the first polls have been timed.
constexpr double kNominalPollSeconds = 0.06;
// Room beside the title for the window's icon, its close button and frame,
// which the desktop draws in a font of its own.
constexpr int kTitleAllowance = 120;

QString PromptText(int seconds) { return QStringLiteral("Приложите ключ к считывателю.\nОсталось %1 с.").arg(seconds); }

}  // namespace

TForm2::TForm2(TForm1* main_window)
    : QDialog(main_window, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      main_(main_window) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Чтение ключа TM"));
  setModal(false);
  setFont(zorbin_ui::UiFont(11));
  auto* layout = new QVBoxLayout(this);
  const int gap = fontMetrics().height() / 2;
  layout->setContentsMargins(gap, gap, gap, gap);
  layout->setSpacing(gap);

  Label1 = new QLabel(PromptText(0), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setFont(zorbin_ui::UiFont(13));
  layout->addWidget(Label1);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 300);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setAccessibleName(QStringLiteral("Время ожидания ключа"));
  layout->addWidget(ProgressBar1);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  Button1 = new QPushButton(QStringLiteral("Отмена"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setFont(zorbin_ui::UiFont(13));
  Button1->setAutoDefault(false);
  connect(Button1, &QPushButton::clicked, this, &TForm2::reject);
  row->addWidget(Button1);
  layout->addLayout(row);

  if (main_) main_->Form2 = this;
  FormCreate();
  // Wide enough for the whole title and the longest prompt ("Осталось 99 с").
  Label1->setText(PromptText(99));
  seconds_left_ = -1;
  const int title = QFontMetrics(font()).horizontalAdvance(windowTitle()) + kTitleAllowance;
  resize(std::max(sizeHint().width(), title), sizeHint().height());
  setMinimumSize(size());
  ShowSecondsLeft();
}

TForm2::~TForm2() {
  // A different window registered there in the meantime keeps its pointer.
  if (main_ && main_->Form2 == this) main_->Form2 = nullptr;
}

void TForm2::FormCreate() { ProgressReset(); }

void TForm2::ProgressReset() {
  ProgressBar1->setValue(ProgressBar1->maximum());
  centre_on_show_ = true;
  cancelled_ = false;
  polls_since_reset_ = 0;
  seconds_left_ = -1;
  since_reset_.start();
  ShowSecondsLeft();
}

bool TForm2::ProgressTick() {
  const int next = ProgressBar1->value() - 1;
  if (next < ProgressBar1->minimum()) return false;
  ProgressBar1->setValue(next);
  ++polls_since_reset_;
  ShowSecondsLeft();
  ProgressBar1->repaint();
  return true;
}

int TForm2::EstimateSecondsLeft() const {
  // The polls timed so far tell how fast this converter and this machine
  // go; before the first few, the nominal pace.
  double per_poll = kNominalPollSeconds;
  if (polls_since_reset_ >= 5) per_poll = static_cast<double>(since_reset_.elapsed()) / 1000.0 / polls_since_reset_;
  const int left = ProgressBar1->value() - ProgressBar1->minimum();
  return static_cast<int>(std::ceil(left * per_poll));
}

void TForm2::ShowSecondsLeft() {
  // A count that went up again would read as the wait being extended.
  const int estimate = EstimateSecondsLeft();
  seconds_left_ = seconds_left_ < 0 ? estimate : std::min(seconds_left_, estimate);
  const QString text = PromptText(seconds_left_);
  if (Label1->text() == text) return;
  Label1->setText(text);
  Label1->setAccessibleName(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void TForm2::reject() {
  // Every way the user ends the wait comes here; a hide by the program
  // (the read has ended) does not.
  cancelled_ = true;
  QDialog::reject();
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
