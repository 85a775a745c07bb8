// The virtual converter for tests on Windows: a converter of the broker,
// reached through its COM port (see remote_simulator_win32.cpp).
#include <cstdio>
#include <stdexcept>

#include "link/crc8.h"
#include "support/sim_fixture.h"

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

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> bytes) {
  const std::uint8_t crc = Crc8::Crc8(bytes.data(), static_cast<std::uint8_t>(bytes.size()));
  bytes.push_back(crc);
  return bytes;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

}  // namespace testsupport
