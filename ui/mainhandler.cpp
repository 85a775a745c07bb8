// The action scripts behind the window's controls.
#include "ui/mainhandler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>
#include <QTabWidget>

#include <string>
#include <vector>

#include "device/action_scripts.h"
#include "device/step_ports.h"
#include "device/wire.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "image/config_file.h"
#include "image/device_image.h"
#include "image/text_forms.h"
#include "link/devicesetupz.h"
#include "ui/controls.h"
#include "ui/formtm.h"
#include "ui/messages.h"
#include "ui/status_line.h"
#include "update/winprocess.h"

namespace Mainhandler {

using namespace Comand_class;
namespace zd = Zorbin_data;

namespace {

zd::DeviceImage& Image() { return zd::Image(); }

// The caption the key-send action reads. A desktop may add keyboard
// accelerators ("&") to button texts; they are not part of the caption.
QString BitBtn9Caption(const TForm1& form) { return form.BitBtn9->text().remove(QLatin1Char('&')); }

bool SendingKey(const TForm1& form) { return BitBtn9Caption(form) == QStringLiteral("Остановить"); }

// One option of the mode whose tab is shown, into its ModeOptions byte and
// into ActiveOptions.
void PrepareOption(TForm1& form, std::uint8_t mode_bit, std::uint8_t active_bit, bool on) {
  const int mode = form.TabControl1->TabIndex();
  zd::DeviceImage& image = Image();
  if (mode >= 0 && mode < zd::kModeCount)
    image.ModeOptions[mode] = zd::WithOption(image.ModeOptions[mode], mode_bit, on);
  image.ActiveOptions = zd::WithOption(image.ActiveOptions, active_bit, on);
}

void LaunchScript(TForm1& form, const std::vector<StepEntry>& steps) {
  WriteScript(steps);
  BeginScript();
  Threadhandler::WakeEngine();
  form.SetTimerScanHandler(&TForm1::TimerScanTimer);
}

// The same, telling the status line what runs now and what it says once the
// script has ended without a failure.
// What a restart or an update came to, for the reconnection that follows
// it: the connect's own words would otherwise replace it on the line at
// once. Set when its script's outcome is told, taken by the end of the
// connect that follows; any other action drops it.
QString g_carried_outcome;

TForm1::StatusOutcome Carried(TForm1::StatusOutcome outcome) {
  return [outcome] {
    g_carried_outcome = outcome();
    return g_carried_outcome;
  };
}

// `text` alone, or `short_text` after the carried outcome (the line has
// room for two lines).
QString WithCarried(const QString& text, const QString& short_text) {
  const QString carried = g_carried_outcome;
  g_carried_outcome.clear();
  return carried.isEmpty() ? text : carried + QLatin1Char(' ') + short_text;
}

void LaunchScript(TForm1& form, const std::vector<StepEntry>& steps, const QString& running, TForm1::StatusOutcome done,
                  bool takes_carried = false) {
  form.BeginActionStatus(running, std::move(done));
  if (!takes_carried) g_carried_outcome.clear();
  LaunchScript(form, steps);
}

TForm1::StatusOutcome Says(const QString& text) {
  return [text] { return text; };
}

// While the tab shows a loaded mode that the converter is not running, an
// option belongs to that mode's stored options only: a setting sent now
// would change the mode the converter runs. The next modes save stores it.
bool KeptForUnsentMode(TForm1& form, std::uint8_t mode_bit, bool on, std::uint8_t selector) {
  const int mode = form.TabControl1->TabIndex();
  if (!form.LoadedModeUnsent() || mode != Image().Mode || mode < 0 || mode >= zd::kModeCount) return false;
  std::uint8_t& options = Image().ModeOptions[mode];
  options = zd::WithOption(options, mode_bit, on);
  form.SetTimerScanHandler(&TForm1::TimerScanTimer);
  form.SetStatus(
      QStringLiteral("Не отправлено в прибор (%1): режим «%2» в нём ещё не выбран. Запишется кнопкой «Сохранить».")
          .arg(zorbin_ui::WriteName(selector), zorbin_ui::ModeTabName(mode)));
  return true;
}

void OptionScript(TForm1& form, std::uint8_t selector) {
  const QString done = QStringLiteral("Записано в прибор: %1.").arg(zorbin_ui::WriteName(selector));
  LaunchScript(form, ActionScripts::Option(selector), QStringLiteral("Запись в прибор…"), [&form, done] {
    form.NoteSaved(TForm1::PartModes);
    return done;
  });
}

// One option control's change, once the engine is idle: the option into the
// image and its setting sent, or kept for a loaded mode not sent yet.
void ApplyOption(TForm1& form, std::uint8_t mode_bit, std::uint8_t active_bit, bool on, std::uint8_t selector) {
  if (KeptForUnsentMode(form, mode_bit, on, selector)) return;
  PrepareOption(form, mode_bit, active_bit, on);
  OptionScript(form, selector);
}

QString FileName(const QString& path) { return QFileInfo(path).fileName(); }

std::string LineText(const zorbin_ui::TListBox* list, int k) { return list->Line(k).toStdString(); }

// The key lines into Keys.
void TakeKeyLines(TForm1& form) {
  for (int k = 0; k < zd::kKeyCount; ++k) zd::ParseKeyLine(LineText(form.ListBox1, k), k);
}

// The baud-rate lines into Speeds; false with `error` at the first line
// whose numbers do not convert.
bool TakeSpeedLines(TForm1& form, std::string* error) {
  for (int k = 0; k < zd::kSpeedCount; ++k) {
    if (!zd::ParseSpeedLine(LineText(form.ListBox2, k), k, error)) return false;
  }
  return true;
}

}  // namespace

bool StartOrDefer(TForm1& form, TForm1::Handler self) {
  if (Threadhandler::EngineIsIdle()) {
    form.SettleEndedScript();
    return true;
  }
  form.SetTimerScanHandler(self);
  return false;
}

void Launch(TForm1& form, std::initializer_list<StepEntry> steps) { LaunchScript(form, std::vector<StepEntry>(steps)); }

void PortScan(TForm1& form) {
  // Never deferred: a busy engine simply means the next tick tries again.
  if (!Threadhandler::EngineIsIdle()) return;
  form.BeginScanStatus();
  WriteScript(ActionScripts::PortScan());
  BeginScript();
  // ComboBox1 repaints itself when the scan changes its items or selection;
  // a forced repaint here would redraw unchanged pixels ten times a second.
  Threadhandler::WakeEngine();
}

void Connect(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::ComboBox1Change)) return;
  form.SetLoadedModeUnsent(false);
  LaunchScript(
      form, ActionScripts::Connect(), QStringLiteral("Чтение настроек преобразователя…"),
      [&form] {
        // Which converter was read, by port and ID: after another one went
        // away the window has chosen this one, and the next save goes to it.
        if (form.PageControl1->indexOf(form.TabSheet2) >= 0) {
          const QString read = form.NoteConnected(QStringLiteral("настройки прочитаны."));
          return WithCarried(read, read);
        }
        if (form.BitBtn16->isEnabled())
          return WithCarried(form.NoteConnected(QStringLiteral("режим загрузчика, доступны только служебные кнопки.")),
                             QStringLiteral("Прибор в режиме загрузчика: только служебные кнопки."));
        form.NoteConnected(QString());
        const QString none = QStringLiteral("Преобразователь не выбран.");
        return WithCarried(none, none);
      },
      /*takes_carried=*/true);
}

void ModeTab(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::TabControl1Change)) return;
  const int tab = form.TabControl1->TabIndex();
  Image().Mode = static_cast<std::uint8_t>(tab);
  form.SetLoadedModeUnsent(false);
  LaunchScript(form, ActionScripts::ModeTab(static_cast<std::uint8_t>(tab)), QStringLiteral("Выбор режима…"),
               [&form, tab] {
                 form.NoteSaved(TForm1::PartModes);
                 return QStringLiteral("Выбран режим «%1».").arg(zorbin_ui::ModeTabName(tab));
               });
}

void OutputPower(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::CheckBox1Click)) return;
  const bool on = form.CheckBox1->isChecked();
  ApplyOption(form, zd::ModeBit::OnPwr, zd::ActiveBit::OnPwr, on, on ? zd::SetPowerOn : zd::SetPowerOff);
}

void LinePullUp(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::CheckBox3Click)) return;
  const bool on = form.CheckBox3->isChecked();
  ApplyOption(form, zd::ModeBit::PU485, zd::ActiveBit::PU485, on, on ? zd::SetPullUpOn : zd::SetPullUpOff);
}

void Load120(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::CheckBox2Click)) return;
  const bool on = form.CheckBox2->isChecked();
  ApplyOption(form, zd::ModeBit::LD120, zd::ActiveBit::LD120, on, on ? zd::SetLoadOn : zd::SetLoadOff);
}

void OutputVoltage(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::ComboBox2Change)) return;
  const int item = form.ComboBox2->currentIndex();
  ApplyOption(form, zd::ModeBit::U_Pwr, zd::ActiveBit::U_Pwr, (item & 1) != 0,
              item != 0 ? zd::SetOutput5V : zd::SetOutput3V);
}

void TtlVoltage(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::ComboBox3Change)) return;
  const int item = form.ComboBox3->currentIndex();
  ApplyOption(form, zd::ModeBit::U_TTL, zd::ActiveBit::U_TTL, (item & 1) != 0, item != 0 ? zd::SetTtl5V : zd::SetTtl3V);
}

void ReadModes(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn4Click)) return;
  form.SetLoadedModeUnsent(false);
  LaunchScript(form, ActionScripts::ReadModes(), QStringLiteral("Чтение режимов…"), [&form] {
    form.NoteSaved(TForm1::PartModes);
    return QStringLiteral("Режимы прочитаны из прибора.");
  });
}

void SaveModes(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn3Click)) return;
  const std::uint8_t mode = Image().Mode;
  if (form.LoadedModeUnsent() && mode < zd::kModeCount) {
    // The store of the saved mode takes the device's active mode; a mode
    // loaded from a file is made active first, with the mode tab's request.
    // Only a save that went through puts it there: after a failed one the
    // next save selects it again.
    const QString done =
        QStringLiteral("Режим «%1» выбран, режимы записаны в прибор.").arg(zorbin_ui::ModeTabName(mode));
    LaunchScript(form, ActionScripts::SaveModesSelecting(mode), QStringLiteral("Запись режимов…"), [&form, done] {
      form.SetLoadedModeUnsent(false);
      form.NoteSaved(TForm1::PartModes);
      return done;
    });
    return;
  }
  LaunchScript(form, ActionScripts::SaveModes(), QStringLiteral("Запись режимов…"), [&form] {
    form.NoteSaved(TForm1::PartModes);
    return QStringLiteral("Режимы записаны в прибор.");
  });
}

void ReadKeys(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn11Click)) return;
  LaunchScript(form, ActionScripts::ReadKeys(), QStringLiteral("Чтение ключей…"), [&form] {
    form.NoteSaved(TForm1::PartKeys);
    return QStringLiteral("Ключи прочитаны из прибора.");
  });
}

void SaveKeys(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn12Click)) return;
  const int selected = form.ListBox1->ItemIndex();
  if (selected >= 0) {
    Image().Key = static_cast<std::uint8_t>(selected);
    form.ListBox1->Tag = selected;
  }
  TakeKeyLines(form);
  LaunchScript(form, ActionScripts::SaveKeys(), QStringLiteral("Запись ключей…"), [&form] {
    form.MarkActiveLines();
    form.NoteSaved(TForm1::PartKeys);
    return QStringLiteral("Ключи записаны в прибор.");
  });
}

void ReadBaudRates(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn14Click)) return;
  LaunchScript(form, ActionScripts::ReadBaudRates(), QStringLiteral("Чтение скоростей…"), [&form] {
    form.NoteSaved(TForm1::PartSpeeds);
    return QStringLiteral("Скорости прочитаны из прибора.");
  });
}

void SaveBaudRates(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn15Click)) return;
  const int selected = form.ListBox2->ItemIndex();
  if (selected >= 0) Image().Speed = static_cast<std::uint8_t>(selected);
  form.ListBox2->Tag = selected;
  std::string error;
  if (!TakeSpeedLines(form, &error)) {
    // A deferred save that cannot convert must not be retried every tick.
    form.SetTimerScanHandler(&TForm1::TimerScanTimer);
    zorbin_ui::ShowErrorReport(&form, QString::fromStdString(error));
    form.SetStatus(QStringLiteral("Скорости не записаны: %1").arg(QString::fromStdString(error)));
    return;
  }
  LaunchScript(form, ActionScripts::SaveBaudRates(), QStringLiteral("Запись скоростей…"), [&form] {
    form.MarkActiveLines();
    form.NoteSaved(TForm1::PartSpeeds);
    return QStringLiteral("Скорости записаны в прибор.");
  });
}

void ReadKeyThroughReader(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn8Click)) return;
  if (form.Form2) {
    form.Form2->ProgressReset();
    form.Form2->show();
  }
  Image().Mode = 5;
  form.SetLoadedModeUnsent(false);
  // The step tells whether a key came; without its word the key was not read.
  LaunchScript(form, ActionScripts::ReadKeyThroughReader(),
               QStringLiteral("Чтение ключа: приложите ключ к считывателю…"),
               Says(QStringLiteral("Ключ не прочитан.")));
}

void SendOrStopKey(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn9Click)) return;
  Image().Mode = 5;
  form.SetLoadedModeUnsent(false);
  if (BitBtn9Caption(form) == QStringLiteral("Отправить")) {
    LaunchScript(form, ActionScripts::SendKey(), QStringLiteral("Отправка ключа…"),
                 Says(QStringLiteral("Прибор отправляет ключ.")));
  } else {
    LaunchScript(form, ActionScripts::StopKey(), QStringLiteral("Остановка отправки ключа…"),
                 Says(QStringLiteral("Отправка ключа остановлена.")));
  }
}

void StopSendingOnSelection(TForm1& form) {
  if (!SendingKey(form)) {
    // Deferred while the key was being sent, and meanwhile the sending has
    // ended: nothing is left to stop, and the scan must get its timer back.
    if (form.TimerScanHandler() == &TForm1::ListBox1Click) form.SetTimerScanHandler(&TForm1::TimerScanTimer);
    return;
  }
  if (!StartOrDefer(form, &TForm1::ListBox1Click)) return;
  Image().Mode = 5;
  form.SetLoadedModeUnsent(false);
  LaunchScript(form, ActionScripts::StopKey(), QStringLiteral("Остановка отправки ключа…"),
               Says(QStringLiteral("Отправка ключа остановлена.")));
}

void DeviceReset(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn17Click)) return;
  LaunchScript(form, ActionScripts::DeviceReset(), QStringLiteral("Перезапуск прибора: ждём, пока он появится снова…"),
               [] {
                 // Judged by what answered after the restart wait, not by
                 // the acknowledgement alone, which a restarting converter
                 // may never finish sending.
                 return zorbin_ui::ResetOutcomeText(Protocol::SelectedPortMode() == "Boot", Protocol::RestartAckLost());
               });
}

void ReadWholeConfiguration(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn18Click)) return;
  // The script shows the saved mode, which the converter need not be
  // running: judged like a mode loaded from a file.
  const int device_mode = form.DeviceMode();
  form.SetLoadedModeUnsent(false);
  LaunchScript(form, ActionScripts::ReadWholeConfiguration(), QStringLiteral("Чтение конфигурации из памяти…"),
               [&form, device_mode] {
                 form.JudgeLoadedMode(device_mode);
                 form.NoteSaved(TForm1::PartAll);
                 return QStringLiteral("Конфигурация прочитана из памяти прибора.");
               });
}

void SaveConfiguration(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::SaveConfiguration)) return;
  form.SetTimerScanHandler(&TForm1::TimerScanTimer);
  const int key = form.ListBox1->ItemIndex();
  if (key >= 0) Image().Key = static_cast<std::uint8_t>(key);
  TakeKeyLines(form);
  std::string error;
  if (!TakeSpeedLines(form, &error)) {
    zorbin_ui::ShowErrorReport(&form, QString::fromStdString(error));
    form.SetStatus(QStringLiteral("Файл не сохранён: %1").arg(QString::fromStdString(error)));
    return;
  }
  const int speed = form.ListBox2->ItemIndex();
  if (speed >= 0) Image().Speed = static_cast<std::uint8_t>(speed);

  const std::string path = zd::ConfigFileName(form.PendingSaveName().toStdString());
  const QString shown = QString::fromStdString(path);
  std::string write_error;
  if (!zd::WriteConfigurationFile(path, zd::ConfigurationText(), &write_error)) {
    zorbin_ui::ShowMessageBox(&form, QStringLiteral("Файл не сохранён!"), QString::fromStdString(write_error));
    form.SetStatus(
        QStringLiteral("Файл «%1» не сохранён: %2.").arg(FileName(shown), QString::fromStdString(write_error)));
    return;
  }
  form.SetStatus(QStringLiteral("Настройки сохранены в файл «%1».").arg(FileName(shown)));
}

void LoadConfiguration(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::LoadConfiguration)) return;
  form.SetTimerScanHandler(&TForm1::TimerScanTimer);
  const QString name = FileName(form.PendingLoadName());
  const int device_mode = form.DeviceMode();
  const zd::LoadResult result = zd::LoadConfigurationFile(form.PendingLoadName().toStdString());
  if (!result.ok) {
    // The conversion's own words, and where in the file they apply.
    QString error = QString::fromStdString(result.error);
    if (result.line > 0) error = QStringLiteral("Строка %1: %2").arg(result.line).arg(error);
    zorbin_ui::ShowErrorReport(&form, error);
    form.SetStatus(QStringLiteral("Файл «%1» не загружен, настройки не изменены. %2").arg(name, error));
    return;
  }
  form.JudgeLoadedMode(device_mode);
  // A value the file format converts (the low bits, the whole hundreds, the
  // digit pairs) is loaded, and the user told what it became before it can
  // go to the converter as something the file did not say.
  QString converted;
  for (const zd::FileFinding& f : result.findings)
    converted +=
        (converted.isEmpty() ? QString() : QStringLiteral("; ")) + QString::fromStdString(zd::RussianConversionText(f));
  if (!converted.isEmpty()) converted = QStringLiteral(" Значения преобразованы: %1.").arg(converted);
  LaunchScript(form, ActionScripts::ShowLoadedConfiguration(), QStringLiteral("Загрузка настроек из файла…"),
               Says(QStringLiteral("Настройки загружены из файла «%1».%2 В прибор они не записаны: нажмите "
                                   "«Сохранить» на страницах.")
                        .arg(name, converted)));
}

void BootLoader(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BootLoaderAction)) return;
  const std::string path = form.PendingUpdaterName().toStdString();
  // Before the device is told anything: a program that cannot start would
  // leave the converter in its boot loader with nothing to update it.
  const Winprocess::UpdaterFileCheck check = Winprocess::CheckUpdaterFile(path);
  if (check != Winprocess::UpdaterFileCheck::Ok) {
    form.SetTimerScanHandler(&TForm1::TimerScanTimer);
    const QString shown = QString::fromStdString(path);
    zorbin_ui::ShowErrorReport(&form, zorbin_ui::UpdaterRefusalText(check, shown, Winprocess::LastCheckError()));
    form.SetStatus(QStringLiteral("Обновление не начато: файл «%1» здесь не запустится.").arg(FileName(shown)));
    return;
  }
  // The exchange thread reads the path only in the run script, which starts
  // after this one has ended.
  Winprocess::SetUpdaterPath(path);
  // The updater takes no arguments; its environment names the converter.
  const int selected = form.ComboBox1->currentIndex();
  const std::vector<std::string>& ports = Protocol::PortList();
  Winprocess::SetUpdaterPort(selected >= 0 && static_cast<std::size_t>(selected) < ports.size()
                                 ? Devicesetupz::PortNameOf(ports[static_cast<std::size_t>(selected)])
                                 : std::string());
  LaunchScript(form, ActionScripts::EnterBootLoader(), QStringLiteral("Перевод прибора в режим загрузчика…"),
               [] { return zorbin_ui::BootCommandText(Protocol::RestartAckLost()); });
  form.SetTimerScanHandler(&TForm1::RunUpdaterAction);
}

void RunUpdater(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::RunUpdaterAction)) return;
  const QString name = FileName(QString::fromStdString(Winprocess::UpdaterPath()));
  LaunchScript(
      form, ActionScripts::RunUpdater(),
      QStringLiteral("Работает программа обновления «%1»; по её окончании прибор будет подключён снова…").arg(name),
      Carried([name]() -> QString {
        if (const int error = Winprocess::LastStartError())
          return QStringLiteral("Программа обновления «%1» не запустилась (код %2).").arg(name).arg(error);
        // The step after the updater has asked the boot loader whether it
        // still answers.
        return zorbin_ui::UpdaterEndText(name, Winprocess::LastUpdaterEnd(), Protocol::SelectedPortMode() == "Boot");
      }));
}

}  // namespace Mainhandler
