// The key reader and the service commands: StepReadKey (reader on, wait for
// a key while the progress window counts down, reader off), StepDeviceCommand
// (restart, restart into the boot loader, start the main firmware) and
// StepConfirmMode (boot-loader check, its identification, the wait after a
// restart).
#include "device/step_ports.h"
#include "device/steps.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "engine/window_ops.h"
#include "image/device_image.h"
#include "image/presentation.h"
#include "link/frame_trace.h"
#include "link/link_table.h"

namespace Protocol {
namespace {

using namespace Comand_class;
using Threadhandler::Ops;
namespace zd = Zorbin_data;

constexpr const char* kMain = "Main";
constexpr const char* kBoot = "Boot";

// Phases of StepReadKey (its argument).
constexpr std::uint8_t kKeyReopen = 0;  // reopen the port, TM mode again
constexpr std::uint8_t kKeyReaderOn = 1;
constexpr std::uint8_t kKeyWait = 2;  // the device sends a key by itself
constexpr std::uint8_t kKeyReaderOff = 3;
constexpr std::uint8_t kKeyEnd = 4;

// Arguments of StepDeviceCommand and StepConfirmMode.
constexpr std::uint8_t kBootStartArgument = 0xF3;
constexpr std::uint8_t kConfirmConnect = 0;
constexpr std::uint8_t kConfirmBootProbe = 1;
constexpr std::uint8_t kConfirmRestartWait = 2;

constexpr std::uint8_t kTmMode = 5;

// Written by the exchange thread during a script, read by the window or
// zorbin-cli once the engine is idle: the WakeEvent hand-over orders them.
bool g_restart_ack_lost = false;

bool IsRestartCommand(std::uint8_t argument) {
  return argument == zd::DeviceRestart || argument == zd::DeviceEnterBoot;
}

void GoToPhase(std::uint8_t phase) {
  SetArgumentAtCursor(phase);
  RearmStep();
}

bool GoodLength(const zd::Reply& r) { return r.received == r.expected; }

// Continue polling only while the progress window is up and its bar has room.
bool KeepPolling() {
  Threadhandler::WindowOps& ops = Ops();
  return ops.Form2Showing() && ops.ProgressTick();
}

}  // namespace

// ---------------------------------------------------------------- StepReadKey

int StepReadKey() {
  switch (ArgumentAtCursor()) {
    case kKeyReopen:
      CloseActivePort(false);
      if (!OpenSelectedPort()) {
        FailStep();
        return 1;
      }
      return SendOrFail(zd::BuildWrite(zd::SelectorMode(kTmMode), nullptr, 0));
    case kKeyReaderOn:
      SetKeyReadFlag(0);
      return SendOrFail(zd::BuildReaderSwitch(true));
    case kKeyWait:
      Threadhandler::ExpectReplyLength(zd::KeyCodeReplyLength);
      return 0;
    case kKeyReaderOff:
      return SendOrFail(zd::BuildReaderSwitch(false));
    case kKeyEnd: {
      SetStepDone(1);
      if (KeyReadFlag() == 0) SkipNextEntry();
      Threadhandler::WindowOps& ops = Ops();
      if (ops.Form2Showing()) ops.HideForm2();
      ops.ReportStep(KeyReadFlag() != 0 ? Threadhandler::StepReport::KeyRead : Threadhandler::StepReport::NoKeyRead,
                     {});
      return 1;
    }
    default:
      return 1;
  }
}

void StepReadKeyReply(const zd::Reply& reply) {
  switch (ArgumentAtCursor()) {
    case kKeyReopen:
      // A refused or lost mode switch is repeated like every other phase;
      // taken as done it would end the step without its reader-off, key
      // view skip and progress-window hide.
      if (zd::AcceptReaderModeSwitch(reply)) {
        GoToPhase(kKeyReaderOn);
      } else {
        SetStepDone(0);
      }
      break;
    case kKeyReaderOn:
      if (reply.crc_ok && GoodLength(reply)) {
        if (zd::AcceptReaderOn(reply)) GoToPhase(kKeyWait);
        // Another code or status: phase 1 again within the attempt limit.
      } else if (KeepPolling()) {
        // Lost or garbled: reopen the port and select TM again. Each reopen
        // costs one position of the countdown, so a device that keeps
        // dropping the reader-on cannot hold the engine for ever.
        GoToPhase(kKeyReopen);
      } else {
        SetKeyReadFlag(0);
        GoToPhase(kKeyReaderOff);
      }
      break;
    case kKeyWait:
      if (zd::AcceptKeyCode(reply)) {
        zd::DecodeKeyCode(reply, zd::Image().ReaderKey);
        SetKeyReadFlag(1);
        GoToPhase(kKeyReaderOff);
      } else {
        SetKeyReadFlag(0);
        GoToPhase(KeepPolling() ? kKeyReaderOn : kKeyReaderOff);
      }
      break;
    case kKeyReaderOff:
      if (zd::AcceptReaderOff(reply)) GoToPhase(kKeyEnd);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------- StepDeviceCommand

bool RestartAckLost() { return g_restart_ack_lost; }

int StepDeviceCommand() {
  const std::uint8_t argument = ArgumentAtCursor();
  if (argument == kBootStartArgument) return SendOrFail(zd::BuildBootStart());
  if (IsRestartCommand(argument)) g_restart_ack_lost = false;
  return SendOrFail(zd::BuildDeviceCommand(argument));
}

void StepDeviceCommandReply(const zd::Reply& reply) {
  const std::uint8_t argument = ArgumentAtCursor();
  if (argument == kBootStartArgument) {
    if (zd::AcceptBootStart(reply)) {
      // The boot loader starts the main firmware: the restart that follows
      // in the reset script is not needed.
      SkipNextEntry();
      SetSelectedPortMode(kMain);
    } else if (AttemptsExhausted()) {
      // Nothing answered: the main firmware runs; the restart command that
      // follows takes over with fresh attempts. Only an entry of this same
      // step can take over (the dispatcher keeps the current code); without
      // one the step simply fails.
      const int next = GetCursor() + 1;
      if (next < kScriptEntries && Script().Steps[next].Code == Comand_class::StepDeviceCommand) {
        SetCursor(static_cast<std::uint8_t>(next));
        RearmStep();
      } else {
        SetStepDone(0);
      }
    } else {
      SetStepDone(0);
    }
    return;
  }
  if (zd::AcceptDeviceCommand(reply)) {
    SetStepDone(1);
    SetSelectedPortMode(argument == zd::DeviceEnterBoot ? kBoot : kMain);
    UpdatePagesForMode();
    return;
  }
  if (reply.crc_ok) return;  // another code or status: sent again
  if (IsRestartCommand(argument)) {
    // A converter may restart before its acknowledgement has wholly left:
    // the answer comes late, cut or not at all. Repeated, the command would
    // meet a restarting converter, and a late answer would have been thrown
    // away before the repeat, so the command counts as sent; what answers
    // after the restart wait tells whether it was carried out.
    g_restart_ack_lost = true;
    FrameTrace::Note(argument == zd::DeviceEnterBoot
                         ? "no acknowledgement of the restart into the boot loader; not repeated into a restarting "
                           "converter, judged by what answers after the restart"
                         : "no acknowledgement of the restart; not repeated into a restarting converter, judged by "
                           "what answers after the restart");
    SetStepDone(1);
    return;
  }
  SetStepDone(0);
}

// ------------------------------------------------------------ StepConfirmMode

int StepConfirmMode() {
  switch (ArgumentAtCursor()) {
    case kConfirmConnect:
      if (SelectedPortMode() == kMain) {
        SetStepDone(1);
        UpdatePagesForMode();
        return 1;
      }
      UpdatePagesForMode();
      return SendOrFail(zd::BuildBootIdentify());
    case kConfirmBootProbe:
      // It follows a restart: whatever the restarting device left in the
      // queue (a break reads as 0x00) must not be read as its answer.
      Threadhandler::PurgeLinkInput();
      return SendOrFail(zd::BuildBootIdentify());
    case kConfirmRestartWait: {
      SetStepDone(1);
      Threadhandler::WindowOps& ops = Ops();
      ops.SetDeviceControlsEnabled(false);
      if (!StepPause(kRestartPauseMs)) {
        // The engine is stopping: no reconnection, and no further exchange
        // on the way out; the port is left closed.
        CloseActivePort(false);
        StopScript();
        ops.SetDeviceControlsEnabled(true);
        return 1;
      }
      ops.ComboBox1Change();
      ops.SetDeviceControlsEnabled(true);
      return 1;
    }
    default:
      return 1;
  }
}

void StepConfirmModeReply(const zd::Reply& reply) {
  switch (ArgumentAtCursor()) {
    case kConfirmConnect: {
      if (!zd::AcceptBootIdentify(reply)) {
        SetArgumentAtCursor(kConfirmConnect);
        SetStepDone(0);
        return;
      }
      // The boot loader answered: skip the reading steps of the connect
      // script and close the port next.
      zd::DeviceImage& image = zd::Image();
      zd::DecodeBootInfo(reply.Payload(), image.BootInfo);
      const int close = FindStepInScript(Comand_class::StepClosePort);
      if (close >= 0) {
        SetStepDone(0);
        SetCursor(static_cast<std::uint8_t>(close));
        SetCurrentCode(CodeAtCursor());
        SetArgumentAtCursor(0);
        RearmStep();
      } else {
        // A script without a close step: nothing to jump to; end it here
        // rather than read a boot loader as if it were the main firmware.
        CloseActivePort(false);
        SetStepDone(1);
        StopScript();
      }
      // The boot loader's text carries its own ID bytes (BootInfo 8-11).
      Ops().Memo1SetText(zd::BootIdentificationText(image));
      return;
    }
    case kConfirmBootProbe:
      SetStepDone(1);
      SetSelectedPortMode(zd::AcceptBootIdentify(reply) ? kBoot : kMain);
      return;
    default:
      return;
  }
}

void RegisterServiceSteps() {
  RegisterStep(Comand_class::StepReadKey, &StepReadKey, &StepReadKeyReply);
  RegisterStep(Comand_class::StepDeviceCommand, &StepDeviceCommand, &StepDeviceCommandReply);
  RegisterStep(Comand_class::StepConfirmMode, &StepConfirmMode, &StepConfirmModeReply);
}

}  // namespace Protocol
