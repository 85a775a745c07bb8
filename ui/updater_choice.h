// What the updater must be on this system, for the window: how its file
// dialog is set up, and how a refused file's kind is told. One file per
// platform: updater_choice_posix.cpp, updater_choice_win32.cpp.
#pragma once

#include <QString>

#include "update/winprocess.h"

class QFileDialog;

namespace zorbin_ui {

// Sets the updater's file dialog to offer the programs of this system.
void PrepareUpdaterDialog(QFileDialog& dialog);

// Why a file of kind `check` (one the system-independent texts do not cover:
// not a program of this system, or not executable) is refused, with `path`
// and `untouched` (what was not done to the device) in it. Empty for the
// other kinds.
QString ProgramKindRefusal(Winprocess::UpdaterFileCheck check, const QString& path, const QString& untouched);

}  // namespace zorbin_ui
