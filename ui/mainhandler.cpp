// The action scripts behind the window's controls.
#include "ui/mainhandler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <string>
#include <vector>

#include "device/action_scripts.h"
#include "device/wire.h"
#include "engine/threadhandler.h"
#include "image/config_file.h"
#include "image/device_image.h"
#include "image/text_forms.h"
#include "ui/controls.h"
#include "ui/formtm.h"
#include "ui/messages.h"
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
  if (mode >= 0 && mode < zd::kModeCount) {
    if (on)
      image.ModeOptions[mode] |= mode_bit;
    else
      image.ModeOptions[mode] &= static_cast<std::uint8_t>(~mode_bit);
  }
  if (on)
    image.ActiveOptions |= active_bit;
  else
    image.ActiveOptions &= static_cast<std::uint8_t>(~active_bit);
}

void LaunchScript(TForm1& form, const std::vector<StepEntry>& steps) {
  WriteScript(steps);
  BeginScript();
  Threadhandler::WakeEngine();
  form.SetTimerScanHandler(&TForm1::TimerScanTimer);
}

void OptionScript(TForm1& form, std::uint8_t selector) { LaunchScript(form, ActionScripts::Option(selector)); }

std::string LineText(const zorbin_ui::TListBox* list, int k) { return list->Line(k).toStdString(); }

// The key lines into Keys (characters 4-19 of each line).
void TakeKeyLines(TForm1& form) {
  for (int k = 0; k < zd::kKeyCount; ++k) {
    const std::string line = LineText(form.ListBox1, k);
    zd::ParseKeyText(line.size() > 3 ? std::string_view(line).substr(3, 16) : std::string_view(), k);
  }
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
  if (Threadhandler::EngineIsIdle()) return true;
  form.SetTimerScanHandler(self);
  return false;
}

void Launch(TForm1& form, std::initializer_list<StepEntry> steps) { LaunchScript(form, std::vector<StepEntry>(steps)); }

void PortScan(TForm1&) {
  // Never deferred: a busy engine simply means the next tick tries again.
  if (!Threadhandler::EngineIsIdle()) return;
  WriteScript(ActionScripts::PortScan());
  BeginScript();
  // No forced repaint of ComboBox1 here. The combo box repaints itself
  // whenever the scan changes its items or selection, and the window thread
  // is back in its event loop at once; a forced repaint redraws unchanged
  // pixels ten times a second, which was nine tenths of the idle tool's
  // processor time.
  Threadhandler::WakeEngine();
}

void Connect(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::ComboBox1Change)) return;
  LaunchScript(form, ActionScripts::Connect());
}

void ModeTab(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::TabControl1Change)) return;
  const int tab = form.TabControl1->TabIndex();
  Image().Mode = static_cast<std::uint8_t>(tab);
  LaunchScript(form, ActionScripts::ModeTab(static_cast<std::uint8_t>(tab)));
}

void OutputPower(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::CheckBox1Click)) return;
  const bool on = form.CheckBox1->isChecked();
  PrepareOption(form, zd::ModeBit::OnPwr, zd::ActiveBit::OnPwr, on);
  OptionScript(form, on ? zd::SetPowerOn : zd::SetPowerOff);
}

void LinePullUp(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::CheckBox3Click)) return;
  const bool on = form.CheckBox3->isChecked();
  PrepareOption(form, zd::ModeBit::PU485, zd::ActiveBit::PU485, on);
  OptionScript(form, on ? zd::SetPullUpOn : zd::SetPullUpOff);
}

void Load120(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::CheckBox2Click)) return;
  const bool on = form.CheckBox2->isChecked();
  PrepareOption(form, zd::ModeBit::LD120, zd::ActiveBit::LD120, on);
  OptionScript(form, on ? zd::SetLoadOn : zd::SetLoadOff);
}

void OutputVoltage(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::ComboBox2Change)) return;
  const int item = form.ComboBox2->currentIndex();
  PrepareOption(form, zd::ModeBit::U_Pwr, zd::ActiveBit::U_Pwr, (item & 1) != 0);
  OptionScript(form, item != 0 ? zd::SetOutput5V : zd::SetOutput3V);
}

void TtlVoltage(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::ComboBox3Change)) return;
  const int item = form.ComboBox3->currentIndex();
  PrepareOption(form, zd::ModeBit::U_TTL, zd::ActiveBit::U_TTL, (item & 1) != 0);
  OptionScript(form, item != 0 ? zd::SetTtl5V : zd::SetTtl3V);
}

void ReadModes(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn4Click)) return;
  LaunchScript(form, ActionScripts::ReadModes());
}

void SaveModes(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn3Click)) return;
  LaunchScript(form, ActionScripts::SaveModes());
}

void ReadKeys(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn11Click)) return;
  LaunchScript(form, ActionScripts::ReadKeys());
}

void SaveKeys(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn12Click)) return;
  const int selected = form.ListBox1->ItemIndex();
  if (selected >= 0) {
    Image().Key = static_cast<std::uint8_t>(selected);
    form.ListBox1->Tag = selected;
  }
  TakeKeyLines(form);
  LaunchScript(form, ActionScripts::SaveKeys());
}

void ReadBaudRates(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn14Click)) return;
  LaunchScript(form, ActionScripts::ReadBaudRates());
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
    return;
  }
  LaunchScript(form, ActionScripts::SaveBaudRates());
}

void ReadKeyThroughReader(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn8Click)) return;
  if (form.Form2) {
    form.Form2->ProgressReset();
    form.Form2->show();
  }
  Image().Mode = 5;
  LaunchScript(form, ActionScripts::ReadKeyThroughReader());
}

void SendOrStopKey(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn9Click)) return;
  Image().Mode = 5;
  if (BitBtn9Caption(form) == QStringLiteral("Отправить")) {
    LaunchScript(form, ActionScripts::SendKey());
  } else {
    LaunchScript(form, ActionScripts::StopKey());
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
  LaunchScript(form, ActionScripts::StopKey());
}

void DeviceReset(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn17Click)) return;
  LaunchScript(form, ActionScripts::DeviceReset());
}

void ReadWholeConfiguration(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BitBtn18Click)) return;
  LaunchScript(form, ActionScripts::ReadWholeConfiguration());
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
    return;
  }
  const int speed = form.ListBox2->ItemIndex();
  if (speed >= 0) Image().Speed = static_cast<std::uint8_t>(speed);

  const std::string path = zd::ConfigFileName(form.PendingSaveName().toStdString());
  std::string write_error;
  if (!zd::WriteConfigurationFile(path, zd::ConfigurationText(), &write_error))
    zorbin_ui::ShowMessageBox(&form, QStringLiteral("Файл не сохранён!"), QString::fromStdString(write_error));
}

void LoadConfiguration(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::LoadConfiguration)) return;
  form.SetTimerScanHandler(&TForm1::TimerScanTimer);
  const zd::LoadResult result = zd::LoadConfigurationFile(form.PendingLoadName().toStdString());
  if (!result.ok) {
    zorbin_ui::ShowErrorReport(&form, QString::fromStdString(result.error));
    return;
  }
  LaunchScript(form, ActionScripts::ShowLoadedConfiguration());
}

void BootLoader(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::BootLoaderAction)) return;
  const std::string path = form.PendingUpdaterName().toStdString();
  // The exchange thread reads the path only in the run script, which starts
  // after this one has ended.
  Winprocess::SetUpdaterPath(path);
  LaunchScript(form, ActionScripts::EnterBootLoader());
  // The device is on its way into the boot loader whatever the file is; only
  // a program is run.
  if (Winprocess::IsUpdaterFile(path)) form.SetTimerScanHandler(&TForm1::RunUpdaterAction);
}

void RunUpdater(TForm1& form) {
  if (!StartOrDefer(form, &TForm1::RunUpdaterAction)) return;
  LaunchScript(form, ActionScripts::RunUpdater());
}

}  // namespace Mainhandler
