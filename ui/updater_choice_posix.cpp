// The updater on Linux: an executable ELF image or "#!" script.
#include <QDir>
#include <QFileDialog>

#include "ui/updater_choice.h"

namespace zorbin_ui {

void PrepareUpdaterDialog(QFileDialog& dialog) {
  // A program here is marked by its execute permission, not by its name, and
  // no name pattern says so. A desktop's own dialog takes only the pattern
  // and would list every file under a filter named for programs; Qt's dialog
  // lists what the execute permission allows.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setNameFilter(QStringLiteral("Исполняемые файлы (*)"));
  dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
}

// Each text fills both places in one arg() call: a path that itself contains "%2" is kept as it
// is, where chained calls would put `untouched` into it.
QString ProgramKindRefusal(Winprocess::UpdaterFileCheck check, const QString& path, const QString& untouched) {
  using Check = Winprocess::UpdaterFileCheck;
  switch (check) {
    case Check::WindowsProgram:
      return QStringLiteral(
                 "Файл «%1» — программа для Windows; в этой системе она не запустится.\n\n%2 "
                 "Возьмите у изготовителя программу обновления для Linux или обновите прибор "
                 "с компьютера под Windows.")
          .arg(path, untouched);
    case Check::NotAProgram:
      return QStringLiteral(
                 "Файл «%1» не является программой: это не исполняемый файл ELF и не сценарий, "
                 "начинающийся с «#!».\n\n%2 Выберите файл программы обновления.")
          .arg(path, untouched);
    // CheckUpdaterFile looks at the first bytes before the permission, so an "MZ" file without
    // execute permission gets the Windows text, not this chmod advice.
    case Check::NotExecutable:
      return QStringLiteral(
                 "Файл «%1» нельзя запустить: у него нет права на выполнение.\n\n%2 Разрешите "
                 "запуск командой\n    chmod +x \"%1\"\nи выберите файл снова.")
          .arg(path, untouched);
    // Ok, Missing, Inaccessible and NotAFile end here.
    default:
      return {};
  }
}

}  // namespace zorbin_ui
