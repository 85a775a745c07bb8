// The fixture of the zorbin-cli end-to-end tests: virtual converters on
// links in a folder of their own, the program's environment that lists them,
// settings files, and what the converters heard.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/converter/frame_bytes.h"
#include "support/converter/sim_fixture.h"
#include "support/processes/cli_process.h"
#include "support/timing/late_judge.h"
#include "tools/zorbin-sim/simulator.h"

namespace clitest {

namespace fs = std::filesystem;
using testsupport::CliProcess;
using testsupport::CliResult;
using testsupport::RunCli;
using testsupport::TempSim;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& text, bool executable = false) {
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// A settings file unlike the virtual converter's defaults in every section,
// with another mode than the active one.
inline std::string SettingsFile() {
  std::string t = "[Config]\r\nMode=3\r\nKey=5\r\nSpeed=6\r\n";
  t += "[Modes_0]\r\nOnPwr=0\r\nU_Pwr=1\r\nU_TTL=0\r\n[Modes_1]\r\nLD120=0\r\nPU485=1\r\n";
  t += "[Modes_3]\r\nOnPwr=1\r\nU_Pwr=0\r\nU_TTL=1\r\n[Modes_4]\r\nLD120=1\r\nPU485=0\r\n[Keys]\r\n";
  for (int k = 0; k < 8; ++k)
    t += "Key" + std::to_string(k) + "=" + std::string(14, '0') + "A" + std::to_string(k) + "\r\n";
  const char* koef[8] = {"8E00", "C700", "E380", "ED00", "F1C0", "F8F4", "FB5A", "E9C2"};
  const char* baud[8] = {"2400", "4800", "9600", "14400", "19200", "38400", "57600", "12300"};
  for (int k = 0; k < 8; ++k)
    t += "[Speeds" + std::to_string(k) + "]\r\nBaud=" + baud[k] + "\r\nKoef=" + koef[k] + "\r\n";
  return t;
}

inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Frames of a converter's log whose first byte is `command`.
inline std::size_t FramesOf(zorbin_sim::Simulator& sim, std::uint8_t command) {
  std::size_t n = 0;
  for (const auto& e : sim.Log())
    if (!e.frame.empty() && e.frame[0] == command) ++n;
  return n;
}

// The write frames a converter received, by their first three bytes; a
// repeat after a reply lost on a loaded machine counts once.
inline std::vector<std::string> WriteSelectors(zorbin_sim::Simulator& sim) {
  std::vector<std::string> out;
  for (const auto& e : sim.Log()) {
    if (e.frame.size() < 3 || e.frame[0] != 0x61) continue;
    const std::string head = testsupport::HexBytes({e.frame.begin(), e.frame.begin() + 3});
    if (out.empty() || out.back() != head) out.push_back(head);
  }
  return out;
}

// Virtual converters on links in their own folders, and the program's
// environment that lists them.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorbin-cli-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    sims_.clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  zorbin_sim::Simulator& AddSim(zorbin_sim::DeviceState state = zorbin_sim::DefaultState(), bool pacing = false) {
    zorbin_sim::Options options;
    options.pacing = pacing;
    options.restart_silence_ms = 200;
    options.realtime = true;
    sims_.push_back(std::make_unique<TempSim>(options, /*with_control=*/true));
    EXPECT_TRUE(sims_.back()->started()) << sims_.back()->sim().LastError();
    sims_.back()->sim().SetState(state);
    return sims_.back()->sim();
  }
  std::string Link(std::size_t i) const { return sims_[i]->LinkPath(); }
  std::vector<std::string> Env() const {
    std::string ports;
    for (const auto& s : sims_) ports += (ports.empty() ? "" : ":") + s->LinkPath();
    return {"ZORBIN_VIRTUAL_PORTS=" + ports, "ZORBIN_TRACE="};
  }
  CliResult Cli(const std::vector<std::string>& args) { return RunCli(args, Env()); }

  // The body of a test whose verdict depends on the program's 50 ms reply
  // window: run again, on converters made anew, only when a converter's
  // frame log shows that converter itself late.
  void Judged(const std::function<void()>& body) {
    testsupport::RepeatWhenLate(
        ::testing::UnitTest::GetInstance()->current_test_info()->name(), body,
        [this] {
          for (const auto& s : sims_) {
            const std::string why = testsupport::WhyLate(s->sim());
            if (!why.empty()) return s->LinkPath() + ": " + why;
          }
          return std::string();
        },
        [this] { sims_.clear(); });
    // A failure that stands shows what each converter heard, and when.
    if (::testing::Test::HasFailure())
      for (const auto& s : sims_)
        std::cout << "The frame log of " << s->LinkPath() << ":" << testsupport::TimedLog(s->sim().Log()) << std::endl;
  }

  fs::path dir_;
  std::vector<std::unique_ptr<TempSim>> sims_;
};

inline zorbin_sim::DeviceState BootState() {
  zorbin_sim::DeviceState s = zorbin_sim::DefaultState();
  s.firmware = zorbin_sim::Firmware::Boot;
  s.device_id = {0x00, 0x1F, 0xA0, 0x06};
  for (int i = 0; i < 4; ++i) s.boot_info[8 + i] = s.device_id[i];
  return s;
}

// Waits (bounded) until the converter has fallen silent on a request.
inline bool WaitSilenced(zorbin_sim::Simulator& sim) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& e : sim.Log())
      if (e.note == "silenced") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits (bounded) until the program's standard error holds `text`.
inline bool WaitErr(CliProcess& cli, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (cli.ErrSoFar().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace clitest
