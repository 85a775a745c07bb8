// Runs command scripts on the real engine for step tests: the engine started
// with a FakeWindowOps, every device step registered, each script written,
// started, woken and awaited until the engine is idle again.
#pragma once

#include <chrono>
#include <initializer_list>

#include "engine/comand_class.h"
#include "image/device_image.h"
#include "support/window/fake_window_ops.h"

namespace testsupport {

class ScriptRunner {
 public:
  // Puts a fresh script and image in place, resets the step tables,
  // registers the device steps and starts the engine with `ops`.
  explicit ScriptRunner(FakeWindowOps& ops);
  // Stops the engine (if still running) and puts the test seams back.
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  bool started() const { return started_; }

  // Writes and starts the script without waiting for it.
  bool Start(std::initializer_list<Comand_class::StepEntry> steps);
  // Waits (bounded) until the engine is idle; false on timeout.
  bool WaitIdle(std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Start, then WaitIdle.
  bool Run(std::initializer_list<Comand_class::StepEntry> steps,
           std::chrono::milliseconds bound = std::chrono::seconds(20));
  // The scan script of the port-scan timer.
  bool Scan();
  void Stop();

 private:
  // A fresh script for this engine; it outlives the engine's stop.
  Comand_class::ScopedScript script_;
  Zorbin_data::ScopedImage image_;
  bool started_ = false;
};

}  // namespace testsupport
