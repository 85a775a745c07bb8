// The engine around step tests.
#include "support/engine/script_runner.h"

#include <thread>

#include "device/step_ports.h"
#include "device/steps.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "image/device_image.h"

namespace testsupport {

ScriptRunner::ScriptRunner(FakeWindowOps& ops) {
  // The step tables are filled before the engine starts, so a script can't run against a
  // half-registered set.
  Protocol::ResetStepTables();
  Protocol::RegisterDeviceSteps();
  started_ = Threadhandler::StartEngine(&ops);
}

ScriptRunner::~ScriptRunner() {
  // The engine stops first, so no running step loses its window or pause hook midway.
  Stop();
  Threadhandler::InstallWindowOps(nullptr);
  Protocol::SetStepPauseForTest({});
  Protocol::ResetStepTables();
}

void ScriptRunner::Stop() {
  // Makes a second call harmless, as when a test stops the engine before the destructor does.
  if (!started_) return;
  Threadhandler::StopEngine();
  started_ = false;
}

bool ScriptRunner::Start(std::initializer_list<Comand_class::StepEntry> steps) {
  // A script still running must end before its entries are overwritten; this wait has its own
  // default bound of 20 s.
  if (!started_ || !WaitIdle()) return false;
  Comand_class::WriteScript(steps);
  Comand_class::BeginScript();
  return Threadhandler::WakeEngine();
}

bool ScriptRunner::WaitIdle(std::chrono::milliseconds bound) {
  // The engine offers no idle event; its idle test is a cheap lock.
  const auto end = std::chrono::steady_clock::now() + bound;
  // Idleness is tested before the clock, so an idle engine gives true even with a zero bound.
  while (!Threadhandler::EngineIsIdle()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool ScriptRunner::Run(std::initializer_list<Comand_class::StepEntry> steps, std::chrono::milliseconds bound) {
  // `bound` covers only the second wait: with the defaults, a call can block for about 20 + 20 =
  // 40 s.
  return Start(steps) && WaitIdle(bound);
}

bool ScriptRunner::Scan() {
  using namespace Comand_class;
  return Run({{StepListPorts}, {StepProbePorts, 0}, {StepShowPorts}});
}

}  // namespace testsupport
