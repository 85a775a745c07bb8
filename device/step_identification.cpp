// StepReadInfo: the identification block and the device ID of a converter
// that runs its main firmware.
#include "device/steps.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/window_ops.h"
#include "image/presentation.h"

namespace Protocol {
namespace {

using namespace Zorbin_data;

int StepReadInfo() { return SendOrFail(BuildIdentify(Comand_class::ArgumentAtCursor())); }

void StepReadInfoReply(const Reply& reply) {
  if (!AcceptIdentify(reply, Comand_class::ArgumentAtCursor())) {
    Comand_class::SetStepDone(0);
    return;
  }
  Comand_class::SetStepDone(1);
  DeviceImage& image = Image();
  if (Comand_class::ArgumentAtCursor() == 0) {
    DecodeMainInfo(reply, image.MainInfo);
    Threadhandler::Ops().Memo1SetText(MainIdentificationText(image));
  } else {
    DecodeDeviceId(reply, image.DeviceId);
  }
}

}  // namespace

void RegisterIdentificationSteps() { RegisterStep(Comand_class::StepReadInfo, &StepReadInfo, &StepReadInfoReply); }

}  // namespace Protocol
