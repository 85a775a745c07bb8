// The registration of every step family (each family's handlers and codes
// live in its own step_*.cpp), and the sender and the pause they share.
#include "device/steps.h"

#include "engine/threadhandler.h"
#include "link/link_table.h"

namespace Protocol {
namespace {

std::function<bool(unsigned)> g_pause;

}  // namespace

void RegisterDeviceSteps() {
  RegisterIdentificationSteps();
  RegisterBlockSteps();
  RegisterShowSteps();
  RegisterPortSteps();
  RegisterServiceSteps();
  RegisterUpdaterSteps();
}

bool SendRequest(Zorbin_data::Request& request) {
  Threadhandler::ExpectReplyLength(request.reply_length);
  return Threadhandler::SendFrame(request.data(), request.length);
}

int SendOrFail(Zorbin_data::Request request) {
  if (SendRequest(request)) return 0;
  FailStep();
  return 1;
}

bool StepPause(unsigned ms) { return g_pause ? g_pause(ms) : Threadhandler::PauseExchange(ms); }

void SetStepPauseForTest(std::function<bool(unsigned)> pause) { g_pause = std::move(pause); }

}  // namespace Protocol
