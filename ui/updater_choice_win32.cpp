// The updater on Windows: a program (an "MZ" image), by custom named *.exe.
#include <QDir>
#include <QFileDialog>

#include "ui/updater_choice.h"

namespace zorbin_ui {

void PrepareUpdaterDialog(QFileDialog& dialog) {
  dialog.setNameFilter(QStringLiteral("Update (*.exe)"));
  dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
}

QString ProgramKindRefusal(Winprocess::UpdaterFileCheck check, const QString& path, const QString& untouched) {
  using Check = Winprocess::UpdaterFileCheck;
  switch (check) {
    case Check::WindowsProgram:  // never the answer here: every program is one
    case Check::NotAProgram:
      return QStringLiteral(
                 "Файл «%1» не является программой Windows (файлом .exe).\n\n%2 Выберите файл "
                 "программы обновления.")
          .arg(path, untouched);
    case Check::NotExecutable:
      return QStringLiteral("Файл «%1» нельзя запустить.\n\n%2 Выберите файл программы обновления.")
          .arg(path, untouched);
    default:
      return {};
  }
}

}  // namespace zorbin_ui
