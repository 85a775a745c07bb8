// The status line at the bottom of the main window, and the texts it shows
// for what the steps report: which writes a failed script left
// unacknowledged, why an updater file is refused.
#pragma once

#include <QLabel>
#include <QString>

#include <cstdint>

#include "engine/window_ops.h"
#include "update/winprocess.h"

namespace zorbin_ui {

// One line of text over the window's width. A text too long for the line is
// shown shortened with "…" and in full as the tooltip; the label's own text
// (what assistive technologies read) is always the whole text.
class StatusLine : public QLabel {
  Q_OBJECT
 public:
  explicit StatusLine(QWidget* parent = nullptr);
  void Show(const QString& text);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateTooltip();
};

// The name of the mode whose tab index is `mode` ("RS232-TTL"), or "" when
// there is no such tab.
QString ModeTabName(int mode);

// What a write request of `selector` would have changed in the device, in a
// few words ("параметры режимов", "выбор режима «TM»").
QString WriteName(std::uint8_t selector);

// The status line after the dispatcher gave up on a script.
QString FailureText(const Threadhandler::ScriptFailure& failure);

// Why the chosen updater is refused, and what to do about it (a message box
// text; the device has not been touched).
QString UpdaterRefusalText(Winprocess::UpdaterFileCheck check, const QString& path, int os_error);

}  // namespace zorbin_ui
