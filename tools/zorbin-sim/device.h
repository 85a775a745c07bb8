// The converter's answers: what one request frame does to the device's
// contents and which reply it earns. No I/O and no timing here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zorbin-sim/simulator.h"

namespace zorbin_sim::device {

inline constexpr std::uint8_t kCmdIdentify = 0x60;
inline constexpr std::uint8_t kCmdWrite = 0x61;
inline constexpr std::uint8_t kCmdRead = 0x62;
inline constexpr std::uint8_t kCmdDevice = 0x63;
inline constexpr std::uint8_t kCmdBootIdentify = 0xF0;
inline constexpr std::uint8_t kCmdBootStart = 0xF3;
inline constexpr std::uint8_t kReplyAck = 0x6A;
inline constexpr std::uint8_t kReplyBootAck = 0xFA;
// The key message needs some code in byte 0; the host never looks at it.
inline constexpr std::uint8_t kReplyKey = 0x62;

enum class Restart { None, IntoMain, IntoBoot };

struct Outcome {
  std::vector<std::uint8_t> reply;  // complete with check byte; empty: no answer
  std::string note;                 // why there is no answer
  Restart restart = Restart::None;  // after the reply has gone out
  bool reader_switched_on = false;
};

// `frame` is a complete request whose check byte is good. `counter` goes into
// reply byte 1, which the host never examines.
Outcome Respond(DeviceState& state, const std::vector<std::uint8_t>& frame, std::uint8_t counter);

// The 11-byte message a key touched to the reader produces.
std::vector<std::uint8_t> KeyMessage(const std::array<std::uint8_t, 8>& key, std::uint8_t counter);

// What a restart does to the volatile part of the device.
void ApplyRestart(DeviceState& state, Firmware firmware);

// The five options of a ModeOptions byte moved to their ActiveOptions places
// (the other ActiveOptions bits kept).
std::uint8_t ActiveFromModeOptions(std::uint8_t active, std::uint8_t mode_options);

void AppendCrc(std::vector<std::uint8_t>& bytes);

}  // namespace zorbin_sim::device
