// All step families in the dispatcher's tables.
#include "device/steps.h"

namespace Protocol {

void RegisterDeviceSteps() {
  // Each family adds its registration call here as it is built.
  RegisterIdentificationSteps();
  RegisterBlockSteps();
  RegisterShowSteps();
  RegisterPortSteps();
  RegisterServiceSteps();
  RegisterUpdaterSteps();
}

}  // namespace Protocol
