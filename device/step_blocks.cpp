// StepReadBlock and StepWriteBlock: one settings block read into the
// DeviceImage, or one block stored / one setting applied in the converter.
#include <string>

#include "device/steps.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "engine/window_ops.h"
#include "image/text_forms.h"
#include "link/link_table.h"

namespace Protocol {
namespace {

using namespace Zorbin_data;

// The converter's flash write takes far longer than the usual 50 ms.
void RestoreNormalTimeout() {
  if (std::chrono::milliseconds(Threadhandler::ActiveLink().settings.timeout_ms) != kNormalTimeout) {
    Threadhandler::SetLinkTimeout(kNormalTimeout);
  }
}

int StepReadBlock() {
  Request r = BuildRead(Comand_class::ArgumentAtCursor());
  // A selector that is not a block could never be answered acceptably.
  if (r.length == 0) {
    FailStep();
    return 1;
  }
  return SendOrFail(r);
}

void StepReadBlockReply(const Reply& reply) {
  const std::uint8_t selector = Comand_class::ArgumentAtCursor();
  if (!AcceptBlockRead(reply, selector)) {
    Comand_class::SetStepDone(0);
    return;
  }
  Comand_class::SetStepDone(1);
  DecodeBlock(selector, reply.Payload(), Image());
}

// The key to send: the selected key line's digits, else the key editor's text.
KeyCode KeyToSend() {
  Threadhandler::WindowOps& ops = Threadhandler::Ops();
  const int index = ops.ListBox1ItemIndex();
  if (index < 0) return KeyCodeFromText(ops.Edit1Text());
  return KeyCodeFromText(KeyOfLine(ops.ListBox1Line(index)));
}

int StepWriteBlock() {
  const std::uint8_t selector = Comand_class::ArgumentAtCursor();
  Request r;
  if (selector == SelectorSendKey) {
    r = BuildSendKey(KeyToSend());
    if (!StepPause(kKeySendPauseMs)) {
      FailStep();
      return 1;
    }
  } else {
    r = BuildWriteFromImage(selector, Image());
    if (IsStoredBlock(selector)) Threadhandler::SetLinkTimeout(kStoredWriteTimeout);
  }
  const int turn = SendOrFail(r);
  if (turn != 0) RestoreNormalTimeout();
  return turn;
}

void StepWriteBlockReply(const Reply& reply) {
  RestoreNormalTimeout();
  // Nothing of the reply is stored; it only acknowledges.
  Comand_class::SetStepDone(AcceptWrite(reply, Comand_class::ArgumentAtCursor()) ? 1 : 0);
}

}  // namespace

void RegisterBlockSteps() {
  RegisterStep(Comand_class::StepReadBlock, &StepReadBlock, &StepReadBlockReply);
  RegisterStep(Comand_class::StepWriteBlock, &StepWriteBlock, &StepWriteBlockReply);
  // A port that hangs up during a stored block's write leaves the link at
  // its usual timeout for the next port, as the reply would have.
  RegisterHangUpHandler(Comand_class::StepWriteBlock, &RestoreNormalTimeout);
}

}  // namespace Protocol
