// StepReadInfo: the identification block and the device ID of a converter
// that runs its main firmware.
#include <cstdio>
#include <string>

#include "device/steps.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/window_ops.h"
#include "image/presentation.h"
#include "link/link_table.h"

namespace Protocol {
namespace {

using namespace Zorbin_data;

// The port whose converter's device ID the image holds: a converter that
// goes is named by it only when its own ID was read.
std::string g_identified_port;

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
    g_identified_port = Threadhandler::ActiveLink().settings.port_name;
  }
}

}  // namespace

std::string KnownDeviceIdOf(const std::string& port_name) {
  if (port_name.empty() || port_name != g_identified_port) return {};
  const std::uint8_t* id = Image().DeviceId;
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", id[0], id[1], id[2], id[3]);
  return text;
}

void RegisterIdentificationSteps() { RegisterStep(Comand_class::StepReadInfo, &StepReadInfo, &StepReadInfoReply); }

}  // namespace Protocol
