// StepRunUpdater (being built).
#include "device/step_updater.h"

#include "device/steps.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"

namespace Protocol {

int StepRunUpdater() {
  Comand_class::SetStepDone(1);
  return 1;
}

void RegisterUpdaterSteps() { RegisterStep(Comand_class::StepRunUpdater, StepRunUpdater); }

}  // namespace Protocol
