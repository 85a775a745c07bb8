// A fixture for the port and service steps on the real engine: no system
// ports (an empty sysfs), virtual converters listed through
// ZORBIN_VIRTUAL_PORTS, a recording window, and the steps' fixed pauses
// recorded instead of waited out (or waited out for real, on request).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/window_ops.h"
#include "support/converter/sim_fixture.h"
#include "support/engine/script_runner.h"
#include "support/window/fake_window_ops.h"

namespace testsupport {

// FakeWindowOps that also keeps why a port could not be opened.
class ProblemRecordingOps : public FakeWindowOps {
 public:
  struct Problem {
    std::string name;
    Threadhandler::PortProblem problem;
    int os_error;
  };
  void ReportPortProblem(const std::string& friendly_name, Threadhandler::PortProblem problem, int os_error) override;
  std::vector<Problem> Problems();

 private:
  std::mutex problems_mutex_;
  std::vector<Problem> problems_;
};

// The platform side of the fixture (step_fixture_linux.cpp, _win32.cpp):
// discovery without the system's ports, and the variable that lists the
// virtual ones.
std::shared_ptr<void> HideSystemPorts();
void SetVirtualPortsVariable(const std::string& value);
void ClearVirtualPortsVariable();

class StepFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A running virtual converter (in its boot loader when `boot`), not yet
  // listed; pacing off unless asked for.
  zorbin_sim::Simulator& AddConverter(bool boot = false);
  // The ports discovery lists from now on (absolute paths, in this order).
  void ListPaths(const std::vector<std::string>& paths);
  // Lists the link of every converter added so far, in the order added.
  void ListConverters();
  static std::string FriendlyName(const std::string& path);
  std::string FriendlyName(zorbin_sim::Simulator& sim);

  // The frames a converter received, as "60 01 00 61" texts. Inside
  // Judged(), once the converter has taken every frame the tool wrote to it.
  static std::vector<std::string> Frames(zorbin_sim::Simulator& sim);
  // Empties a converter's frame log; inside Judged(), once the converter has
  // taken every frame the tool wrote to it so far.
  static void ClearLog(zorbin_sim::Simulator& sim);
  static int CountFrames(zorbin_sim::Simulator& sim, const std::string& hex);

  // The pauses the steps asked for, in milliseconds.
  std::vector<unsigned> Pauses();
  // Waits (bounded) until a step has entered its `n`th pause.
  bool WaitForPause(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10));

  // Scans until the converters listed now are in ComboBox1 (one scan).
  void ScanAndExpect(std::size_t items);

  // Runs the test's body, whose verdict depends on the reply window: a
  // failure while a converter of the fixture was late (its frame log says
  // so) runs the body again on a fresh fixture, a few times at most.
  void Judged(const std::function<void()>& body);

  ProblemRecordingOps ops;
  std::unique_ptr<ScriptRunner> runner;
  std::vector<std::unique_ptr<TempSim>> converters;
  // Wait the pauses out for real (interruptible by the engine stop).
  bool real_pauses = false;
  // Run at the entry of every pause, on the exchange thread.
  std::function<void(unsigned)> on_pause;

 private:
  // Keeps the system's own ports out of discovery while it lives.
  std::shared_ptr<void> system_ports_hidden_;
  std::mutex pause_mutex_;
  std::condition_variable pause_cv_;
  std::vector<unsigned> pauses_;
};

}  // namespace testsupport
