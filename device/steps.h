// Registration of the step handlers in the dispatcher's tables. Every step
// family registers its own codes; RegisterDeviceSteps registers them all.
#pragma once

namespace Protocol {

void RegisterDeviceSteps();

// One per step family (each in its own source file).
void RegisterIdentificationSteps();  // StepReadInfo
void RegisterBlockSteps();           // StepReadBlock, StepWriteBlock
void RegisterShowSteps();            // StepShowBlock
void RegisterPortSteps();  // StepListPorts, StepProbePorts, StepShowPorts, StepCheckPort, StepOpenPort, StepClosePort
void RegisterServiceSteps();  // StepReadKey, StepDeviceCommand, StepConfirmMode
void RegisterUpdaterSteps();  // StepRunUpdater

}  // namespace Protocol
