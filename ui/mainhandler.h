// Mainhandler: every device operation the user can ask for, and every tick
// of the port-scan timer, as a CommandScript handed to the exchange thread.
// Each action runs on the window thread and follows start-or-defer: with the
// engine busy it leaves itself in the timer's one handler slot and runs again
// on a later tick; with the engine idle it prepares the DeviceImage, writes
// its script, starts it and gives the timer back to the port scan.
#pragma once

#include <initializer_list>

#include "engine/comand_class.h"
#include "ui/mainform.h"

namespace Mainhandler {

// True when the engine is idle and the action may go on; otherwise the
// timer now holds `self`.
bool StartOrDefer(TForm1& form, TForm1::Handler self);
// Writes `steps` from entry 0, starts the script, wakes the engine and puts
// the port scan back into the timer.
void Launch(TForm1& form, std::initializer_list<Comand_class::StepEntry> steps);

void PortScan(TForm1& form);
void Connect(TForm1& form);
void ModeTab(TForm1& form);
void OutputPower(TForm1& form);
void LinePullUp(TForm1& form);
void Load120(TForm1& form);
void OutputVoltage(TForm1& form);
void TtlVoltage(TForm1& form);
void ReadModes(TForm1& form);
void SaveModes(TForm1& form);
void ReadKeys(TForm1& form);
void SaveKeys(TForm1& form);
void ReadBaudRates(TForm1& form);
void SaveBaudRates(TForm1& form);
void ReadKeyThroughReader(TForm1& form);
void SendOrStopKey(TForm1& form);
// The follow-up of a key selection: stops a running key sending. Acts only
// while "Отправить" reads "Остановить".
void StopSendingOnSelection(TForm1& form);
void DeviceReset(TForm1& form);
void ReadWholeConfiguration(TForm1& form);

// The configuration file, with the name kept by the window.
void SaveConfiguration(TForm1& form);
void LoadConfiguration(TForm1& form);
// The updater: restart into the boot loader, then run the chosen program.
void BootLoader(TForm1& form);
void RunUpdater(TForm1& form);

}  // namespace Mainhandler
