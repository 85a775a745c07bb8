// The port steps: scan, probe and list the attached converters, check, open
// and close the selected one, and fit the window's pages to its mode. Also
// the small script helpers the service steps share with them.
#pragma once

#include <cstdint>
#include <string>

#include "device/steps.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/window_ops.h"
#include "link/comport.h"

namespace Protocol {

// Request handlers (exchange thread).
int StepListPorts();
int StepProbePorts();
int StepShowPorts();
int StepCheckPort();
int StepOpenPort();
int StepClosePort();
// Reply handler of StepProbePorts.
void StepProbePortsReply(const Reply& reply);

// What the window is told of a port whose open failed with `kind`.
Threadhandler::PortProblem PortProblemOf(Comport::OpenError kind);

// Pages and service buttons by the mode of the selected converter.
void UpdatePagesForMode();

// The PortModes entry of the selected ComboBox1 item; "" when nothing is
// selected or the selection has no entry.
std::string SelectedPortMode();
// Overwrites that entry; false (and nothing changed) when there is none.
bool SetSelectedPortMode(const std::string& mode);

// Whether the last restart command (DeviceRestart or DeviceEnterBoot) went
// out without its acknowledgement: lost, late, broken or cut. Such a command
// is not repeated, since the converter may be restarting already; whoever
// asked for the restart judges it by what answers after the restart wait.
// Read while the engine is idle.
bool RestartAckLost();

// Opens the selected port and drives its control line active: the body of
// StepOpenPort without its step bookkeeping. False when nothing is selected
// or the port or its line failed.
bool OpenSelectedPort();
// Drives the control line (kept active when `keep_line`, else released) and
// closes the link.
void CloseActivePort(bool keep_line);

// Pattern "skip the next entry": marks the step done and steps over the
// entry after the cursor. An entry that is the terminator is never stepped
// over, so that the script cannot run on into what an earlier script left
// beyond it.
void SkipNextEntry();
// The index of the first entry with `code` before the terminator; -1 when
// the script has none.
int FindStepInScript(std::uint8_t code);

// Argument of StepClosePort that keeps the control line active.
inline constexpr std::uint8_t kKeepControlLine = Comand_class::kKeepControlLine;

}  // namespace Protocol
