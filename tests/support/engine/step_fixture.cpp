// The engine, the window fake, discovery and the converters around step tests.
#include "support/engine/step_fixture.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>

#include "device/step_ports.h"
#include "engine/threadhandler.h"
#include "support/ports/written_frames.h"
#include "support/timing/late_judge.h"

namespace testsupport {

void ProblemRecordingOps::ReportPortProblem(const std::string& friendly_name, Threadhandler::PortProblem problem,
                                            int os_error) {
  FakeWindowOps::ReportPortProblem(friendly_name, problem, os_error);
  std::lock_guard<std::mutex> lock(problems_mutex_);
  problems_.push_back({friendly_name, problem, os_error});
}

std::vector<ProblemRecordingOps::Problem> ProblemRecordingOps::Problems() {
  std::lock_guard<std::mutex> lock(problems_mutex_);
  return problems_;
}

void StepFixture::SetUp() {
  system_ports_hidden_ = HideSystemPorts();
  ListPaths({});
  runner = std::make_unique<ScriptRunner>(ops);
  ASSERT_TRUE(runner->started());
  Protocol::SetStepPauseForTest([this](unsigned ms) {
    {
      std::lock_guard<std::mutex> lock(pause_mutex_);
      pauses_.push_back(ms);
    }
    pause_cv_.notify_all();
    if (on_pause) on_pause(ms);
    if (real_pauses) return Threadhandler::PauseExchange(ms);
    return !Threadhandler::StopRequested();
  });
}

void StepFixture::TearDown() {
  runner.reset();
  converters.clear();
  ClearVirtualPortsVariable();
  system_ports_hidden_.reset();
}

zorbin_sim::Simulator& StepFixture::AddConverter(bool boot) {
  zorbin_sim::Options options;
  options.boot = boot;
  options.pacing = false;
  converters.push_back(std::make_unique<TempSim>(options));
  EXPECT_TRUE(converters.back()->started()) << converters.back()->sim().LastError();
  return converters.back()->sim();
}

void StepFixture::ListPaths(const std::vector<std::string>& paths) {
  std::string value;
  for (const std::string& p : paths) {
    if (!value.empty()) value += ':';
    value += p;
  }
  // Only while the engine is idle: discovery reads it on the exchange thread.
  SetVirtualPortsVariable(value);
}

void StepFixture::ListConverters() {
  std::vector<std::string> paths;
  for (const auto& c : converters) paths.push_back(c->LinkPath());
  ListPaths(paths);
}

std::string StepFixture::FriendlyName(const std::string& path) { return "USB-SERIAL CH340 (" + path + ")"; }

std::string StepFixture::FriendlyName(zorbin_sim::Simulator& sim) { return FriendlyName(sim.options().link_path); }

namespace {

// While a body runs under Judged(): the frames the tool wrote, and how many
// of them each converter had taken when its log was last emptied.
WrittenFrames* g_written = nullptr;
std::map<std::string, std::size_t> g_cleared;

// Waits (bounded) until the converter has taken and answered what the tool
// wrote to it: a loaded machine may hold a frame on its way after the
// script that wrote it has ended.
void TakeWritten(zorbin_sim::Simulator& sim) {
  if (!g_written) return;
  const std::string& path = sim.options().link_path;
  sim.WaitDrained(g_written->To(path) - g_cleared[path], std::chrono::seconds(10));
}

}  // namespace

void StepFixture::ClearLog(zorbin_sim::Simulator& sim) {
  TakeWritten(sim);
  sim.ClearLog();
  if (g_written) g_cleared[sim.options().link_path] = g_written->To(sim.options().link_path);
}

std::vector<std::string> StepFixture::Frames(zorbin_sim::Simulator& sim) {
  TakeWritten(sim);
  std::vector<std::string> out;
  for (const zorbin_sim::FrameLogEntry& e : sim.Log()) out.push_back(HexBytes(e.frame));
  return out;
}

int StepFixture::CountFrames(zorbin_sim::Simulator& sim, const std::string& hex) {
  const std::vector<std::string> frames = Frames(sim);
  return static_cast<int>(std::count(frames.begin(), frames.end(), hex));
}

std::vector<unsigned> StepFixture::Pauses() {
  std::lock_guard<std::mutex> lock(pause_mutex_);
  return pauses_;
}

bool StepFixture::WaitForPause(std::size_t n, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(pause_mutex_);
  return pause_cv_.wait_for(lock, bound, [&] { return pauses_.size() >= n; });
}

void StepFixture::ScanAndExpect(std::size_t items) {
  ASSERT_TRUE(runner->Scan());
  std::lock_guard<std::mutex> lock(ops.mutex());
  ASSERT_EQ(ops.combo_items.size(), items);
}

void StepFixture::Judged(const std::function<void()>& body) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto written = std::make_unique<WrittenFrames>();
  g_written = written.get();
  g_cleared.clear();
  const bool passed = RepeatWhenLate(
      info ? info->name() : "the test", body,
      [this] {
        for (std::size_t i = 0; i < converters.size(); ++i) {
          const std::string why = WhyLate(converters[i]->sim());
          if (!why.empty()) return "converter " + std::to_string(i + 1) + ", " + why;
        }
        return std::string();
      },
      [this, &written] {
        // A fresh fixture, as the attempt began with: the derived fixture's
        // own tear-down and set-up run too, and what the window fake and the
        // pauses recorded starts empty again.
        TearDown();
        g_written = nullptr;
        written.reset();
        written = std::make_unique<WrittenFrames>();
        g_written = written.get();
        g_cleared.clear();
        std::destroy_at(&ops);
        std::construct_at(&ops);
        {
          std::lock_guard<std::mutex> lock(pause_mutex_);
          pauses_.clear();
        }
        on_pause = nullptr;
        real_pauses = false;
        SetUp();
      });
  g_written = nullptr;
  if (passed) return;
  for (std::size_t i = 0; i < converters.size(); ++i)
    std::cout << "The frame log of converter " << i + 1 << ":" << TimedLog(converters[i]->sim().Log()) << std::endl;
}

}  // namespace testsupport
