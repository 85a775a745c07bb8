// Temporary folder and in-process simulator for tests.
#include "support/converter/sim_fixture.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>

namespace testsupport {

void ApplyFreedomFromEnvironment(zorbin_sim::Options& options) {
  const char* mode = std::getenv("ZORBIN_SIM_FREEDOM");
  // A test that sets the converter's timing itself (a slow converter, USB
  // packets) keeps it. One without pacing gets it: the freedoms of timing
  // are those of a real line.
  const zorbin_sim::Options usual;
  if (!mode || std::string(mode) != "1" || options.turnaround_ms != usual.turnaround_ms || options.packet_bytes != 0)
    return;
  options.pacing = true;
  const char* given = std::getenv("ZORBIN_SIM_SEED");
  std::uint64_t seed = 0;
  if (given && *given) {
    seed = std::strtoull(given, nullptr, 0);
  } else {
    std::random_device entropy;
    seed = (static_cast<std::uint64_t>(entropy()) << 32) | entropy();
  }
  options.freedom = true;
  options.seed = seed;
  std::cout << "[ FREEDOM  ] the converter takes every freedom; seed " << seed << " (ZORBIN_SIM_SEED=" << seed
            << " replays it)" << std::endl;
}

TempSim::TempSim(zorbin_sim::Options options, bool with_control) {
  char tmpl[] = "/tmp/zorbin-sim-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  if (options.link_path.empty()) options.link_path = dir_ + "/ttyZorbin0";
  if (with_control && options.control_path.empty()) options.control_path = dir_ + "/control.sock";
  link_path_ = options.link_path;
  control_path_ = options.control_path;
  // A converter is hardware that a busy machine never holds back; tests that
  // judge the tool's 50 ms reply window want their stand-in to behave so.
  options.realtime = true;
  ApplyFreedomFromEnvironment(options);
  sim_ = std::make_unique<zorbin_sim::Simulator>(std::move(options));
  started_ = sim_->Start();
}

TempSim::~TempSim() {
  sim_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void SimFixture::SetUp() {
  temp_ = std::make_unique<TempSim>(SimOptions());
  ASSERT_TRUE(temp_->started()) << temp_->sim().LastError();
}

void SimFixture::TearDown() { temp_.reset(); }

}  // namespace testsupport
