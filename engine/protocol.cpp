// The dispatcher and its handler tables. Keeps no state of its own beyond the
// tables; works on the CommandScript and the reply buffer.
#include "engine/protocol.h"

#include <array>

#include "engine/comand_class.h"
#include "engine/threadhandler.h"
#include "engine/window_ops.h"
#include "link/frame_trace.h"

namespace Protocol {
namespace {

using namespace Comand_class;

std::array<RequestHandler, 256> g_request = [] {
  std::array<RequestHandler, 256> table{};
  table[Comand_class::StepSkip] = &Protocol::StepSkip;
  return table;
}();
std::array<ReplyHandler, 256> g_reply{};
std::array<HangUpHandler, 256> g_hang_up{};
Threadhandler::ReplyBytes g_reply_buffer{};

std::vector<std::string> g_port_list, g_last_port_list, g_bridge_names, g_port_modes;

// The step being given up, and every write of the script from it on: none
// of them was acknowledged, whatever the device may have done with them.
Threadhandler::ScriptFailure FailureAtCursor() {
  Threadhandler::ScriptFailure failure;
  failure.code = CurrentCode();
  failure.argument = ArgumentAtCursor();
  for (int i = GetCursor(); i < kScriptEntries; ++i) {
    const ScriptStep& step = Script().Steps[i];
    if (step.Code == StepEnd) break;
    if (step.Code == StepWriteBlock) failure.unacknowledged_writes.push_back(step.Argument);
  }
  return failure;
}

// Ends the script and its port after the dispatcher gave up on it (or the
// port hung up), and tells the window why.
void EndAbandonedScript(const Threadhandler::ScriptFailure& failure) {
  SetArgumentAtCursor(0);
  if (RequestHandler close = g_request[Comand_class::StepClosePort]) close();
  Threadhandler::WindowOps& ops = Threadhandler::Ops();
  if (ops.Form2Showing()) ops.HideForm2();
  EndScript();
  // Told after the close, so that the user reads it with the port released.
  ops.ReportScriptAborted(failure);
}

// A port that hung up ends the script at once: a converter that has gone
// answers no repeat, and every try would only wait out its reply window.
bool EndOnHangUp() {
  if (!Threadhandler::LinkHungUp()) return false;
  if (HangUpHandler own = g_hang_up[CurrentCode()]) {
    own();
    if (!Threadhandler::LinkHungUp()) return false;
  }
  FrameTrace::AbortHungUp(StepName(CodeAtCursor()), ArgumentAtCursor());
  Threadhandler::ScriptFailure failure = FailureAtCursor();
  failure.port_gone = true;
  failure.port = Threadhandler::ActiveLink().settings.port_name;
  EndAbandonedScript(failure);
  return true;
}

}  // namespace

void RegisterHangUpHandler(std::uint8_t code, HangUpHandler handler) { g_hang_up[code] = handler; }

void RegisterStep(std::uint8_t code, RequestHandler request, ReplyHandler reply) {
  g_request[code] = request;
  g_reply[code] = reply;
}

void ResetStepTables() {
  g_request.fill(nullptr);
  g_reply.fill(nullptr);
  g_hang_up.fill(nullptr);
  RegisterStep(Comand_class::StepSkip, &Protocol::StepSkip);
}

Threadhandler::ReplyBytes& ReplyBuffer() { return g_reply_buffer; }

std::uint8_t DriveScript(std::uint8_t reply_ready) {
  // Nothing that came from a port that hung up is a reply.
  if (reply_ready == 1 && !Threadhandler::LinkHungUp()) HandleStepReply();
  for (;;) {
    // A stopping engine runs no further step; the script is abandoned as it
    // stands (the next engine start clears it).
    if (Threadhandler::StopRequested()) return 1;
    if (EndOnHangUp()) return 1;
    if (NextStep()) return 1;
    CountAttempt();
    if (Script().Attempts > 1) FrameTrace::Retry(StepName(CurrentCode()), ArgumentAtCursor(), Script().Attempts);
    if (SendStepRequest() != 1) return 0;
  }
}

bool NextStep() {
  if (CurrentCode() == 0) {
    EndScript();
    return true;
  }
  if (IsStepDone() == 1) {
    SetStepDone(0);
    ClearAttempts();
    SetCurrentCode(AdvanceScript());
    if (CurrentCode() != 0) return false;
    EndScript();
    return true;
  }
  if (RetryCode() != 0) return false;
  // Three requests without success: give up, release the line, close the port.
  FrameTrace::Abort(StepName(CodeAtCursor()), ArgumentAtCursor());
  EndAbandonedScript(FailureAtCursor());
  return true;
}

int SendStepRequest() {
  g_reply_buffer.fill(0);
  RequestHandler handler = g_request[CurrentCode()];
  return handler ? handler() : 0;
}

void HandleStepReply() {
  ReplyHandler handler = g_reply[CurrentCode()];
  if (!handler) return;
  const Threadhandler::setting_comport_t& s = Threadhandler::ActiveLink().settings;
  handler(Reply{g_reply_buffer, s.received_len, s.expected_len, s.crc_ok == 1});
}

void FailStep() {
  SetStepDone(0);
  CountAttempt();
  CountAttempt();
}

void StopScript() { SetCurrentCode(0); }

int StepSkip() {
  SetStepDone(1);
  return 1;
}

std::vector<std::string>& PortList() { return g_port_list; }
std::vector<std::string>& LastPortList() { return g_last_port_list; }
std::vector<std::string>& BridgeNames() { return g_bridge_names; }
std::vector<std::string>& PortModes() { return g_port_modes; }

}  // namespace Protocol
