// The status line at the bottom of the main window, and the texts it shows
// for what the steps report: which writes a failed script left
// unacknowledged, why an updater file is refused.
#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "engine/window_ops.h"
#include "update/winprocess.h"

namespace zorbin_ui {

// Two lines of text over the window's width. A long text is broken at its
// blanks onto the second line; a text longer than both is shown shortened
// with "…" at the end of the second. The whole text is always the label's
// own text and its accessible name (what assistive technologies read), and
// the tooltip whenever it does not fit on one line.
class StatusLine : public QLabel {
  Q_OBJECT
 public:
  static constexpr int kLines = 2;

  explicit StatusLine(QWidget* parent = nullptr);
  void Show(const QString& text);
  QSize sizeHint() const override;
  // The lines as they are painted at the present width.
  QStringList ShownLines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateTooltip();
};

// The caption of the mode tab `mode` ("RS232-TTL"), for the tab strip and
// the status line; "" when there is no such tab.
QString ModeTabName(int mode);

// What a write request of `selector` would have changed in the device, in a
// few words ("параметры режимов", "выбор режима «TM»").
QString WriteName(std::uint8_t selector);

// The status line after the dispatcher gave up on a script.
QString FailureText(const Threadhandler::ScriptFailure& failure);

// Why the chosen updater is refused, and what to do about it (a message box
// text; the device has not been touched).
QString UpdaterRefusalText(Winprocess::UpdaterFileCheck check, const QString& path, int os_error);

// The status line once the updater `name` has ended (`end`) and the boot
// loader was asked whether it still answers: success only for an updater
// that exited 0 with the boot loader gone.
QString UpdaterEndText(const QString& name, const Winprocess::UpdaterEnd& end, bool boot_answers);
// The status line after the device reset: judged by what answered after the
// restart wait, the acknowledgement of the restart lost or not.
QString ResetOutcomeText(bool boot_answers, bool ack_lost);
// The status line after the restart into the boot loader, before the
// updater runs.
QString BootCommandText(bool ack_lost);

}  // namespace zorbin_ui
