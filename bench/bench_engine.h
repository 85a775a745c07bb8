// What the engine benchmarks share: a window with the converter selected, and
// the wait for the engine to be idle again.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "engine/threadhandler.h"
#include "engine/window_ops.h"

namespace bench {

// A window with the converter selected in the port combo box.
class SelectedPortOps : public Threadhandler::NullWindowOps {
 public:
  explicit SelectedPortOps(std::string name) : name_(std::move(name)) {}
  int ComboBox1ItemIndex() override { return 0; }
  std::string ComboBox1Text() override { return name_; }

 private:
  std::string name_;
};

// The engine has no idle event; its idle test is one uncontended lock, so a
// fine poll costs little and adds at most 50 µs to a measurement.
inline bool WaitIdle(std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!Threadhandler::EngineIsIdle()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

}  // namespace bench
