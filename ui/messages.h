// Message boxes of the window thread. None of them runs a nested event loop:
// the port-scan timer keeps ticking behind them and the handler that showed
// one has already returned, so a box can never run an action twice.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace zorbin_ui {

// The application's title in every box.
QString ApplicationTitle();

// A plain message with an OK button, modal to `parent`'s window; deleted
// when closed. Returns the box (already shown).
QMessageBox* ShowMessageBox(QWidget* parent, const QString& text, const QString& details = {});

// The general error report: an error that ended an action, with its text.
QMessageBox* ShowErrorReport(QWidget* parent, const QString& text);

}  // namespace zorbin_ui
