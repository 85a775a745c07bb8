// Temporary folder and in-process simulator for tests.
#include "support/sim_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace testsupport {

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
