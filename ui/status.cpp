// The main window's status line: what the tool is doing and how the last
// action ended. Actions say what they start; the steps report what only
// they know (a failure after three tries, a key not read, a port left
// alone); the outcome is shown once the engine is idle again.
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>

#include "device/step_ports.h"
#include "engine/threadhandler.h"
#include "engine/window_ops.h"
#include "ui/formtm.h"
#include "ui/mainform.h"
#include "ui/status_line.h"

void TForm1::SetStatus(const QString& text) { StatusLine->Show(text); }

void TForm1::BeginActionStatus(const QString& running, StatusOutcome done) {
  // The script before this one has ended (the action found the engine
  // idle): its outcome first, then the new one.
  FinishStatusIfIdle();
  tracking_ = Tracking::Action;
  status_done_ = std::move(done);
  status_outcome_.clear();
  status_failed_ = false;
  selected_at_start_ = ComboBox1->currentIndex() >= 0;
  SetStatus(running);
}

void TForm1::BeginScanStatus() {
  FinishStatusIfIdle();
  tracking_ = Tracking::Scan;
  ports_generation_at_scan_ = ports_generation_;
  scan_notes_.clear();
}

void TForm1::OnStepReport(Threadhandler::StepReport report, const QString& detail) {
  using Threadhandler::StepReport;
  switch (report) {
    case StepReport::NewPortWait:
      SetStatus(QStringLiteral("Подключён преобразователь: ждём %1 с, пока он запустится…")
                    .arg(Protocol::kNewPortPauseMs / 1000));
      break;
    case StepReport::PortSilent:
      scan_notes_ << QStringLiteral("Порт «%1» не ответил и оставлен в покое.").arg(detail);
      break;
    case StepReport::KeyRead:
      status_outcome_ = QStringLiteral("Ключ прочитан.");
      break;
    case StepReport::NoKeyRead:
      // The step cannot tell a wait the user ended from one that ran out.
      status_outcome_ = Form2 && Form2->Cancelled()
                            ? QStringLiteral("Чтение ключа отменено.")
                            : QStringLiteral("Ключ не прочитан: к считывателю не приложили ключ.");
      break;
  }
}

void TForm1::OnScriptAborted(const Threadhandler::ScriptFailure& failure) {
  status_failed_ = true;
  SetStatus(zorbin_ui::FailureText(failure));
}

void TForm1::FinishStatusIfIdle() {
  if (tracking_ == Tracking::None || !Threadhandler::EngineIsIdle()) return;
  const Tracking ended = tracking_;
  tracking_ = Tracking::None;
  if (ended == Tracking::Action) {
    if (status_failed_) return;  // the failure stays on the line
    if (selected_at_start_ && ComboBox1->currentIndex() < 0) {
      const QString gone = ConnectedLabel();
      SetStatus(gone.isEmpty() ? QStringLiteral("Преобразователь отключён; действие не выполнено.")
                               : QStringLiteral("Преобразователь %1 отключён; действие не выполнено.").arg(gone));
    } else if (!status_outcome_.isEmpty()) {
      SetStatus(status_outcome_);
    } else if (status_done_) {
      SetStatus(status_done_());
    }
    return;
  }
  // A scan: news only when the list changed, at the first scan, or when a
  // port was left alone.
  const bool changed = ports_generation_ != ports_generation_at_scan_;
  if (!changed && scan_told_ && scan_notes_.isEmpty()) return;
  scan_told_ = true;
  QString text;
  const int count = ComboBox1->count();
  if (count == 0) {
    text = QStringLiteral("Преобразователь не найден. Подключите его к порту USB компьютера.");
  } else if (count == 1) {
    text = QStringLiteral("Найден преобразователь: %1.").arg(ComboBox1->itemText(0));
  } else {
    text = QStringLiteral("Найдено преобразователей: %1.").arg(count);
  }
  if (!scan_notes_.isEmpty()) text += QLatin1Char(' ') + scan_notes_.join(QLatin1Char(' '));
  // The converter the pages showed is gone: said first, with what of it was
  // not saved, before the window reads another one.
  if (const QString gone = TakeVanishedText(); !gone.isEmpty()) text = gone + QLatin1Char(' ') + text;
  SetStatus(text);
}
