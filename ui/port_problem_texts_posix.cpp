// Port problems on Linux: the dialout group, brltty claiming the bridge, the
// udev rule that opens the bridge's GPIO, and the kernel driver's GPIO.
#include "base/system_error.h"
#include "link/devicesetupz.h"
#include "ui/port_problem_texts.h"

namespace zorbin_ui {

using Threadhandler::PortProblem;

QString SystemPortProblemText(const QString& name, PortProblem problem, int os_error) {
  const QString system_text = QString::fromStdString(Platform::SystemErrorText(os_error));
  switch (problem) {
    case PortProblem::AccessDenied:
      return QStringLiteral(
                 "Нет доступа к порту преобразователя «%1».\n\n"
                 "Добавьте пользователя в группу dialout:\n"
                 "    sudo usermod -aG dialout $USER\n"
                 "затем выйдите из системы и войдите снова: новая группа действует только после "
                 "повторного входа.")
          .arg(name);
    case PortProblem::Vanished:
      return QStringLiteral(
                 "Порт преобразователя «%1» исчез сразу после появления.\n\n"
                 "Так бывает, когда служба брайлевских дисплеев brltty захватывает преобразователь. "
                 "Если дисплей Брайля не используется, удалите её:\n"
                 "    sudo apt remove brltty\n"
                 "и подключите преобразователь заново.")
          .arg(name);
    case PortProblem::GpioNoAccess:
      return QStringLiteral(
                 "Нет доступа к GPIO моста CP210x преобразователя «%1» (%2, код %3): без него программа "
                 "не может управлять линией преобразователя, и он не показан в списке.\n\n"
                 "Доступ к GPIO моста даёт правило udev 60-zorbin.rules из пакета программы. Если "
                 "программа установлена не из пакета, скопируйте его в /etc/udev/rules.d и выполните:\n"
                 "    sudo udevadm control --reload-rules && sudo udevadm trigger\n"
                 "затем подключите преобразователь заново. Правило открывает GPIO группе dialout и "
                 "пользователю, вошедшему в систему локально.")
          .arg(name, system_text)
          .arg(os_error);
    case PortProblem::GpioUnsupported:
      return QStringLiteral(
                 "У моста CP210x преобразователя «%1» нет GPIO в драйвере ядра Linux: драйвер "
                 "поддерживает GPIO только у CP2102N, CP2104, CP2105 и CP2108. Без GPIO программа не "
                 "может управлять линией преобразователя, и он не показан в списке.")
          .arg(name);
    case PortProblem::NoGpio3Chip:
    case PortProblem::NoGpio3Lines:
    case PortProblem::NoGpio3Taken: {
      const QString why =
          problem == PortProblem::NoGpio3Chip
              ? QStringLiteral(
                    "драйвер ядра не создаёт для этой модели моста GPIO (у простого CP2102 его нет; GPIO есть у "
                    "CP2102N, CP2104, CP2105 и CP2108)")
          : problem == PortProblem::NoGpio3Lines
              ? QStringLiteral("у GPIO моста нет линии 3 (у каждого порта CP2105 только 2 или 3 линии)")
              : QStringLiteral(
                    "ядро отмечает GPIO3 как занятый: по конфигурации моста этот вывод выполняет другую функцию, и "
                    "запись в него не доходит до вывода");
      return QStringLiteral(
                 "Мост CP210x преобразователя «%1» не даёт GPIO3 в Linux: %2. Без GPIO3 программа не может "
                 "управлять линией преобразователя, и он не показан в списке.\n\n"
                 "Проверить это можно командами:\n"
                 "    ls /sys/class/tty/%3/device/../gpio*\n"
                 "    gpioinfo")
          .arg(name, why, QString::fromStdString(Devicesetupz::PortNameOf(name.toStdString())));
    }
    default:
      return {};
  }
}

}  // namespace zorbin_ui
