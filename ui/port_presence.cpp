// Which converter the window has read, and what the status line says when it
// goes away: the window may then select another one, and a user who goes on
// saving must know that the next write goes to a different device.
#include <QComboBox>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#include "image/device_image.h"
#include "link/devicesetupz.h"
#include "ui/controls.h"
#include "ui/mainform.h"
#include "ui/qt_window_ops.h"

namespace {

namespace zd = Zorbin_data;

QStringList Lines(const zorbin_ui::TListBox* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->Line(i);
  return lines;
}

QString HexId(const std::uint8_t* id) {
  QString text;
  for (int i = 0; i < 4; ++i) text += QStringLiteral("%1").arg(id[i], 2, 16, QLatin1Char('0')).toUpper();
  return text;
}

// The port as the system names it ("ttyUSB0", "COM7"), from the friendly name.
QString ShortPort(const QString& friendly) {
  const QString port = QString::fromStdString(Devicesetupz::PortNameOf(friendly.toStdString()));
  if (port.isEmpty()) return friendly;
  return QFileInfo(port).fileName();
}

}  // namespace

void TForm1::UpdatePortSelectorName() {
  const int index = ComboBox1->currentIndex();
  const bool boot = index >= 0 && ComboBox1->itemText(index) != zorbin_ui::QtWindowOps::PortOfItem(ComboBox1, index);
  ComboBox1->setAccessibleName(boot ? QStringLiteral("Преобразователь, режим загрузчика")
                                    : QStringLiteral("Преобразователь"));
}

QString TForm1::NoteConnected(const QString& what) {
  const QString before = vanished_text_;
  vanished_text_.clear();
  const int index = ComboBox1->currentIndex();
  if (index < 0) {
    connected_port_.clear();
    saved_mode_ = -1;
    return before.isEmpty() ? what : before + QLatin1Char(' ') + what;
  }
  connected_port_ = zorbin_ui::QtWindowOps::PortOfItem(ComboBox1, index);
  const zd::DeviceImage& image = zd::Image();
  // A boot loader's ID comes in its own identification block, and it has
  // no settings on the pages.
  const bool boot = ComboBox1->itemText(index) != connected_port_;
  connected_id_ = boot ? HexId(image.BootInfo.bytes + zd::InfoOffset::DeviceId) : HexId(image.DeviceId);
  if (boot) {
    saved_mode_ = -1;
  } else {
    NoteSaved(PartAll);
  }
  if (before.isEmpty()) return QStringLiteral("Преобразователь %1: %2").arg(ConnectedLabel(), what);
  return QStringLiteral("%1 Выбран %2: %3").arg(before, ConnectedLabel(), what);
}

void TForm1::NoteSaved(unsigned parts) {
  if (parts & PartKeys) saved_keys_ = Lines(ListBox1);
  if (parts & PartSpeeds) saved_speeds_ = Lines(ListBox2);
  if (parts & PartModes) {
    const zd::DeviceImage& image = zd::Image();
    std::copy(std::begin(image.ModeOptions), std::end(image.ModeOptions), saved_mode_options_.begin());
    saved_mode_ = image.Mode;
  }
}

unsigned TForm1::UnsavedParts() const {
  const zd::DeviceImage& image = zd::Image();
  unsigned parts = 0;
  if (Lines(ListBox1) != saved_keys_) parts |= PartKeys;
  if (Lines(ListBox2) != saved_speeds_) parts |= PartSpeeds;
  const bool options_changed =
      !std::equal(std::begin(image.ModeOptions), std::end(image.ModeOptions), saved_mode_options_.begin());
  // The active mode itself is written as soon as it is chosen; what can wait
  // for "Сохранить" is the stored options, and a mode taken from a file or
  // the memory that the converter does not run yet.
  if (loaded_mode_unsent_ || options_changed) parts |= PartModes;
  return parts;
}

QString TForm1::ConnectedLabel() const {
  if (connected_port_.isEmpty()) return {};
  return QStringLiteral("%1 (ID %2)").arg(ShortPort(connected_port_), connected_id_);
}

QString TForm1::TakeVanishedText() {
  if (connected_port_.isEmpty()) return {};
  for (int i = 0; i < ComboBox1->count(); ++i)
    if (zorbin_ui::QtWindowOps::PortOfItem(ComboBox1, i) == connected_port_) return {};
  QString text = QStringLiteral("Преобразователь %1 отключён.").arg(ConnectedLabel());
  // Only what the pages showed of a converter that runs its main firmware
  // can have been edited.
  const unsigned unsaved = saved_mode_ >= 0 ? UnsavedParts() : 0u;
  if (unsaved != 0) {
    QStringList names;
    if (unsaved & PartModes) names << QStringLiteral("режимы");
    if (unsaved & PartKeys) names << QStringLiteral("ключи");
    if (unsaved & PartSpeeds) names << QStringLiteral("скорости");
    text += QStringLiteral(" Несохранённое потеряно: %1.").arg(names.join(QStringLiteral(", ")));
  }
  connected_port_.clear();
  connected_id_.clear();
  saved_mode_ = -1;
  vanished_text_ = text;
  return text;
}
