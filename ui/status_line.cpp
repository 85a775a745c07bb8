// The status line widget and the texts of step outcomes.
#include "ui/status_line.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QStyle>

#include "base/system_error.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "ui/fonts.h"

namespace zorbin_ui {

namespace zd = Zorbin_data;

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
  setFont(UiFont(12));
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setContentsMargins(4, 0, 4, 0);
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void StatusLine::Show(const QString& text) {
  if (text == this->text()) return;
  setText(text);
  UpdateTooltip();
}

QSize StatusLine::sizeHint() const {
  const QMargins m = contentsMargins();
  return QSize(QLabel::sizeHint().width(), fontMetrics().height() + 6 + m.top() + m.bottom());
}

void StatusLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

void StatusLine::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  UpdateTooltip();
}

void StatusLine::UpdateTooltip() {
  const bool cut = fontMetrics().horizontalAdvance(text()) > contentsRect().width();
  setToolTip(cut ? text() : QString());
}

QString ModeTabName(int mode) {
  static const char* const kNames[] = {"USB-TTL", "Zorbin485", "Zorbin232", "RS232-TTL", "RS232-RS485", "TM"};
  if (mode < 0 || mode > 5) return {};
  return QString::fromUtf8(kNames[mode]);
}

QString WriteName(std::uint8_t selector) {
  switch (selector) {
    case zd::BlockSavedMode:
      return QStringLiteral("сохранённый режим");
    case zd::BlockModeOptions:
      return QStringLiteral("параметры режимов");
    case zd::BlockKeyIndex:
      return QStringLiteral("номер активного ключа");
    case zd::BlockKeysLow:
      return QStringLiteral("ключи 1–4");
    case zd::BlockKeysHigh:
      return QStringLiteral("ключи 5–8");
    case zd::BlockBaudIndex:
      return QStringLiteral("номер активной скорости");
    case zd::BlockBaudTable:
      return QStringLiteral("таблица скоростей");
    case zd::SetPowerOff:
      return QStringLiteral("питание выхода: выкл");
    case zd::SetPowerOn:
      return QStringLiteral("питание выхода: вкл");
    case zd::SetOutput3V:
      return QStringLiteral("напряжение выхода: 3 В");
    case zd::SetOutput5V:
      return QStringLiteral("напряжение выхода: 5 В");
    case zd::SetTtl3V:
      return QStringLiteral("напряжение TTL: 3 В");
    case zd::SetTtl5V:
      return QStringLiteral("напряжение TTL: 5 В");
    case zd::SetLoadOff:
      return QStringLiteral("нагрузка 120 Ом: выкл");
    case zd::SetLoadOn:
      return QStringLiteral("нагрузка 120 Ом: вкл");
    case zd::SetPullUpOff:
      return QStringLiteral("подтяжка линии: выкл");
    case zd::SetPullUpOn:
      return QStringLiteral("подтяжка линии: вкл");
    case zd::SelectorSendKey:
      return QStringLiteral("отправка ключа");
    case zd::SelectorStopKey:
      return QStringLiteral("остановка отправки ключа");
    default:
      break;
  }
  if ((selector & 0x0F) == 0 && selector <= zd::SelectorMode(5))
    return QStringLiteral("выбор режима «%1»").arg(ModeTabName(selector >> 4));
  return QStringLiteral("запрос 0x%1").arg(QString::number(selector, 16).toUpper().rightJustified(2, QLatin1Char('0')));
}

QString FailureText(const Threadhandler::ScriptFailure& failure) {
  using namespace Comand_class;
  QString text;
  switch (failure.code) {
    case StepOpenPort:
      text = QStringLiteral("Порт преобразователя не открылся.");
      break;
    case StepReadBlock:
    case StepReadInfo:
      text = QStringLiteral("Преобразователь не ответил после трёх попыток; чтение прервано.");
      break;
    case StepReadKey:
      text = QStringLiteral("Преобразователь не ответил после трёх попыток; ключ не прочитан.");
      break;
    case StepDeviceCommand:
    case StepConfirmMode:
      text = QStringLiteral("Преобразователь не ответил после трёх попыток; команда не выполнена.");
      break;
    default:
      text = QStringLiteral("Преобразователь не ответил после трёх попыток.");
      break;
  }
  if (!failure.unacknowledged_writes.empty()) {
    QStringList names;
    for (std::uint8_t selector : failure.unacknowledged_writes) names << WriteName(selector);
    text += QStringLiteral(" Не записано: %1.").arg(names.join(QStringLiteral(", ")));
  }
  return text;
}

QString UpdaterRefusalText(Winprocess::UpdaterFileCheck check, const QString& path, int os_error) {
  using Check = Winprocess::UpdaterFileCheck;
  const QString untouched = QStringLiteral("Прибор не переводился в режим загрузчика.");
  switch (check) {
    case Check::Ok:
      break;
    case Check::Missing:
      return QStringLiteral("Файл «%1» не найден.\n\n%2 Выберите файл программы обновления ещё раз.")
          .arg(path, untouched);
    case Check::Inaccessible:
      return QStringLiteral(
                 "Файл «%1» недоступен: %2.\n\n%3 Выберите программу обновления в папке, "
                 "открытой для вашего пользователя.")
          .arg(path, QString::fromStdString(Platform::SystemErrorText(os_error)), untouched);
    case Check::NotAFile:
      return QStringLiteral("«%1» — не файл программы.\n\n%2 Выберите файл программы обновления.").arg(path, untouched);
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
    case Check::NotExecutable:
      return QStringLiteral(
                 "Файл «%1» нельзя запустить: у него нет права на выполнение.\n\n%2 Разрешите "
                 "запуск командой\n    chmod +x \"%1\"\nи выберите файл снова.")
          .arg(path, untouched);
  }
  return {};
}

}  // namespace zorbin_ui
