// Port problems on Windows: the system's own message text, the bridge's
// driver in Device Manager, and the bridge maker's runtime library that
// drives the CP210x's GPIO.
#include "base/system_error.h"
#include "ui/port_problem_texts.h"

namespace zorbin_ui {

using Threadhandler::PortProblem;

QString SystemPortProblemText(const QString& name, PortProblem problem, int os_error) {
  const QString system_text = QString::fromStdString(Platform::SystemErrorText(os_error));
  switch (problem) {
    case PortProblem::AccessDenied:
      return QStringLiteral(
                 "Нет доступа к порту преобразователя «%1»: %2 (код %3).\n\n"
                 "Запустите программу от имени пользователя, которому доступен этот порт.")
          .arg(name, system_text)
          .arg(os_error);
    case PortProblem::Vanished:
      return QStringLiteral(
                 "Порт преобразователя «%1» исчез сразу после появления.\n\n"
                 "Проверьте кабель и подключите преобразователь заново. Если порт пропадает снова, "
                 "проверьте драйвер моста в Диспетчере устройств (раздел «Порты (COM и LPT)»).")
          .arg(name);
    case PortProblem::GpioUnsupported:
      // The bridge's GPIO is reached through the runtime library of its
      // maker, looked for beside the program and in the system folder.
      return QStringLiteral(
                 "Не загружена библиотека CP210xRuntime.dll, через которую программа управляет "
                 "линией преобразователя «%1» (%2, код %3); преобразователь не показан в списке.\n\n"
                 "Положите CP210xRuntime.dll рядом с программой и подключите преобразователь заново.")
          .arg(name, system_text)
          .arg(os_error);
    case PortProblem::Other:
      // Past a busy port, what stops a COM port on Windows is its driver.
      return QStringLiteral(
                 "Не удалось открыть порт преобразователя «%1»: %2 (код %3).\n\n"
                 "Проверьте в Диспетчере устройств (раздел «Порты (COM и LPT)»), что порт есть и драйвер "
                 "моста установлен без ошибок; если нет, установите драйвер от производителя моста.")
          .arg(name, system_text)
          .arg(os_error);
    default:
      return {};
  }
}

}  // namespace zorbin_ui
