// The port steps: the scan script (list, probe, show), the check, open and
// close of the selected port, and the pages that fit the selected
// converter's mode.
#include "device/step_ports.h"

#include <vector>

#include "device/steps.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "engine/window_ops.h"
#include "link/bridge_latch.h"
#include "link/comport.h"
#include "link/devicesetupz.h"
#include "link/link_table.h"

namespace Protocol {
namespace {

using namespace Comand_class;
using Threadhandler::Ops;

constexpr const char* kMain = "Main";
constexpr const char* kBoot = "Boot";

// Probe phases of StepProbePorts (its argument).
constexpr std::uint8_t kProbeOpen = 0;
constexpr std::uint8_t kProbeMain = 1;
constexpr std::uint8_t kProbeBoot = 2;

Threadhandler::PortProblem ProblemOf(BridgeLatch::Failure f) {
  switch (f) {
    case BridgeLatch::Failure::NoAccess:
      return Threadhandler::PortProblem::GpioNoAccess;
    case BridgeLatch::Failure::NoGpio:
      return Threadhandler::PortProblem::GpioUnsupported;
    case BridgeLatch::Failure::NoGpio3:
      switch (BridgeLatch::LastGpio3Absence()) {
        case BridgeLatch::Gpio3Absence::FewLines:
          return Threadhandler::PortProblem::NoGpio3Lines;
        case BridgeLatch::Gpio3Absence::Taken:
          return Threadhandler::PortProblem::NoGpio3Taken;
        default:
          return Threadhandler::PortProblem::NoGpio3Chip;
      }
    default:
      return Threadhandler::PortProblem::GpioFailed;
  }
}

// The bridge kind comes first: the open holds the lines that carry nothing.
bool OpenPortOf(const std::string& friendly_name) {
  Threadhandler::SetBridgeKind(static_cast<std::uint8_t>(Devicesetupz::BridgeIndexOf(friendly_name, BridgeNames())));
  return Threadhandler::OpenLink(Devicesetupz::PortNameOf(friendly_name));
}

// The port under test: the first PortList entry without a PortModes entry.
std::size_t PortUnderTest() { return PortModes().size(); }

// Every port leaves the probe with its line released and the link closed;
// the next one starts at the open with fresh attempts.
void FinishPort() {
  SetArgumentAtCursor(kProbeOpen);
  RearmStep();
  CloseActivePort(false);
}

void ClassifyPort() {
  PortModes().push_back(Zorbin_data::Image().BootFlag == 1 ? kBoot : kMain);
  FinishPort();
}

void DropPort() {
  const std::size_t i = PortUnderTest();
  if (i < PortList().size()) PortList().erase(PortList().begin() + static_cast<std::ptrdiff_t>(i));
  FinishPort();
}

// A port that hung up during its probe went as it appeared (a service such
// as brltty claims a new bridge about then): the user learns why it is not
// listed, and the scan goes on with the next port.
void DropHungUpPort() {
  const std::size_t i = PortUnderTest();
  if (i < PortList().size()) Ops().ReportPortProblem(PortList()[i], Threadhandler::PortProblem::Vanished, 0);
  DropPort();
}

// A request that could not go out: the port is dropped, and said to have
// gone when that was why.
void DropUnsentPort() {
  if (Threadhandler::LinkHungUp()) {
    DropHungUpPort();
  } else {
    DropPort();
  }
}

}  // namespace

std::string SelectedPortMode() {
  const int index = Ops().ComboBox1ItemIndex();
  if (index < 0 || static_cast<std::size_t>(index) >= PortModes().size()) return {};
  return PortModes()[static_cast<std::size_t>(index)];
}

bool SetSelectedPortMode(const std::string& mode) {
  const int index = Ops().ComboBox1ItemIndex();
  if (index < 0 || static_cast<std::size_t>(index) >= PortModes().size()) return false;
  PortModes()[static_cast<std::size_t>(index)] = mode;
  Ops().ShowPortModes(PortModes());
  return true;
}

bool OpenSelectedPort() {
  Threadhandler::WindowOps& ops = Ops();
  if (ops.ComboBox1ItemIndex() < 0) return false;
  const std::string name = ops.ComboBox1Text();
  if (!OpenPortOf(name)) return false;
  if (Threadhandler::SetControlLine(true)) return true;
  // A CP210x whose line cannot be driven: said why, as the probe does.
  if (Threadhandler::ActiveLink().settings.bridge == 0 && !Threadhandler::LinkHungUp()) {
    ops.ReportPortProblem(name, ProblemOf(BridgeLatch::LastFailure()), BridgeLatch::LastFailureCode());
  }
  return false;
}

void CloseActivePort(bool keep_line) {
  Threadhandler::SetControlLine(keep_line);
  Threadhandler::CloseLink();
}

void SkipNextEntry() {
  SetStepDone(1);
  const int next = GetCursor() + 1;
  if (next >= kScriptEntries) return;
  if (Script().Steps[next].Code == StepEnd) return;
  SetCursor(static_cast<std::uint8_t>(next));
}

int FindStepInScript(std::uint8_t code) {
  for (int i = 0; i < kScriptEntries; ++i) {
    const std::uint8_t c = Script().Steps[i].Code;
    if (c == StepEnd) return -1;
    if (c == code) return i;
  }
  return -1;
}

Threadhandler::PortProblem PortProblemOf(Comport::OpenError e) {
  switch (e) {
    case Comport::OpenError::AccessDenied:
      return Threadhandler::PortProblem::AccessDenied;
    case Comport::OpenError::Busy:
      return Threadhandler::PortProblem::Busy;
    case Comport::OpenError::NotFound:
      return Threadhandler::PortProblem::Vanished;
    default:
      return Threadhandler::PortProblem::Other;
  }
}

void UpdatePagesForMode() {
  Threadhandler::WindowOps& ops = Ops();
  const int index = ops.ComboBox1ItemIndex();
  const bool known = index >= 0 && static_cast<std::size_t>(index) < PortModes().size();
  if (!known) {
    // Nothing selected, or a selection the last scan has no mode for: show
    // no device at all rather than guess.
    ops.PageControl1SetActivePage(0);
    ops.PageControl1ShowDevicePages(false);
    ops.SetServiceButtons(Threadhandler::kNoDeviceButtons);
    ops.Memo1Clear();
    return;
  }
  if (PortModes()[static_cast<std::size_t>(index)] == kMain) {
    ops.PageControl1ShowDevicePages(true);
    ops.SetServiceButtons(Threadhandler::kMainFirmwareButtons);
    return;
  }
  ops.PageControl1SetActivePage(0);
  ops.PageControl1ShowDevicePages(false);
  ops.SetServiceButtons(Threadhandler::kBootLoaderButtons);
}

int StepListPorts() {
  SetStepDone(1);
  std::vector<std::string>& ports = PortList();
  ports.clear();
  if (Devicesetupz::ListBridgePorts(BridgeNames(), ports) > 0) Devicesetupz::SortPortsByNumber(ports);
  if (ports == LastPortList()) {
    StopScript();
    return 1;
  }
  if (ports.size() >= LastPortList().size()) {
    // A port was added or replaced: give its device time to start.
    Ops().ReportStep(Threadhandler::StepReport::NewPortWait, {});
    if (!StepPause(kNewPortPauseMs)) {
      // The engine is stopping. Leave LastPortList alone so that the next
      // engine compares against what was really acted on.
      StopScript();
      return 1;
    }
  }
  LastPortList() = ports;
  PortModes().clear();
  return 1;
}

int StepProbePorts() {
  if (PortModes().size() >= PortList().size()) {
    SetStepDone(1);
    return 1;
  }
  const std::string name = PortList()[PortUnderTest()];
  switch (ArgumentAtCursor()) {
    case kProbeOpen: {
      if (!OpenPortOf(name)) {
        Ops().ReportPortProblem(name, PortProblemOf(Comport::LastOpenError()), Comport::LastOpenErrorCode());
        DropPort();
        return 1;
      }
      if (!Threadhandler::SetControlLine(true)) {
        if (Threadhandler::LinkHungUp()) {
          DropHungUpPort();
          return 1;
        }
        // Only the CP210x latch can fail. The port stays dropped, but the
        // user learns why a converter that is plugged in is not listed.
        if (Threadhandler::ActiveLink().settings.bridge == 0) {
          Ops().ReportPortProblem(name, ProblemOf(BridgeLatch::LastFailure()), BridgeLatch::LastFailureCode());
        }
        DropPort();
        return 1;
      }
      SetArgumentAtCursor(kProbeMain);
      RearmStep();
      return 1;
    }
    case kProbeMain:
      if (Zorbin_data::Request r = Zorbin_data::BuildIdentify(0); !SendRequest(r)) {
        DropUnsentPort();
        return 1;
      }
      return 0;
    case kProbeBoot:
      if (Zorbin_data::Request r = Zorbin_data::BuildBootIdentify(); !SendRequest(r)) {
        DropUnsentPort();
        return 1;
      }
      return 0;
    default:
      return 1;
  }
}

void StepProbePortsReply(const Reply& reply) {
  switch (ArgumentAtCursor()) {
    case kProbeMain:
      if (Zorbin_data::AcceptProbeIdentify(reply)) {
        Zorbin_data::Image().BootFlag = 0;
        ClassifyPort();
      } else if (AttemptsExhausted()) {
        SetArgumentAtCursor(kProbeBoot);
        RearmStep();
      }
      break;
    case kProbeBoot:
      if (Zorbin_data::AcceptProbeBootIdentify(reply)) {
        Zorbin_data::Image().BootFlag = 1;
        ClassifyPort();
      } else if (AttemptsExhausted()) {
        const std::size_t i = PortUnderTest();
        if (i < PortList().size()) Ops().ReportStep(Threadhandler::StepReport::PortSilent, PortList()[i]);
        DropPort();
      }
      break;
    default:
      break;
  }
}

int StepShowPorts() {
  SetStepDone(1);
  Threadhandler::WindowOps& ops = Ops();
  const std::string remembered = ops.ComboBox1Text();
  const std::vector<std::string>& ports = PortList();
  ops.ComboBox1SetItems(ports);
  ops.ShowPortModes(PortModes());
  int found = -1;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i] == remembered) {
      found = static_cast<int>(i);
      break;
    }
  }
  if (found >= 0) {
    ops.ComboBox1Select(found);
    StopScript();
  } else if (!ports.empty()) {
    ops.ComboBox1Select(0);
    ops.ComboBox1Change();
  } else {
    // Nothing attached any more: nothing to select and nothing to connect.
    ops.ComboBox1Select(-1);
  }
  UpdatePagesForMode();
  return 1;
}

int StepCheckPort() {
  Threadhandler::WindowOps& ops = Ops();
  const std::string name = ops.ComboBox1Text();
  if (Devicesetupz::PortPresent(name)) {
    SetStepDone(1);
  } else {
    ops.ComboBox1Select(-1);
    StopScript();
  }
  return 1;
}

int StepOpenPort() {
  if (OpenSelectedPort()) {
    SetStepDone(1);
  } else {
    FailStep();
  }
  return 1;
}

int StepClosePort() {
  SetStepDone(1);
  CloseActivePort(ArgumentAtCursor() == kKeepControlLine);
  return 1;
}

void RegisterPortSteps() {
  RegisterStep(Comand_class::StepListPorts, &StepListPorts);
  RegisterStep(Comand_class::StepProbePorts, &StepProbePorts, &StepProbePortsReply);
  RegisterHangUpHandler(Comand_class::StepProbePorts, &DropHungUpPort);
  RegisterStep(Comand_class::StepShowPorts, &StepShowPorts);
  RegisterStep(Comand_class::StepCheckPort, &StepCheckPort);
  RegisterStep(Comand_class::StepOpenPort, &StepOpenPort);
  RegisterStep(Comand_class::StepClosePort, &StepClosePort);
}

}  // namespace Protocol
