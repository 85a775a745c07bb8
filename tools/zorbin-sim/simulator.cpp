// The virtual converter (placeholder while the device side is written).
#include "tools/zorbin-sim/simulator.h"

namespace zorbin_sim {

DeviceState DefaultState() { return {}; }
std::array<std::uint8_t, 56> BootPayload(const std::array<std::uint8_t, 40>&) { return {}; }
std::string StateToJson(const DeviceState&) { return "{}"; }
bool StateFromJson(const std::string&, DeviceState&, std::string& error) {
  error = "not implemented";
  return false;
}

struct Simulator::Impl {
  Options options;
  DeviceState state;
};

Simulator::Simulator(Options options) : impl_(new Impl{std::move(options), {}}) {}
Simulator::~Simulator() { Stop(); }
bool Simulator::Start() { return false; }
void Simulator::Stop() {}
std::string Simulator::LastError() const { return "not implemented"; }
std::string Simulator::Command(const std::string&) { return "error not implemented"; }
DeviceState Simulator::State() { return impl_->state; }
void Simulator::SetState(const DeviceState& state) { impl_->state = state; }
std::vector<FrameLogEntry> Simulator::Log() { return {}; }
void Simulator::ClearLog() {}
bool Simulator::WaitForLog(std::size_t, std::chrono::milliseconds) { return false; }
void Simulator::Unplug() {}
void Simulator::Plug() {}
void Simulator::ApplyKey(const std::array<std::uint8_t, 8>&) {}
void Simulator::DropNext(int) {}
void Simulator::CorruptNext(int) {}
void Simulator::TruncateNext(int, int) {}
void Simulator::NoiseNext(int) {}
void Simulator::Silence(bool) {}
void Simulator::SetRestartSilence(double) {}
const Options& Simulator::options() const { return impl_->options; }
std::string Simulator::PortPath() { return ""; }

}  // namespace zorbin_sim
