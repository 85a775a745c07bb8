// The virtual converter for tests on Windows: a converter of the broker,
// reached through its COM port (see remote_simulator_win32.cpp).
#include <stdexcept>

#include "support/converter/sim_fixture.h"

namespace testsupport {

TempSim::TempSim(zorbin_sim::Options options, bool with_control) {
  // The broker owns the converter's link and control socket.
  (void)with_control;
  sim_ = std::make_unique<zorbin_sim::Simulator>(std::move(options));
  started_ = sim_->Start();
  link_path_ = sim_->options().link_path;  // COM<n>
}

TempSim::~TempSim() { sim_.reset(); }

void SimFixture::SetUp() {
  temp_ = std::make_unique<TempSim>(SimOptions());
  ASSERT_TRUE(temp_->started()) << temp_->sim().LastError();
}

void SimFixture::TearDown() { temp_.reset(); }

}  // namespace testsupport
