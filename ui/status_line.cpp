// The status line widget and the texts of step outcomes.
#include "ui/status_line.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QStyle>
#include <QTextLayout>

#include "base/system_error.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "ui/fonts.h"
#include "ui/updater_choice.h"

namespace zorbin_ui {

namespace zd = Zorbin_data;

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
  setFont(UiFont(11));
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setContentsMargins(4, 0, 4, 0);
  // Port names and system messages go into this line; as plain text, characters such as < are
  // shown and not read as markup.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Showing the same text again changes nothing. The tooltip is worked out last because it measures
// the text just set.
void StatusLine::Show(const QString& text) {
  if (text == this->text()) return;
  setText(text);
  setAccessibleName(text);
  UpdateTooltip();
}

// The height depends on kLines and not on the current text, so the layout does not jump as
// messages get longer or shorter. With a line spacing of 15, a frame width of 1 and no vertical
// margins it is kLines * 15 + 4 + 2.
QSize StatusLine::sizeHint() const {
  const QMargins m = contentsMargins();
  const int frame = 2 * frameWidth();
  return QSize(QLabel::sizeHint().width(), kLines * fontMetrics().lineSpacing() + 4 + frame + m.top() + m.bottom());
}

// Breaks the text into at most kLines lines for the present width. Until the widget has a usable
// width, or when the text is empty, there are no lines and paintEvent draws just the frame.
QStringList StatusLine::ShownLines() const {
  const QString whole = text();
  const int width = contentsRect().width();
  if (whole.isEmpty() || width <= 0) return {};
  QTextLayout layout(whole, font());
  QTextOption option;
  // Breaks between words where it can and inside a word otherwise, so a long path without spaces
  // still stays within the width.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width has to be set before textLength() is read, since it decides how many characters
    // the line takes.
    line.setLineWidth(width);
    // The last permitted line is not cut by the layout: it takes all the remaining text, and
    // elidedText ends it with an ellipsis if that is too wide.
    if (lines.size() == kLines - 1) {
      // The last line takes the rest, shortened when it does not fit.
      const QString rest = whole.mid(line.textStart()).trimmed();
      lines << fontMetrics().elidedText(rest, Qt::ElideRight, width);
      break;
    }
    // Trimming drops the space at which the line was broken.
    lines << whole.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

// Takes the place of QLabel's own painting, which would not shorten the last line, so the frame
// has to be drawn here as well.
void StatusLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect area = contentsRect();
  const QStringList lines = ShownLines();
  const int spacing = fontMetrics().lineSpacing();
  // Centres the block of lines vertically: one line of spacing 16 in an area 40 high starts 12
  // below its top.
  int top = area.top() + (area.height() - static_cast<int>(lines.size()) * spacing) / 2;
  for (const QString& line : lines) {
    style()->drawItemText(&painter, QRect(area.left(), top, area.width(), spacing), Qt::AlignLeft | Qt::AlignVCenter,
                          palette(), isEnabled(), line, foregroundRole());
    top += spacing;
  }
}

void StatusLine::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // A new width can change whether the text fits on one line, so the tooltip is decided again.
  UpdateTooltip();
}

// The test is against a single line, so a text that wraps gets a tooltip even when its lines show
// it completely.
void StatusLine::UpdateTooltip() {
  const bool one_line = fontMetrics().horizontalAdvance(text()) <= contentsRect().width();
  setToolTip(one_line ? QString() : text());
}

// The position in the table is the mode number, so its order must stay in step with the device's
// modes: 0 is USB-TTL and 5 is TM. Other numbers give an empty name.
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
  // Mode selectors carry the mode in the high four bits and zero in the low four: 0x30 >> 4 is 3,
  // RS232-TTL. The switch comes first, so a selector with a name of its own is not taken for a
  // mode.
  if ((selector & 0x0F) == 0 && selector <= zd::SelectorMode(5))
    return QStringLiteral("выбор режима «%1»").arg(ModeTabName(selector >> 4));
  // Anything else is shown as two upper-case hex digits, padded with a zero: 10 becomes 0x0A.
  return QStringLiteral("запрос 0x%1").arg(QString::number(selector, 16).toUpper().rightJustified(2, QLatin1Char('0')));
}

// The step that failed chooses the first sentence. Writes left unacknowledged are added whatever
// the step was, so the user learns which settings the device may not hold.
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
    // Names keep the order of the list, and a selector that occurs twice is named twice.
    for (std::uint8_t selector : failure.unacknowledged_writes) names << WriteName(selector);
    text += QStringLiteral(" Не записано: %1.").arg(names.join(QStringLiteral(", ")));
  }
  return text;
}

QString UpdaterRefusalText(Winprocess::UpdaterFileCheck check, const QString& path, int os_error) {
  using Check = Winprocess::UpdaterFileCheck;
  // Put into the refusals so that the user knows the device is still in its normal mode.
  const QString untouched = QStringLiteral("Прибор не переводился в режим загрузчика.");
  switch (check) {
    // An accepted file leaves the switch and gives an empty text, which means there is no refusal.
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
    // These three share one helper, which gets the check itself and can word each kind
    // differently.
    case Check::WindowsProgram:
    case Check::NotAProgram:
    case Check::NotExecutable:
      return ProgramKindRefusal(check, path, untouched);
  }
  return {};
}

QString UpdaterEndText(const QString& name, const Winprocess::UpdaterEnd& end, bool boot_answers) {
  const QString after = boot_answers ? QStringLiteral(" Прибор остаётся в режиме загрузчика.") : QString();
  if (end.seen && !end.exited)
    return QStringLiteral("Обновление не удалось: программа обновления «%1» прервана сигналом %2.")
               .arg(name)
               .arg(end.status) +
           after;
  if (end.seen && end.status != 0)
    return QStringLiteral("Обновление не удалось: программа обновления «%1» завершилась с кодом %2.")
               .arg(name)
               .arg(end.status) +
           after;
  if (boot_answers)
    return QStringLiteral(
               "Обновление не удалось: программа обновления «%1» завершилась, но прибор остаётся в режиме "
               "загрузчика.")
        .arg(name);
  return QStringLiteral("Программа обновления «%1» завершилась.").arg(name);
}

QString ResetOutcomeText(bool boot_answers, bool ack_lost) {
  if (boot_answers) return QStringLiteral("Прибор не перезапустился в основную программу: отвечает загрузчик.");
  if (ack_lost)
    return QStringLiteral(
        "Подтверждение перезапуска не пришло; после ожидания загрузчик не отвечает, прибор "
        "подключается снова.");
  return QStringLiteral("Прибор перезапущен.");
}

QString BootCommandText(bool ack_lost) {
  if (ack_lost)
    return QStringLiteral(
        "Команда перехода в режим загрузчика отправлена, подтверждение не пришло; что отвечает, "
        "будет проверено после программы обновления.");
  return QStringLiteral("Прибор в режиме загрузчика.");
}

}  // namespace zorbin_ui
