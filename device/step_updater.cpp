// StepRunUpdater (step code 16): the device is in its boot loader and the
// port released; run the chosen updater, keep the port selector, pages and
// information text locked while it runs, give the restarted device time to
// appear, then arm the reconnection. Exchange thread.
#include "device/step_updater.h"

#include <string>

#include "device/step_ports.h"
#include "device/steps.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "engine/window_ops.h"
#include "link/interrupt.h"
#include "update/winprocess.h"

namespace Protocol {
namespace {

// The engine is stopping: the window may be waiting for this thread, so the
// step ends without further window operations.
bool Stopping() { return Threadhandler::StopRequested() || Interrupt::IsRaised(); }

}  // namespace

int StepRunUpdater() {
  Comand_class::SetStepDone(1);
  if (Stopping()) return 1;
  Threadhandler::WindowOps& ops = Threadhandler::Ops();
  if (!Winprocess::StartUpdaterProcess(Winprocess::UpdaterPath())) {
    ops.ShowMessage("GetLastError = " + std::to_string(static_cast<unsigned>(Winprocess::LastStartError())));
    return 1;
  }
  ops.SetDeviceControlsEnabled(false);
  Winprocess::WaitUpdaterProcess();
  Winprocess::CloseUpdaterHandles();
  if (Stopping()) return 1;
  if (!StepPause(kUpdaterSettlePauseMs)) return 1;
  ops.ComboBox1Change();
  ops.SetSelectorPagesMemoEnabled(true);
  return 1;
}

void RegisterUpdaterSteps() { RegisterStep(Comand_class::StepRunUpdater, StepRunUpdater); }

}  // namespace Protocol
