// Table-driven CRC-8/MAXIM: reflected polynomial 0x8C, initial 0, no final XOR.
#include "link/crc8.h"

#include <array>

namespace Crc8 {
namespace {

constexpr std::array<std::uint8_t, 256> MakeTable() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    std::uint8_t c = static_cast<std::uint8_t>(i);
    // Eight shifts fold one byte, low bit first: 1 becomes 0x8C, 0x46, 0x23, 0x9D, 0xC2, 0x61,
    // 0xBC, then 0x5E.
    for (int b = 0; b < 8; ++b)
      c = (c & 1) ? static_cast<std::uint8_t>((c >> 1) ^ 0x8C) : static_cast<std::uint8_t>(c >> 1);
    t[i] = c;
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> kTable = MakeTable();
// The table is XOR-linear, so entry 3 equals 0x5E ^ 0xBC.
static_assert(kTable[1] == 0x5E && kTable[2] == 0xBC && kTable[3] == 0xE2);

}  // namespace

std::uint8_t Crc8(const std::uint8_t* bytes, std::uint8_t count) {
  std::uint8_t crc = 0;
  // A zero count yields 0 without touching `bytes`; running over data plus its own CRC also ends
  // at 0.
  for (std::uint8_t i = 0; i < count; ++i) crc = kTable[crc ^ bytes[i]];
  return crc;
}

}  // namespace Crc8
